#include "config/serverconfig.h"

#include <charconv>
#include <fstream>
#include <functional>
#include <map>
#include <sched.h>
#include <thread>

namespace {

std::string trimmed(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::optional<long long> parseInteger(const std::string &text, long long min, long long max)
{
    long long value = 0;
    const auto *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < min || value > max)
        return std::nullopt;
    return value;
}

bool parseListen(ServerConfig &c, const std::string &text)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const auto port = parseInteger(text.substr(colon + 1), 0, 65535);
    if (!port || host.empty())
        return false;
    c.listenHost = host;
    c.listenPort = int(*port);
    return true;
}

using Setter = std::function<bool(ServerConfig &, const std::string &)>;

const std::map<std::string, Setter> &setters()
{
    const auto integer = [](int ServerConfig::*field, long long min, long long max) {
        return Setter([field, min, max](ServerConfig &c, const std::string &v) {
            const auto n = parseInteger(v, min, max);
            if (n)
                c.*field = int(*n);
            return bool(n);
        });
    };
    const auto text = [](std::string ServerConfig::*field) {
        return Setter([field](ServerConfig &c, const std::string &v) {
            c.*field = v;
            return !v.empty();
        });
    };
    const auto bytes = [](std::uint64_t ServerConfig::*field, bool zeroAllowed) {
        return Setter([field, zeroAllowed](ServerConfig &c, const std::string &v) {
            const auto n = parseByteSize(v);
            const bool ok = n && (zeroAllowed || *n > 0);
            if (ok)
                c.*field = *n;
            return ok;
        });
    };
    const auto list = [](std::vector<std::string> ServerConfig::*field) {
        return Setter([field](ServerConfig &c, const std::string &v) {
            (c.*field).push_back(v);
            return !v.empty();
        });
    };
    static const std::map<std::string, Setter> table {
        { "listen", parseListen },
        { "data", text(&ServerConfig::dataDir) },
        { "database", text(&ServerConfig::databaseUrl) },
        { "max-upload", bytes(&ServerConfig::maxUpload, false) },
        { "tls-cert", text(&ServerConfig::tlsCert) },
        { "tls-key", text(&ServerConfig::tlsKey) },
        { "threads", integer(&ServerConfig::threads, 0, 1024) },
        { "db-connections", integer(&ServerConfig::dbConnections, 1, 1024) },
        { "db-queue", integer(&ServerConfig::dbQueue, 1, 1000000) },
        { "hash-workers", integer(&ServerConfig::hashWorkers, 1, 256) },
        { "hash-queue", integer(&ServerConfig::hashQueue, 0, 100000) },
        { "storage-workers", integer(&ServerConfig::storageWorkers, 1, 256) },
        { "max-head", bytes(&ServerConfig::maxHead, false) },
        { "head-timeout", integer(&ServerConfig::headTimeout, 1, 3600) },
        { "tls-handshake-timeout", integer(&ServerConfig::tlsHandshakeTimeout, 1, 3600) },
        { "keep-alive-timeout", integer(&ServerConfig::keepAliveTimeout, 1, 3600) },
        { "max-json-body", bytes(&ServerConfig::maxJsonBody, false) },
        { "body-timeout", integer(&ServerConfig::bodyTimeout, 1, 3600) },
        { "send-timeout", integer(&ServerConfig::sendTimeout, 1, 3600) },
        { "min-upload-rate", bytes(&ServerConfig::minUploadRate, true) },
        { "upload-rate-window", integer(&ServerConfig::uploadRateWindow, 1, 3600) },
        { "max-storage", bytes(&ServerConfig::maxStorage, true) },
        { "max-connections", integer(&ServerConfig::maxConnections, 1, 10000000) },
        { "max-connections-per-address",
            integer(&ServerConfig::maxConnectionsPerAddress, 1, 10000000) },
        { "login-rate-address", integer(&ServerConfig::loginRatePerAddress, 1, 1000000) },
        { "login-rate-user", integer(&ServerConfig::loginRatePerUser, 1, 1000000) },
        { "trusted-proxy", list(&ServerConfig::trustedProxies) },
        { "metrics-from", list(&ServerConfig::metricsFrom) },
        { "shutdown-grace", integer(&ServerConfig::shutdownGrace, 0, 3600) },
        { "db-connect-timeout", integer(&ServerConfig::dbConnectTimeout, 1, 3600) },
        { "db-statement-timeout", integer(&ServerConfig::dbStatementTimeout, 1, 86400) },
    };
    return table;
}

std::string apply(ServerConfig &c, const std::string &name, const std::string &value)
{
    const auto &table = setters();
    const auto it = table.find(name);
    if (it == table.end())
        return "unknown setting \"" + name + "\"";
    if (!it->second(c, value))
        return "invalid value for " + name + ": \"" + value + "\"";
    return {};
}

std::string loadFile(ServerConfig &c, const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        return "cannot read the config file " + path;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string t = trimmed(line);
        if (t.empty() || t.front() == '#')
            continue;
        const auto eq = t.find('=');
        if (eq == std::string::npos)
            return path + ":" + std::to_string(number) + ": expected \"name = value\"";
        const std::string error = apply(c, trimmed(t.substr(0, eq)), trimmed(t.substr(eq + 1)));
        if (!error.empty())
            return path + ":" + std::to_string(number) + ": " + error;
    }
    return {};
}

} // namespace

