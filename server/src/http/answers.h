#pragma once

#include "http/exchange.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

/// Every API answer is a JSON object with "ok"; a failure adds a Chinese "error" the app
/// shows as it is, and sometimes a machine-readable "code".
namespace answers {

/// 200 with `body` and "ok": true added.
Response ok(nlohmann::json body = nlohmann::json::object());
Response fail(unsigned status, const std::string &error, const std::string &code = {});

/// The request body as a JSON object; on anything else `refusal` holds the answer.
std::optional<nlohmann::json> objectBody(const Request &req, Response &refusal);

/// A member that must be a string when present: nothing when absent or null, and `valid`
/// false when it has another type.
std::optional<std::string> stringMember(
    const nlohmann::json &object, const char *name, bool &valid);

/// "512 MB", "1.5 GB", "100 KB": a size limit as people read it.
std::string sizeText(std::uint64_t bytes);

} // namespace answers
