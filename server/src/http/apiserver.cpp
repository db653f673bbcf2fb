#include "http/apiserver.h"

#include "accounts/timetext.h"
#include "accounts/tokens.h"
#include "http/answers.h"

#include <iostream>
#include <sys/socket.h>

namespace {

/// Bodies of the JSON paths are small; only the upload path takes large ones.
constexpr std::size_t jsonBodyLimit = 64 * 1024;

void socketOptions(socket_t sock)
{
    // No SO_REUSEPORT: a second server on a taken port must fail, not silently share it.
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

} // namespace

ApiServer::ApiServer(const ServerConfig &config, Repository &repository, BackupStore &backups)
    : m_config(config)
    , m_repo(repository)
    , m_backups(backups)
    , m_addressLimiter(config.loginRatePerAddress)
    , m_userLimiter(config.loginRatePerUser)
{
    std::unique_ptr<TlsContext> tls;
    if (!config.tlsCert.empty()) {
        tls = TlsContext::load(config.tlsCert, config.tlsKey, &m_setupError);
        m_tls = true;
    }
    m_http = std::make_unique<HttpServer>(std::move(tls));
    const int threads = config.threads;
    m_http->new_task_queue = [threads] { return new httplib::ThreadPool(std::size_t(threads)); };
    m_http->set_socket_options(socketOptions);
    m_http->set_tcp_nodelay(true);
    m_http->set_keep_alive_max_count(100000);
    m_http->set_keep_alive_timeout(5);
    m_http->set_read_timeout(30);
    m_http->set_write_timeout(30);
    installHandlers();
    addAccountRoutes();
    addBackupRoutes();
    addPublicRoutes();
}

ApiServer::~ApiServer() = default;

int ApiServer::bind()
{
    if (!m_setupError.empty())
        return -1;
    int port = m_config.listenPort;
    if (port == 0)
        port = m_http->bind_to_any_port(m_config.listenHost);
    else if (!m_http->bind_to_port(m_config.listenHost, port))
        port = -1;
    // A burst of new connections (a client fleet after a restart) must not overflow the
    // queue and wait out SYN retries.
    if (port > 0)
        m_http->widenListenQueue(1024);
    return port;
}

bool ApiServer::run()
{
    return m_http->listen_after_bind();
}

void ApiServer::stop()
{
    m_http->stop();
}

void ApiServer::installHandlers()
{
    using httplib::Request;
    using httplib::Response;
    using HR = httplib::Server::HandlerResponse;

    // Bodies are checked before anything reads them: the JSON paths take small bodies with a
    // stated length, the upload path up to the configured limit (checked by its handler).
    m_http->set_pre_routing_handler([](const Request &req, Response &res) {
        if (req.path == "/api/upload")
            return HR::Unhandled;
        const bool chunked
            = req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
        const auto length = req.get_header_value<std::uint64_t>("Content-Length");
        if (chunked || length > jsonBodyLimit) {
            answers::fail(res, 413, "请求内容过大");
            answers::closeAfter(res);
            return HR::Handled;
        }
        return HR::Unhandled;
    });

    m_http->set_error_handler(
        httplib::Server::HandlerWithResponse([](const Request &, Response &res) {
            if (!res.body.empty())
                return HR::Unhandled;
            switch (res.status) {
            case 404:
                answers::fail(res, 404, "接口不存在");
                break;
            case 413:
                answers::fail(res, 413, "请求内容过大");
                break;
            case 400:
                answers::fail(res, 400, "请求格式错误");
                break;
            default:
                answers::fail(res, res.status, "请求失败（" + std::to_string(res.status) + "）");
            }
            // Any other failure the library answered by itself means it could not read the
            // request, so where the next one would start is unknown.
            if (res.status != 404)
                answers::closeAfter(res);
            return HR::Handled;
        }));

    m_http->set_exception_handler([](const Request &req, Response &res, std::exception_ptr ep) {
        std::string what = "unknown exception";
        try {
            if (ep)
                std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
        }
        std::cerr << "wrenlet-server: " << req.method << " " << req.path << " failed: " << what
                  << std::endl;
        answers::fail(res, 500, "服务器内部错误，请稍后再试");
        // What the handler left of the request's body is unknown.
        answers::closeAfter(res);
    });
}

std::string ApiServer::clientAddress(const httplib::Request &req) const
{
    for (const std::string &proxy : m_config.trustedProxies) {
        if (proxy != req.remote_addr)
            continue;
        // The last entry is the one the trusted balancer itself added.
        std::string forwarded = req.get_header_value("X-Forwarded-For");
        const auto comma = forwarded.rfind(',');
        if (comma != std::string::npos)
            forwarded = forwarded.substr(comma + 1);
        const auto first = forwarded.find_first_not_of(' ');
        const auto last = forwarded.find_last_not_of(' ');
        if (first != std::string::npos)
            return forwarded.substr(first, last - first + 1);
    }
    return req.remote_addr;
}

bool ApiServer::withinRateLimits(
    const httplib::Request &req, httplib::Response &res, const std::string &nameKey)
{
    if (m_addressLimiter.allow(clientAddress(req)) && m_userLimiter.allow(nameKey))
        return true;
    res.set_header("Retry-After", "60");
    answers::fail(res, 429, "尝试次数过多，请稍后再试");
    return false;
}

std::optional<Caller> ApiServer::authenticate(
    const httplib::Request &req, httplib::Response &res, std::vector<DeviceRecord> *devices)
{
    const std::string token = bearerToken(req.get_header_value("Authorization"));
    if (token.empty()) {
        answers::fail(res, 401, "请先登录账号");
        return std::nullopt;
    }
    if (!looksLikeToken(token)) {
        answers::fail(res, 401, "登录已失效，请重新登录");
        return std::nullopt;
    }
    const TokenCheck check = m_repo.checkToken(tokenDigest(token), nowSeconds(), devices);
    switch (check.state) {
    case TokenState::Valid:
        return check.caller;
    case TokenState::Revoked:
        answers::fail(res, 401, "该设备已被退出登录，请重新登录", "REVOKED");
        return std::nullopt;
    case TokenState::Unknown:
        break;
    }
    answers::fail(res, 401, "登录已失效，请重新登录");
    return std::nullopt;
}
