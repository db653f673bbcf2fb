#pragma once

#include "accounts/passwordhasher.h"
#include "accounts/ratelimiter.h"
#include "accounts/repository.h"
#include "backup/backupstore.h"
#include "config/serverconfig.h"
#include "http/auditlog.h"
#include "http/metrics.h"
#include "http/transport.h"
#include "http/workerpool.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>

/// The server's paths: accounts and devices, the backup paths, the feed and the fixed
/// pictures, and the health, readiness and metrics paths for operators. Handlers are
/// coroutines on the transport's event loops; every blocking call (a database query, a
/// password hash, a file write) goes to a bounded worker pool of its own.
class ApiServer final : public RequestHandler
{
public:
    ApiServer(const ServerConfig &config, Repository &repository, BackupStore &backups);
    ~ApiServer() override;

    /// Binds the listening address; the bound port (the chosen one for port 0), or -1.
    int bind();
    /// Serves until stop() has run its course.
    void run();
    /// Graceful: see HttpTransport::stop(). Safe from any thread.
    void stop();
    bool usesTls() const { return m_transport.usesTls(); }
    /// Why the server could not be set up (a certificate that does not load), or "".
    const std::string &setupError() const;
    /// True while every event loop answers (for the service manager's watchdog).
    bool alive() { return m_transport.loopsAlive(); }

    Route route(boost::beast::http::verb method, const std::string &path) const override;
    boost::asio::awaitable<Response> handle(Request &request, BodyReader &body) override;

private:
    template <typename Work> auto db(Work work) { return m_dbPool.run(std::move(work)); }
    template <typename Work> auto storage(Work work) { return m_storagePool.run(std::move(work)); }

    /// Drops the upload on a storage worker: removing a large file's blocks takes a while.
    boost::asio::awaitable<void> dispose(std::shared_ptr<BackupStore::Upload> &upload);

    /// The caller of a request that carries a valid token; otherwise `refusal` holds the
    /// answer (missing, unknown or revoked token).
    boost::asio::awaitable<std::optional<Caller>> authenticate(
        const Request &req, Response &refusal, std::vector<DeviceRecord> *devices = nullptr);
    Response tooManyAttempts(const Request &req, bool byName);

    boost::asio::awaitable<Response> handleRegister(const Request &req);
    boost::asio::awaitable<Response> handleLogin(const Request &req);
    boost::asio::awaitable<Response> handleLogout(const Request &req);
    boost::asio::awaitable<Response> handleDevices(const Request &req);
    boost::asio::awaitable<Response> handleBind(const Request &req);
    boost::asio::awaitable<Response> handleRevoke(const Request &req);
    boost::asio::awaitable<Response> handleUploads(const Request &req);
    boost::asio::awaitable<Response> handleUpload(const Request &req, BodyReader &body);
    boost::asio::awaitable<Response> handleDownload(const Request &req);
    boost::asio::awaitable<Response> handlePublic(const Request &req);
    boost::asio::awaitable<Response> handleReady();
    Response handleMetrics(const Request &req);

    /// Takes the account's one upload slot and `bytes` of the storage; released when the
    /// returned token goes.
    struct UploadSlot;
    friend struct UploadSlot;

    const ServerConfig &m_config;
    Repository &m_repo;
    BackupStore &m_backups;
    Metrics m_metrics;
    AuditLog m_audit;
    // The transport is declared before the pools: they are stopped (their threads joined)
    // before the event loops they answer to go away.
    HttpTransport m_transport;
    WorkerPool m_hashPool;
    WorkerPool m_dbPool;
    WorkerPool m_storagePool;
    PasswordHasher m_hasher;
    std::unique_ptr<AttemptLimiter> m_addressLimiter;
    std::unique_ptr<AttemptLimiter> m_nameLimiter;
    std::vector<AddressRange> m_metricsFrom;
    std::string m_setupError;

    std::mutex m_uploadMutex;
    std::set<std::int64_t> m_uploading;
    std::uint64_t m_reservedBytes = 0;

    struct FeedCache {
        std::mutex mutex;
        long long mtime = -1;
        long long size = -1;
        std::string body;
    } m_feed;
};
