#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

/// Every API answer is a JSON object with "ok"; a failure adds a Chinese "error" the app
/// shows as it is, and sometimes a machine-readable "code".
namespace answers {

/// Answers 200 with `body` and "ok": true added.
void ok(httplib::Response &res, nlohmann::json body = nlohmann::json::object());
void fail(
    httplib::Response &res, int status, const std::string &error, const std::string &code = {});
/// Makes the connection close after this answer: used when the request's body was left
/// unread, so its bytes are never taken for the next request.
void closeAfter(httplib::Response &res);

/// The request body as a JSON object; on anything else the failure is already answered.
std::optional<nlohmann::json> objectBody(const httplib::Request &req, httplib::Response &res);

/// A member that must be a string when present: nothing when absent or null, and `valid`
/// false when it has another type.
std::optional<std::string> stringMember(
    const nlohmann::json &object, const char *name, bool &valid);

/// "512 MB", "1.5 GB", "100 KB": a size limit as people read it.
std::string sizeText(std::uint64_t bytes);

} // namespace answers
