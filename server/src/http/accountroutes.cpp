// Register, login, logout and the device paths.
#include "http/apiserver.h"

#include "accounts/timetext.h"
#include "accounts/tokens.h"
#include "accounts/validation.h"
#include "http/answers.h"

using nlohmann::json;

namespace {

constexpr std::size_t labelLimit = 128;

/// The device block of a body ("deviceId", "deviceName", "platform"); nothing when a member
/// has the wrong type or is too long (the failure is answered).
std::optional<DeviceInfo> deviceBlock(const json &body, httplib::Response &res)
{
    bool valid = true;
    DeviceInfo d;
    d.key = answers::stringMember(body, "deviceId", valid).value_or("");
    d.name = answers::stringMember(body, "deviceName", valid).value_or("");
    d.platform = answers::stringMember(body, "platform", valid).value_or("");
    if (!valid || !isValidLabel(d.key, labelLimit) || !isValidLabel(d.name, labelLimit)
        || !isValidLabel(d.platform, labelLimit)) {
        answers::fail(res, 400, "设备信息无效");
        return std::nullopt;
    }
    return d;
}

json userObject(const std::string &username, const std::string &email)
{
    return json { { "username", username }, { "email", email } };
}

json deviceEntry(const DeviceRecord &d, std::int64_t current)
{
    json entry { { "id", d.id }, { "lastSeenAt", utcText(d.lastSeen) },
        { "current", d.id == current } };
    // An empty name is left out, so the app shows its own "unknown device" text.
    if (!d.name.empty())
        entry["name"] = d.name;
    entry["platform"] = d.platform;
    return entry;
}

} // namespace

void ApiServer::addAccountRoutes()
{
    using httplib::Request;
    using httplib::Response;

    m_http->Post(
        "/api/register", [this](const Request &req, Response &res) { handleRegister(req, res); });
    m_http->Post(
        "/api/login", [this](const Request &req, Response &res) { handleLogin(req, res); });

    m_http->Post("/api/logout", [this](const Request &req, Response &res) {
        const auto caller = authenticate(req, res);
        if (!caller)
            return;
        m_repo.signOut(caller->deviceId);
        answers::ok(res);
    });

    m_http->Get("/api/devices", [this](const Request &req, Response &res) {
        std::vector<DeviceRecord> devices;
        const auto caller = authenticate(req, res, &devices);
        if (!caller)
            return;
        json list = json::array();
        for (const DeviceRecord &d : devices)
            list.push_back(deviceEntry(d, caller->deviceId));
        answers::ok(res, json { { "devices", std::move(list) }, { "current", caller->deviceId } });
    });

    m_http->Post("/api/devices/bind", [this](const Request &req, Response &res) {
        const auto caller = authenticate(req, res);
        if (!caller)
            return;
        const auto body = answers::objectBody(req, res);
        if (!body)
            return;
        const auto device = deviceBlock(*body, res);
        if (!device)
            return;
        m_repo.rebindDevice(*caller, *device, nowSeconds());
        answers::ok(res, json { { "current", caller->deviceId } });
    });

    m_http->Post("/api/devices/revoke", [this](const Request &req, Response &res) {
        const auto caller = authenticate(req, res);
        if (!caller)
            return;
        const auto body = answers::objectBody(req, res);
        if (!body)
            return;
        const auto all = body->find("all");
        const auto id = body->find("id");
        if (all != body->end() && all->is_boolean() && all->get<bool>()) {
            const int removed
                = m_repo.revokeOtherDevices(caller->userId, caller->deviceId, nowSeconds());
            answers::ok(res, json { { "removed", removed } });
            return;
        }
        if (id == body->end() || !id->is_number_integer()) {
            answers::fail(res, 400, "请指定要退出的设备");
            return;
        }
        if (m_repo.revokeDevice(caller->userId, id->get<std::int64_t>(), nowSeconds()) == 0) {
            answers::fail(res, 404, "设备不存在或已退出登录");
            return;
        }
        answers::ok(res, json { { "removed", 1 } });
    });
}

