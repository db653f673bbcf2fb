/*
 * Owns the worker pools, limiters and metrics and turns each request into an answer. The transport
 * is given this object; route() maps method and path to a Route, and handle() runs the handler for
 * it. Handlers that must wait are coroutines which hand blocking work to the database, storage or
 * hash pool, and those that need a session call authenticate() first. bind() starts listening, and
 * run() stops the pools once the transport has returned.
 */
#include "http/apiserver.h"

#include "accounts/timetext.h"
#include "accounts/tokens.h"
#include "http/answers.h"
#include "http/sharedlimiter.h"
#include "protocol/accountprotocol.h"

#include <iostream>

namespace http = boost::beast::http;

namespace {

/// Buckets in PostgreSQL, shared by every process on it; in this process's memory with
/// SQLite, where the process is alone.
std::unique_ptr<AttemptLimiter> attemptLimiter(
    WorkerPool &db, Repository &repository, const char *kind, int perMinute)
{
    if (repository.dialect() == SqlDialect::Postgres)
        return std::make_unique<SharedAttemptLimiter>(db, repository, kind, perMinute);
    return std::make_unique<MemoryAttemptLimiter>(perMinute);
}

} // namespace

ApiServer::ApiServer(const ServerConfig &config, Repository &repository, BackupStore &backups)
    : m_config(config)
    , m_repo(repository)
    , m_backups(backups)
    , m_transport(config, *this, m_metrics, m_storagePool)
    // Hashes are long: on a shared core they give way to the event loops, so a login flood
    // slows logins, not every other path.
    , m_hashPool("wrenlet-hash", config.hashWorkers, config.hashQueue, 10)
    , m_dbPool("wrenlet-db", config.effectiveDbConnections(), config.dbQueue)
    , m_storagePool("wrenlet-storage", config.effectiveStorageWorkers(), 1024)
    , m_addressLimiter(attemptLimiter(m_dbPool, repository, "address:", config.loginRatePerAddress))
    , m_nameLimiter(attemptLimiter(m_dbPool, repository, "name:", config.loginRatePerUser))
{
    // A constructor has no return value for this, so the error is kept and bind() refuses to
    // listen. With several bad entries the last one is reported.
    for (const std::string &m : config.metricsFrom) {
        if (auto range = AddressRange::parse(m))
            m_metricsFrom.push_back(*range);
        else
            m_setupError = "invalid value for metrics-from: \"" + m + "\"";
    }
    // pool("db", m_dbPool) makes wrenlet_db_queued, wrenlet_db_running and wrenlet_db_refused. The
    // gauges hold references to the pools and read them when called, so the pools must outlive any
    // rendering.
    const auto pool = [this](const char *what, const WorkerPool &p) {
        const std::string base = std::string("wrenlet_") + what;
        m_metrics.addGauge(base + "_queued",
            std::string("Calls waiting for a ") + what + " worker.",
            [&p] { return double(p.queued()); });
        m_metrics.addGauge(base + "_running",
            std::string("Calls a ") + what + " worker is making now.",
            [&p] { return double(p.running()); });
        m_metrics.addGauge(base + "_refused",
            std::string("Calls refused since start: every ") + what
                + " worker busy and the queue full.",
            [&p] { return double(p.refused()); });
    };
    pool("hash", m_hashPool);
    pool("db", m_dbPool);
    pool("storage", m_storagePool);
}

ApiServer::~ApiServer()
{
    // Runs before any member is destroyed. After run() this is a second stop, so the pools' stop()
    // has to allow being repeated.
    m_hashPool.stop();
    m_dbPool.stop();
    m_storagePool.stop();
}

const std::string &ApiServer::setupError() const
{
    return m_setupError.empty() ? m_transport.error() : m_setupError;
}

int ApiServer::bind()
{
    if (!m_setupError.empty())
        return -1;
    return m_transport.listen();
}

void ApiServer::run()
{
    m_transport.run();
    // Only now, as handlers inside the transport may wait for these pools until it has returned.
    m_hashPool.stop();
    m_dbPool.stop();
    m_storagePool.stop();
}

void ApiServer::stop()
{
    m_transport.stop();
}

// Methods other than GET and POST, and a known path with the wrong method, end as Unknown and so
// as 404.
Route ApiServer::route(http::verb method, const std::string &path) const
{
    if (method == http::verb::post) {
        if (path == Protocol::Path::Register)
            return Route::Register;
        if (path == Protocol::Path::Login)
            return Route::Login;
        if (path == Protocol::Path::Logout)
            return Route::Logout;
        if (path == Protocol::Path::BindDevice)
            return Route::Bind;
        if (path == Protocol::Path::RevokeDevice)
            return Route::Revoke;
        if (path == Protocol::Path::Upload)
            return Route::Upload;
        return Route::Unknown;
    }
    if (method != http::verb::get)
        return Route::Unknown;
    if (path == Protocol::Path::Devices)
        return Route::Devices;
    if (path == Protocol::Path::Uploads)
        return Route::Uploads;
    if (path.starts_with(Protocol::Path::DownloadPrefix))
        return Route::Download;
    if (path == Protocol::Path::Feed)
        return Route::Feed;
    if (path == "/wlt/assets/images/icon/unkown.webp" || path == "/wlt/assets/NoneAvatar.jpg"
        || path == "/wlt/assets/images/icon/sensei.jpg")
        return Route::Picture;
    if (path == "/healthz")
        return Route::Health;
    if (path == "/readyz")
        return Route::Ready;
    if (path == "/metrics")
        return Route::Metrics;
    return Route::Unknown;
}

