// Register, login, logout and the device paths.
#include "http/apiserver.h"

#include "accounts/timetext.h"
#include "accounts/tokens.h"
#include "accounts/validation.h"
#include "http/answers.h"
#include "protocol/accountprotocol.h"

using nlohmann::json;

namespace {

constexpr std::size_t labelLimit = Protocol::Limit::DeviceLabelMax;

/// The device block of a body ("deviceId", "deviceName", "platform"); nothing when a member
/// has the wrong type or is too long (the refusal is set).
std::optional<DeviceInfo> deviceBlock(const json &body, Response &refusal)
{
    bool valid = true;
    DeviceInfo d;
    d.key = answers::stringMember(body, "deviceId", valid).value_or("");
    d.name = answers::stringMember(body, "deviceName", valid).value_or("");
    d.platform = answers::stringMember(body, "platform", valid).value_or("");
    if (!valid || !isValidLabel(d.key, labelLimit) || !isValidLabel(d.name, labelLimit)
        || !isValidLabel(d.platform, labelLimit)) {
        refusal = answers::fail(400, "设备信息无效");
        return std::nullopt;
    }
    return d;
}

json userObject(const std::string &username, const std::string &email)
{
    return json { { "username", username }, { "email", email } };
}

} // namespace

boost::asio::awaitable<Response> ApiServer::handleLogout(const Request &req)
{
    Response refusal;
    const auto caller = co_await authenticate(req, refusal);
    if (!caller)
        co_return std::move(refusal);
    co_await db([this, id = caller->deviceId] { m_repo.signOut(id); });
    m_audit.write("logout",
        AuditLog::field("user", caller->username) + AuditLog::field("device", caller->deviceId)
            + AuditLog::field("address", req.clientText));
    co_return answers::ok();
}

boost::asio::awaitable<Response> ApiServer::handleDevices(const Request &req)
{
    Response refusal;
    std::vector<DeviceRecord> devices;
    const auto caller = co_await authenticate(req, refusal, &devices);
    if (!caller)
        co_return std::move(refusal);
    // The most frequent answer of all, written straight into its text (the members in the
    // order a JSON object of the library would have them).
    Response res;
    res.headers.emplace_back("Cache-Control", "no-store");
    std::string &t = res.text;
    t.reserve(64 + devices.size() * 128);
    t += "{\"current\":";
    t += std::to_string(caller->deviceId);
    t += ",\"devices\":[";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const DeviceRecord &d = devices[i];
        if (i > 0)
            t += ',';
        t += "{\"current\":";
        t += d.id == caller->deviceId ? "true" : "false";
        t += ",\"id\":";
        t += std::to_string(d.id);
        t += ",\"lastSeenAt\":\"";
        t += utcText(d.lastSeen);
        t += '"';
        // An empty name is left out, so the app shows its own "unknown device" text.
        if (!d.name.empty()) {
            t += ",\"name\":";
            t += json(d.name).dump(-1, ' ', false, json::error_handler_t::replace);
        }
        t += ",\"platform\":";
        t += json(d.platform).dump(-1, ' ', false, json::error_handler_t::replace);
        t += '}';
    }
    t += "],\"ok\":true}";
    co_return std::move(res);
}

boost::asio::awaitable<Response> ApiServer::handleBind(const Request &req)
{
    Response refusal;
    const auto caller = co_await authenticate(req, refusal);
    if (!caller)
        co_return std::move(refusal);
    const auto body = answers::objectBody(req, refusal);
    if (!body)
        co_return std::move(refusal);
    const auto device = deviceBlock(*body, refusal);
    if (!device)
        co_return std::move(refusal);
    co_await db([&] { m_repo.rebindDevice(*caller, *device, nowSeconds()); });
    co_return answers::ok(json { { "current", caller->deviceId } });
}

boost::asio::awaitable<Response> ApiServer::handleRevoke(const Request &req)
{
    Response refusal;
    const auto caller = co_await authenticate(req, refusal);
    if (!caller)
        co_return std::move(refusal);
    const auto body = answers::objectBody(req, refusal);
    if (!body)
        co_return std::move(refusal);
    const auto all = body->find("all");
    const auto id = body->find("id");
    const std::string who = AuditLog::field("user", caller->username)
        + AuditLog::field("device", caller->deviceId) + AuditLog::field("address", req.clientText);
    if (all != body->end() && all->is_boolean() && all->get<bool>()) {
        const int removed = co_await db([&] {
            return m_repo.revokeOtherDevices(caller->userId, caller->deviceId, nowSeconds());
        });
        m_audit.write("revoke",
            who + AuditLog::field("target", "others") + AuditLog::field("removed", removed));
        co_return answers::ok(json { { "removed", removed } });
    }
    if (id == body->end() || !id->is_number_integer())
        co_return answers::fail(400, "请指定要退出的设备");
    const std::int64_t target = id->get<std::int64_t>();
    const int removed
        = co_await db([&] { return m_repo.revokeDevice(caller->userId, target, nowSeconds()); });
    if (removed == 0)
        co_return answers::fail(404, "设备不存在或已退出登录");
    m_audit.write(
        "revoke", who + AuditLog::field("target", target) + AuditLog::field("removed", 1));
    co_return answers::ok(json { { "removed", 1 } });
}