std::optional<std::uint64_t> parseByteSize(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t unit = 1;
    std::string digits = text;
    switch (text.back()) {
    case 'K':
    case 'k':
        unit = 1024ull;
        break;
    case 'M':
    case 'm':
        unit = 1024ull * 1024;
        break;
    case 'G':
    case 'g':
        unit = 1024ull * 1024 * 1024;
        break;
    default:
        break;
    }
    if (unit != 1)
        digits.pop_back();
    const auto n = parseInteger(digits, 0, (1ll << 50));
    if (!n)
        return std::nullopt;
    return std::uint64_t(*n) * unit;
}

std::string ServerConfig::effectiveDatabaseUrl() const
{
    if (!databaseUrl.empty())
        return databaseUrl;
    return "sqlite:" + dataDir + "/wrenlet.db";
}

int ServerConfig::effectiveDbConnections() const
{
    if (dbConnections > 0)
        return dbConnections;
    return effectiveDatabaseUrl().rfind("sqlite:", 0) == 0 ? 4 : 16;
}

int ServerConfig::effectiveThreads() const
{
    if (threads > 0)
        return threads;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? int(n) : 1;
}

ConfigParse parseServerConfig(int argc, const char *const *argv)
{
    ConfigParse result;
    std::vector<std::pair<std::string, std::string>> flags;
    std::string configFile;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            result.helpRequested = true;
            return result;
        }
        if (arg.rfind("--", 0) != 0) {
            result.error = "unexpected argument \"" + arg + "\"";
            return result;
        }
        std::string name = arg.substr(2);
        std::string value;
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            result.error = "--" + name + " needs a value";
            return result;
        }
        if (name == "config")
            configFile = value;
        else
            flags.emplace_back(name, value);
    }
    ServerConfig config;
    if (!configFile.empty()) {
        if (std::string error = loadFile(config, configFile); !error.empty()) {
            result.error = error;
            return result;
        }
    }
    // Repeatable settings named on the command line replace the file's list.
    bool proxiesFromFlags = false;
    bool metricsFromFlags = false;
    for (const auto &[name, value] : flags) {
        if (name == "trusted-proxy" && !proxiesFromFlags) {
            config.trustedProxies.clear();
            proxiesFromFlags = true;
        }
        if (name == "metrics-from" && !metricsFromFlags) {
            config.metricsFrom.clear();
            metricsFromFlags = true;
        }
        if (std::string error = apply(config, name, value); !error.empty()) {
            result.error = error;
            return result;
        }
    }
    if (config.tlsCert.empty() != config.tlsKey.empty()) {
        result.error = "--tls-cert and --tls-key go together";
        return result;
    }
    result.config = config;
    return result;
}

std::string serverUsage()
{
    return R"(Usage: wrenlet-server [options]

The Wrenlet account server: accounts, devices, one backup per account, the app-data
feed and the fixed pictures.

  --listen HOST:PORT        address to serve (default 127.0.0.1:8787; port 0 picks one)
  --data DIR                data folder: database, backups, feed and picture overrides
                            (default ./wrenlet-data)
  --database URL            sqlite:PATH or postgresql://user@host:port/db
                            (default SQLite in the data folder: DIR/wrenlet.db)
  --tls-cert FILE           certificate chain (PEM) to serve https
  --tls-key FILE            its private key (PEM)
  --config FILE             read settings from FILE: "name = value" lines with the names
                            here, "#" starts a comment; flags override the file

Work:
  --threads N               event loops (default: one per CPU the process may use)
  --db-connections N        database connections, each with a worker thread (default 4
                            for SQLite, 16 for PostgreSQL)
  --db-queue N              database calls that may wait for a worker (default 1024)
  --hash-workers N          password hashes at once, 64 MiB each (default 2)
  --hash-queue N            logins that may wait for a hash (default 32)
  --storage-workers N       threads writing uploads and reading downloads (default 4)

Limits (sizes take K/M/G suffixes, times are seconds):
  --max-head BYTES          request line and headers (default 64K)
  --head-timeout S          to receive them from their first byte (default 10)
  --tls-handshake-timeout S (default 10)
  --keep-alive-timeout S    idle time before the next request (default 5)
  --max-json-body BYTES     body of the JSON paths (default 64K)
  --body-timeout S          to receive such a body (default 10)
  --send-timeout S          for the client to take each piece of an answer (default 30)
  --max-upload BYTES        largest backup accepted (default 512M)
  --min-upload-rate BYTES   slower uploads are dropped (default 32K a second) ...
  --upload-rate-window S    ... averaged over this window (default 30)
  --max-storage BYTES       all backups together (default 0: the disk's free space)
  --max-connections N       open connections in all (default 10000)
  --max-connections-per-address N
                            per client address, an IPv6 /64 as one (default 128)
  --login-rate-address N    login and register attempts per minute per address (default 30)
  --login-rate-user N       failed logins per minute per user name (default 10)
  --trusted-proxy ADDR      a load balancer (address or ADDR/PREFIX) whose
                            X-Forwarded-For names the client (repeatable)
  --metrics-from ADDR       who may read /metrics: address or ADDR/PREFIX (repeatable;
                            default nobody)
  --shutdown-grace S        after SIGTERM, time for running requests to end (default 30)
  --db-connect-timeout S    PostgreSQL connection time limit (default 5)
  --db-statement-timeout S  PostgreSQL statement time limit (default 10)
  --help                    this text

Files in the data folder replace the built-in ones:
  public/appDatas.json, assets/NoneAvatar.jpg, assets/images/icon/unkown.webp,
  assets/images/icon/sensei.jpg
)";
}
