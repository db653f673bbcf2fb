#pragma once

#include "accounts/passwordhasher.h"
#include "accounts/ratelimiter.h"
#include "accounts/repository.h"
#include "backup/backupstore.h"
#include "config/serverconfig.h"
#include "http/connection.h"

#include <httplib.h>

#include <memory>
#include <mutex>
#include <optional>

/// The HTTP face of the server: the account and device paths, the backup paths, the feed
/// and the fixed pictures. Handlers run on a pool of worker threads; every shared part
/// (repository, hasher, limiters, feed cache) is safe to use from several at once.
class ApiServer
{
public:
    ApiServer(const ServerConfig &config, Repository &repository, BackupStore &backups);
    ~ApiServer();

    /// Binds the listening address; the bound port (the chosen one for port 0), or -1.
    int bind();
    /// Serves until stop() is called.
    bool run();
    void stop();
    bool usesTls() const { return m_tls; }
    /// Why the server could not be set up (a certificate that does not load), or "".
    const std::string &setupError() const { return m_setupError; }

private:
    void installHandlers();
    void addAccountRoutes();
    void addBackupRoutes();
    void addPublicRoutes();

    /// The caller of a request that carries a valid token; otherwise the failure (missing,
    /// unknown or revoked token) is already answered.
    std::optional<Caller> authenticate(const httplib::Request &req, httplib::Response &res,
        std::vector<DeviceRecord> *devices = nullptr);
    std::string clientAddress(const httplib::Request &req) const;
    /// False (and the answer given) when the address or the name has used up its attempts.
    bool withinRateLimits(
        const httplib::Request &req, httplib::Response &res, const std::string &nameKey);

    void handleRegister(const httplib::Request &req, httplib::Response &res);
    void handleLogin(const httplib::Request &req, httplib::Response &res);
    int answerExpectContinue(const httplib::Request &req, httplib::Response &res);
    void handleUpload(
        const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader);
    void handleDownload(const httplib::Request &req, httplib::Response &res);
    void serveFeed(httplib::Response &res);
    void servePicture(httplib::Response &res, const std::string &relativePath,
        const char *builtinName, const char *contentType);

    const ServerConfig &m_config;
    Repository &m_repo;
    BackupStore &m_backups;
    PasswordHasher m_hasher;
    RateLimiter m_addressLimiter;
    RateLimiter m_userLimiter;
    std::unique_ptr<HttpServer> m_http;
    bool m_tls = false;
    std::string m_setupError;

    struct FeedCache {
        std::mutex mutex;
        long long mtime = -1;
        long long size = -1;
        std::string body;
    } m_feed;
};
