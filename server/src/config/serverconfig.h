#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// Everything the server is started with. Flags and the config file use the same names
/// ("--max-upload 1G" on the command line, "max-upload = 1G" in the file); flags win.
struct ServerConfig {
    std::string listenHost = "127.0.0.1";
    /// 0 picks a free port; the chosen one is printed at start.
    int listenPort = 8787;
    std::string dataDir = "wrenlet-data";
    /// Empty: SQLite in the data folder. "sqlite:PATH" or "postgresql://..." otherwise.
    std::string databaseUrl;
    std::uint64_t maxUpload = 512ull * 1024 * 1024;
    std::string tlsCert;
    std::string tlsKey;
    /// Each open connection holds one worker thread for as long as it is kept alive.
    int threads = 128;
    /// 0: one per worker thread for SQLite (cheap, so no request waits for one), 16 for
    /// PostgreSQL (each is a server process there).
    int dbConnections = 0;
    /// Login and register attempts per minute, per client address and per user name.
    int loginRatePerAddress = 30;
    int loginRatePerUser = 10;
    /// Peers whose X-Forwarded-For header names the client (a load balancer in front).
    std::vector<std::string> trustedProxies;

    /// The database URL with the default filled in.
    std::string effectiveDatabaseUrl() const;
    /// The number of database connections with the default filled in.
    int effectiveDbConnections() const;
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