// Without a default label, the compiler can point out a Route that is added later and not handled
// here. Only the upload handler gets the body reader.
boost::asio::awaitable<Response> ApiServer::handle(Request &request, BodyReader &body)
{
    switch (request.route) {
    case Route::Register:
        co_return co_await handleRegister(request);
    case Route::Login:
        co_return co_await handleLogin(request);
    case Route::Logout:
        co_return co_await handleLogout(request);
    case Route::Devices:
        co_return co_await handleDevices(request);
    case Route::Bind:
        co_return co_await handleBind(request);
    case Route::Revoke:
        co_return co_await handleRevoke(request);
    case Route::Uploads:
        co_return co_await handleUploads(request);
    case Route::Upload:
        co_return co_await handleUpload(request, body);
    case Route::Download:
        co_return co_await handleDownload(request);
    case Route::Feed:
    case Route::Picture:
        co_return co_await handlePublic(request);
    case Route::Health:
        // Says only that the process answers; Ready is the route that tries the database and the
        // folder.
        co_return answers::ok();
    case Route::Ready:
        co_return co_await handleReady();
    case Route::Metrics:
        co_return handleMetrics(request);
    case Route::Unknown:
        break;
    }
    co_return answers::fail(404, "接口不存在");
}

// Gives the caller of a valid token, or nothing with refusal set to a 401. A missing or misshapen
// token is refused without a database call. An exception from the database is not caught here, so
// an outage is not reported as a lost login.
boost::asio::awaitable<std::optional<Caller>> ApiServer::authenticate(
    const Request &req, Response &refusal, std::vector<DeviceRecord> *devices)
{
    const std::string token = bearerToken(req.header(http::field::authorization));
    if (token.empty()) {
        refusal = answers::fail(401, "请先登录账号");
        co_return std::nullopt;
    }
    if (!looksLikeToken(token)) {
        refusal = answers::fail(401, "登录已失效，请重新登录");
        co_return std::nullopt;
    }
    const std::string digest = tokenDigest(token);
    // The lambda may refer to locals, because the coroutine's frame stays in place while it waits.
    const TokenCheck check = co_await db(
        [this, &digest, devices] { return m_repo.checkToken(digest, nowSeconds(), devices); });
    switch (check.state) {
    case TokenState::Valid:
        co_return check.caller;
    case TokenState::Revoked:
        // The code lets the app tell a revoked device from an unknown token, which gets the same
        // text as a misshapen one.
        refusal = answers::fail(
            401, "该设备已被退出登录，请重新登录", std::string(Protocol::Code::Revoked));
        co_return std::nullopt;
    case TokenState::Unknown:
        break;
    }
    refusal = answers::fail(401, "登录已失效，请重新登录");
    co_return std::nullopt;
}

// byName changes only the metric and the audit entry; the client gets the same answer for either
// limit.
Response ApiServer::tooManyAttempts(const Request &req, bool byName)
{
    m_metrics.countRateRefusal(byName);
    m_audit.write("rate_limited",
        AuditLog::field("path", req.path) + AuditLog::field("bucket", byName ? "name" : "address")
            + AuditLog::field("address", req.clientText));
    Response res = answers::fail(429, "尝试次数过多，请稍后再试");
    res.headers.emplace_back("Retry-After", "60");
    return res;
}

boost::asio::awaitable<Response> ApiServer::handleReady()
{
    bool database = false, folder = false;
    // Each check has its own try, so a failed database does not hide the state of the folder.
    try {
        co_await db([this] { m_repo.ping(); });
        database = true;
    } catch (const std::exception &e) {
        std::cerr << "wrenlet-server: not ready: the database: " << e.what() << std::endl;
    }
    try {
        folder = co_await storage([this] { return m_backups.writable(); });
    } catch (const std::exception &) {
    }
    nlohmann::json body { { "database", database }, { "storage", folder } };
    if (database && folder)
        co_return answers::ok(body);
    body["ok"] = false;
    body["error"] = !database ? "数据库不可用" : "备份目录不可写";
    Response res = answers::fail(503, body["error"].get<std::string>());
    // fail() supplies the 503 and the headers, but its body lacks the two flags, so the text is
    // replaced. When both checks fail, the error names the database.
    res.text = body.dump();
    co_return std::move(res);
}

Response ApiServer::handleMetrics(const Request &req)
{
    // Other clients get the same answer as for an unknown path, so the route does not show itself.
    if (!anyContains(m_metricsFrom, req.client))
        return answers::fail(404, "接口不存在");
    Response res;
    res.text = m_metrics.render();
    res.contentType = "text/plain; version=0.0.4; charset=utf-8";
    res.headers.emplace_back("Cache-Control", "no-store");
    return res;
}
