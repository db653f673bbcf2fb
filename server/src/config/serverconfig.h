#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// Everything the server is started with. Flags and the config file use the same names
/// ("--max-upload 1G" on the command line, "max-upload = 1G" in the file); flags win.
/// Every limit has a default that holds for a server anyone on the internet may reach.
struct ServerConfig {
    std::string listenHost = "127.0.0.1";
    /// 0 picks a free port; the chosen one is printed at start.
    int listenPort = 8787;
    std::string dataDir = "wrenlet-data";
    /// Empty: SQLite in the data folder. "sqlite:PATH" or "postgresql://..." otherwise.
    std::string databaseUrl;
    std::string tlsCert;
    std::string tlsKey;

    /// Event loops, each a thread serving its share of the connections; 0: one per CPU
    /// this process may run on.
    int threads = 0;
    /// 0: 4 for SQLite, 16 for PostgreSQL (each is a server process there). Each
    /// connection has a worker thread of its own that makes the blocking calls.
    int dbConnections = 0;
    /// Database calls waiting for a worker beyond which requests are answered 503 at once.
    int dbQueue = 1024;
    /// argon2id hashes running at once (64 MiB each) and callers that may wait for one.
    int hashWorkers = 2;
    int hashQueue = 32;
    /// Threads for file work of backups (writing uploads, reading downloads).
    int storageWorkers = 4;

    /// Bytes a request's line and headers may take together, and the seconds they may take
    /// from their first byte on.
    std::uint64_t maxHead = 64 * 1024;
    int headTimeout = 10;
    int tlsHandshakeTimeout = 10;
    /// Seconds a connection may wait for its next request.
    int keepAliveTimeout = 5;
    /// The JSON paths: largest body and the seconds it may take to arrive.
    std::uint64_t maxJsonBody = 64 * 1024;
    int bodyTimeout = 10;
    /// Seconds one piece of an answer may take to be taken by the client.
    int sendTimeout = 30;

    std::uint64_t maxUpload = 512ull * 1024 * 1024;
    /// An upload slower than this many bytes a second over the window is dropped.
    std::uint64_t minUploadRate = 32 * 1024;
    int uploadRateWindow = 30;
    /// All backups together (0: only the disk's free space limits them).
    std::uint64_t maxStorage = 0;

    /// Open connections in all, and per client address (an IPv6 /64 counts as one).
    int maxConnections = 10000;
    int maxConnectionsPerAddress = 128;

    /// Login and register attempts per minute, per client address; failed logins per
    /// minute per user name.
    int loginRatePerAddress = 30;
    int loginRatePerUser = 10;
    /// Peers (addresses or ADDR/PREFIX networks) whose X-Forwarded-For names the client.
    std::vector<std::string> trustedProxies;
    /// Addresses or networks that may read /metrics (none by default).
    std::vector<std::string> metricsFrom;

    /// Seconds running requests are given to end after SIGTERM.
    int shutdownGrace = 30;
    /// PostgreSQL: seconds to connect, and seconds one statement may run.
    int dbConnectTimeout = 5;
    int dbStatementTimeout = 10;

    /// The database URL with the default filled in.
    std::string effectiveDatabaseUrl() const;
    /// The number of database connections with the default filled in.
    int effectiveDbConnections() const;
    /// The number of event loops with the default filled in.
    int effectiveThreads() const;
};

struct ConfigParse {
    std::optional<ServerConfig> config;
    /// Set when the arguments or the file were refused; the text says what and where.
    std::string error;
    bool helpRequested = false;
};

ConfigParse parseServerConfig(int argc, const char *const *argv);
std::string serverUsage();
/// "1073741824", "1024K", "512M", "1G" (binary units).
std::optional<std::uint64_t> parseByteSize(const std::string &text);