void ApiServer::handleRegister(const httplib::Request &req, httplib::Response &res)
{
    const auto body = answers::objectBody(req, res);
    if (!body)
        return;
    bool valid = true;
    const std::string username = answers::stringMember(*body, "username", valid).value_or("");
    const std::string password = answers::stringMember(*body, "password", valid).value_or("");
    const std::string email = answers::stringMember(*body, "email", valid).value_or("");
    if (!valid) {
        answers::fail(res, 400, "请求格式错误");
        return;
    }
    if (username.empty() || password.empty()) {
        answers::fail(res, 400, "请输入用户名和密码");
        return;
    }
    if (!isValidUsername(username)) {
        answers::fail(res, 400, "用户名需为 3-20 位字母、数字、下划线或中文");
        return;
    }
    if (!isValidEmail(email)) {
        answers::fail(res, 400, "请输入正确的邮箱");
        return;
    }
    if (!isValidPassword(password)) {
        answers::fail(res, 400, "密码需为 6-64 位");
        return;
    }
    const auto device = deviceBlock(*body, res);
    if (!device)
        return;
    const std::string nameKey = usernameKey(username);
    if (!withinRateLimits(req, res, nameKey))
        return;
    if (m_repo.usernameTaken(nameKey)) {
        answers::fail(res, 409, "用户名已被注册");
        return;
    }
    const auto hash = m_hasher.hash(password);
    if (!hash) {
        answers::fail(res, 503, "服务器繁忙，请稍后再试");
        return;
    }
    DeviceInfo d = *device;
    if (d.key.empty())
        d.key = "unnamed-" + randomHex(8);
    const std::string token = newToken();
    const auto caller
        = m_repo.registerUser(username, nameKey, email, *hash, d, tokenDigest(token), nowSeconds());
    if (!caller) {
        answers::fail(res, 409, "用户名已被注册");
        return;
    }
    answers::ok(res, json { { "token", token }, { "user", userObject(username, email) } });
}

void ApiServer::handleLogin(const httplib::Request &req, httplib::Response &res)
{
    const auto body = answers::objectBody(req, res);
    if (!body)
        return;
    bool valid = true;
    const std::string username = answers::stringMember(*body, "username", valid).value_or("");
    const std::string password = answers::stringMember(*body, "password", valid).value_or("");
    if (!valid) {
        answers::fail(res, 400, "请求格式错误");
        return;
    }
    if (username.empty() || password.empty()) {
        answers::fail(res, 400, "请输入用户名和密码");
        return;
    }
    const auto device = deviceBlock(*body, res);
    if (!device)
        return;
    // Names longer than any valid one are cut before they become rate-limit keys.
    const std::string nameKey = usernameKey(username.substr(0, 128));
    if (!withinRateLimits(req, res, nameKey))
        return;
    const auto user = m_repo.findUser(nameKey);
    const PasswordHasher::Verdict verdict = user ? m_hasher.verify(user->passwordHash, password)
                                                 : m_hasher.verifyUnknownUser(password);
    if (verdict.busy) {
        answers::fail(res, 503, "服务器繁忙，请稍后再试");
        return;
    }
    if (!user || !verdict.match) {
        answers::fail(res, 401, "用户名或密码错误");
        return;
    }
    if (verdict.needsRehash) {
        // A busy hasher only postpones the upgrade to the next login.
        if (const auto upgraded = m_hasher.hash(password))
            m_repo.replacePasswordHash(user->id, *upgraded);
    }
    DeviceInfo d = *device;
    if (d.key.empty())
        d.key = "unnamed-" + randomHex(8);
    const std::string token = newToken();
    m_repo.signIn(user->id, d, tokenDigest(token), nowSeconds());
    answers::ok(
        res, json { { "token", token }, { "user", userObject(user->username, user->email) } });
}