boost::asio::awaitable<Response> ApiServer::handleRegister(const Request &req)
{
    Response refusal;
    const auto body = answers::objectBody(req, refusal);
    if (!body)
        co_return std::move(refusal);
    bool valid = true;
    const std::string username = answers::stringMember(*body, "username", valid).value_or("");
    const std::string password = answers::stringMember(*body, "password", valid).value_or("");
    const std::string email = answers::stringMember(*body, "email", valid).value_or("");
    if (!valid)
        co_return answers::fail(400, "请求格式错误");
    if (username.empty() || password.empty())
        co_return answers::fail(400, "请输入用户名和密码");
    if (!isValidUsername(username))
        co_return answers::fail(400, "用户名需为 3-20 位字母、数字、下划线或中文");
    if (!isValidEmail(email))
        co_return answers::fail(400, "请输入正确的邮箱");
    if (!isValidPassword(password))
        co_return answers::fail(400, "密码需为 6-64 位");
    const auto device = deviceBlock(*body, refusal);
    if (!device)
        co_return std::move(refusal);
    if (!co_await m_addressLimiter->take(req.clientKey))
        co_return tooManyAttempts(req, false);
    if (m_hashPool.full())
        throw PoolBusy();
    const std::string nameKey = usernameKey(username);
    if (co_await db([&] { return m_repo.usernameTaken(nameKey); }))
        co_return answers::fail(409, "用户名已被注册");
    const auto hash = co_await m_hashPool.run([&] { return m_hasher.hash(password); });
    if (!hash)
        co_return answers::fail(503, "服务器繁忙，请稍后再试");
    DeviceInfo d = *device;
    if (d.key.empty())
        d.key = "unnamed-" + randomHex(8);
    const std::string token = newToken();
    const auto caller = co_await db([&] {
        return m_repo.registerUser(
            username, nameKey, email, *hash, d, tokenDigest(token), nowSeconds());
    });
    if (!caller)
        co_return answers::fail(409, "用户名已被注册");
    m_audit.write("register",
        AuditLog::field("user", username) + AuditLog::field("device", caller->deviceId)
            + AuditLog::field("address", req.clientText));
    co_return answers::ok(json { { "token", token }, { "user", userObject(username, email) } });
}

boost::asio::awaitable<Response> ApiServer::handleLogin(const Request &req)
{
    Response refusal;
    const auto body = answers::objectBody(req, refusal);
    if (!body)
        co_return std::move(refusal);
    bool valid = true;
    const std::string username = answers::stringMember(*body, "username", valid).value_or("");
    const std::string password = answers::stringMember(*body, "password", valid).value_or("");
    if (!valid)
        co_return answers::fail(400, "请求格式错误");
    if (username.empty() || password.empty())
        co_return answers::fail(400, "请输入用户名和密码");
    const auto device = deviceBlock(*body, refusal);
    if (!device)
        co_return std::move(refusal);
    if (!co_await m_addressLimiter->take(req.clientKey))
        co_return tooManyAttempts(req, false);
    // Beyond the hashing queue a login is turned away before anything else is done for it.
    if (m_hashPool.full())
        throw PoolBusy();
    // Names longer than any valid one are cut before they become rate-limit keys.
    const std::string nameKey = usernameKey(username.substr(0, 128));
    const auto user = co_await db([&] { return m_repo.findUser(nameKey); });
    const PasswordHasher::Verdict verdict = co_await m_hashPool.run([&] {
        return user ? m_hasher.verify(user->passwordHash, password)
                    : m_hasher.verifyUnknownUser(password);
    });
    if (!user || !verdict.match) {
        // Only failures count against the name, so whoever guesses cannot lock the owner
        // out: the right password is never refused by the name's bucket.
        const bool withinNameLimit = co_await m_nameLimiter->take(nameKey);
        // The name typed is not logged for unknown accounts: it may be a password typed
        // into the wrong field.
        m_audit.write("login_failed",
            (user ? AuditLog::field("user", user->username) : AuditLog::field("user", "-"))
                + AuditLog::field("address", req.clientText));
        if (!withinNameLimit)
            co_return tooManyAttempts(req, true);
        co_return answers::fail(401, "用户名或密码错误");
    }
    if (verdict.needsRehash) {
        // A busy hasher only postpones the upgrade to the next login.
        try {
            if (const auto upgraded
                = co_await m_hashPool.run([&] { return m_hasher.hash(password); }))
                co_await db([&] { m_repo.replacePasswordHash(user->id, *upgraded); });
        } catch (const PoolBusy &) {
        }
    }
    DeviceInfo d = *device;
    if (d.key.empty())
        d.key = "unnamed-" + randomHex(8);
    const std::string token = newToken();
    const std::int64_t deviceId
        = co_await db([&] { return m_repo.signIn(user->id, d, tokenDigest(token), nowSeconds()); });
    m_audit.write("login",
        AuditLog::field("user", user->username) + AuditLog::field("device", deviceId)
            + AuditLog::field("address", req.clientText));
    co_return answers::ok(
        json { { "token", token }, { "user", userObject(user->username, user->email) } });
}
