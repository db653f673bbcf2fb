#include "http/answers.h"

#include <cstdio>

namespace answers {

namespace {
Response send(unsigned status, const nlohmann::json &body)
{
    Response res;
    res.status = status;
    res.headers.emplace_back("Cache-Control", "no-store");
    res.text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return res;
}
} // namespace

Response ok(nlohmann::json body)
{
    body["ok"] = true;
    return send(200, body);
}

Response fail(unsigned status, const std::string &error, const std::string &code)
{
    nlohmann::json body { { "ok", false }, { "error", error } };
    if (!code.empty())
        body["code"] = code;
    return send(status, body);
}

std::optional<nlohmann::json> objectBody(const Request &req, Response &refusal)
{
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        refusal = fail(400, "请求格式错误");
        return std::nullopt;
    }
    return body;
}

std::optional<std::string> stringMember(const nlohmann::json &object, const char *name, bool &valid)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string()) {
        valid = false;
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::string sizeText(std::uint64_t bytes)
{
    const char *units[] = { "KB", "MB", "GB" };
    double value = double(bytes) / 1024.0;
    int unit = 0;
    while (unit < 2 && value >= 1024.0) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (value == double(std::uint64_t(value)))
        std::snprintf(
            text, sizeof text, "%llu %s", static_cast<unsigned long long>(value), units[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

} // namespace answers
