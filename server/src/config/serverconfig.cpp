#include "config/serverconfig.h"

#include <charconv>
#include <fstream>
#include <functional>
#include <map>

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
    static const std::map<std::string, Setter> table {
        { "listen", parseListen },
        { "data", text(&ServerConfig::dataDir) },
        { "database", text(&ServerConfig::databaseUrl) },
        { "max-upload",
            [](ServerConfig &c, const std::string &v) {
                const auto n = parseByteSize(v);
                if (n && *n > 0)
                    c.maxUpload = *n;
                return n && *n > 0;
            } },
        { "tls-cert", text(&ServerConfig::tlsCert) },
        { "tls-key", text(&ServerConfig::tlsKey) },
        { "threads", integer(&ServerConfig::threads, 2, 4096) },
        { "db-connections", integer(&ServerConfig::dbConnections, 1, 1024) },
        { "login-rate-address", integer(&ServerConfig::loginRatePerAddress, 1, 1000000) },
        { "login-rate-user", integer(&ServerConfig::loginRatePerUser, 1, 1000000) },
        { "trusted-proxy",
            [](ServerConfig &c, const std::string &v) {
                c.trustedProxies.push_back(v);
                return !v.empty();
            } },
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
    return effectiveDatabaseUrl().rfind("sqlite:", 0) == 0 ? threads : 16;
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
    for (const auto &[name, value] : flags) {
        if (name == "trusted-proxy" && !proxiesFromFlags) {
            config.trustedProxies.clear();
            proxiesFromFlags = true;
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
  --max-upload BYTES        largest backup accepted, K/M/G suffixes allowed (default 512M)
  --tls-cert FILE           certificate chain (PEM) to serve https
  --tls-key FILE            its private key (PEM)
  --threads N               worker threads; each open connection holds one (default 128)
  --db-connections N        database connections of this process (default: one per
                            thread for SQLite, 16 for PostgreSQL)
  --login-rate-address N    login and register attempts per minute per address (default 30)
  --login-rate-user N       login and register attempts per minute per user name (default 10)
  --trusted-proxy ADDR      a load balancer whose X-Forwarded-For names the client
                            (repeatable)
  --config FILE             read settings from FILE: "name = value" lines with the names
                            above, "#" starts a comment; flags override the file
  --help                    this text

Files in the data folder replace the built-in ones:
  public/appDatas.json, assets/NoneAvatar.jpg, assets/images/icon/unkown.webp,
  assets/images/icon/sensei.jpg
)";
}
