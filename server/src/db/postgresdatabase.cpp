#include "db/postgresdatabase.h"

#include <libpq-fe.h>

#include <unordered_map>

namespace {

/// "?" placeholders become "$1", "$2", ...; the statements hold no "?" inside literals.
std::string numberedPlaceholders(const std::string &sql, int &count)
{
    std::string out;
    out.reserve(sql.size() + 8);
    count = 0;
    for (char ch : sql) {
        if (ch == '?') {
            out += '$';
            out += std::to_string(++count);
        } else
            out += ch;
    }
    return out;
}

struct ResultHolder {
    PGresult *r;
    ~ResultHolder() { PQclear(r); }
};

/// Connects with our time limits; settings in the URL itself win over them.
PGconn *connect(const std::string &url, const DatabaseOptions &options)
{
    const std::string connectTimeout = std::to_string(options.connectTimeout);
    // A peer that stops answering mid-statement is given up once the statement's own limit
    // and a margin have passed, instead of after the kernel's many minutes.
    const std::string userTimeout
        = std::to_string((options.statementTimeout > 0 ? options.statementTimeout + 5 : 60) * 1000);
    const char *keys[] = { "connect_timeout", "keepalives", "keepalives_idle",
        "keepalives_interval", "keepalives_count", "tcp_user_timeout", "dbname", nullptr };
    const char *values[] = { connectTimeout.c_str(), "1", "30", "10", "3", userTimeout.c_str(),
        url.c_str(), nullptr };
    return PQconnectdbParams(keys, values, 1);
}

class PostgresConnection final : public SqlConnection
{
public:
    PostgresConnection(std::string url, DatabaseOptions options)
        : m_url(std::move(url))
        , m_options(std::move(options))
    {
        open();
    }

    ~PostgresConnection() override { PQfinish(m_conn); }

    SqlRows query(const std::string &sql, const std::vector<SqlValue> &params) override
    {
        // A session lost while idle (a restarted or failed-over server) is opened again
        // before a statement that starts a unit of work; inside a transaction the loss is
        // the caller's to handle, as whatever the transaction did is gone.
        if (PQstatus(m_conn) != CONNECTION_OK && PQtransactionStatus(m_conn) != PQTRANS_INTRANS
            && PQtransactionStatus(m_conn) != PQTRANS_INERROR)
            reopen();
        const bool startsWork = PQtransactionStatus(m_conn) == PQTRANS_IDLE && sql != "COMMIT";
        try {
            return run(sql, params);
        } catch (const SqlError &) {
            if (!startsWork || PQstatus(m_conn) == CONNECTION_OK)
                throw;
        }
        reopen();
        return run(sql, params);
    }

private:
    void open()
    {
        m_conn = connect(m_url, m_options);
        if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
            const std::string message = m_conn ? PQerrorMessage(m_conn) : "out of memory";
            PQfinish(m_conn);
            m_conn = nullptr;
            throw SqlError("cannot connect to PostgreSQL: " + message);
        }
        PQsetClientEncoding(m_conn, "UTF8");
        run("SET client_min_messages = warning", {});
        if (m_options.statementTimeout > 0)
            run("SET statement_timeout = " + std::to_string(m_options.statementTimeout * 1000), {});
    }

    void reopen()
    {
        PQfinish(m_conn);
        m_conn = nullptr;
        m_statements.clear();
        open();
    }

    SqlRows run(const std::string &sql, const std::vector<SqlValue> &params)
    {
        const std::string &name = prepared(sql);
        std::vector<std::string> texts(params.size());
        std::vector<const char *> values(params.size(), nullptr);
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (const auto *n = std::get_if<std::int64_t>(&params[i])) {
                texts[i] = std::to_string(*n);
                values[i] = texts[i].c_str();
            } else if (const auto *s = std::get_if<std::string>(&params[i])) {
                values[i] = s->c_str();
            }
        }
        ResultHolder result { PQexecPrepared(
            m_conn, name.c_str(), int(params.size()), values.data(), nullptr, nullptr, 0) };
        const ExecStatusType status = PQresultStatus(result.r);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
            fail(result.r);
        SqlRows rows;
        const int count = PQntuples(result.r);
        const int columns = PQnfields(result.r);
        rows.reserve(std::size_t(count));
        for (int r = 0; r < count; ++r) {
            SqlRow row;
            row.values.reserve(std::size_t(columns));
            for (int c = 0; c < columns; ++c) {
                if (PQgetisnull(result.r, r, c))
                    row.values.emplace_back(nullptr);
                else
                    row.values.emplace_back(std::string(
                        PQgetvalue(result.r, r, c), std::size_t(PQgetlength(result.r, r, c))));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

public:
    void beginWrite() override { query("BEGIN", {}); }
    void commit() override { query("COMMIT", {}); }
    void rollback() noexcept override
    {
        if (PQtransactionStatus(m_conn) != PQTRANS_IDLE)
            PQclear(PQexec(m_conn, "ROLLBACK"));
    }
    void lockAccount(std::int64_t userId) override
    {
        query("SELECT id FROM users WHERE id = ? FOR UPDATE", { userId });
    }
    void lockSchema() override { query("SELECT pg_advisory_xact_lock(7309871)", {}); }
    bool broken() const override { return !m_conn || PQstatus(m_conn) != CONNECTION_OK; }

private:
    const std::string &prepared(const std::string &sql)
    {
        if (const auto it = m_statements.find(sql); it != m_statements.end())
            return it->second;
        int count = 0;
        const std::string numbered = numberedPlaceholders(sql, count);
        std::string name = std::to_string(m_statements.size() + 1);
        name.insert(name.begin(), 'w');
        ResultHolder result { PQprepare(m_conn, name.c_str(), numbered.c_str(), count, nullptr) };
        if (PQresultStatus(result.r) != PGRES_COMMAND_OK)
            fail(result.r);
        return m_statements.emplace(sql, std::move(name)).first->second;
    }

    [[noreturn]] void fail(PGresult *result)
    {
        const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        throw SqlError(
            std::string("postgresql ") + (state ? state : "") + ": " + PQerrorMessage(m_conn));
    }

    const std::string m_url;
    const DatabaseOptions m_options;
    PGconn *m_conn = nullptr;
    std::unordered_map<std::string, std::string> m_statements;
};

bool isLocalHost(const std::string &host)
{
    if (host.empty() || host.front() == '/' || host.front() == '@')
        return true; // a Unix socket
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

/// A database on another host reached without checking who answers: its traffic (password
/// hashes, token digests) can be read or changed on the way.
void warnAboutTransport(const std::string &url, const DatabaseOptions &options)
{
    if (!options.warn)
        return;
    char *error = nullptr;
    PQconninfoOption *info = PQconninfoParse(url.c_str(), &error);
    if (!info) {
        PQfreemem(error);
        return;
    }
    std::string hosts, sslmode;
    for (PQconninfoOption *o = info; o->keyword; ++o) {
        if (!o->val)
            continue;
        if (std::string(o->keyword) == "host" || std::string(o->keyword) == "hostaddr")
            hosts += std::string(hosts.empty() ? "" : ",") + o->val;
        else if (std::string(o->keyword) == "sslmode")
            sslmode = o->val;
    }
    PQconninfoFree(info);
    if (hosts.empty())
        return;
    bool remote = false;
    std::size_t at = 0;
    while (at <= hosts.size()) {
        const auto comma = hosts.find(',', at);
        const std::string host
            = hosts.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!isLocalHost(host))
            remote = true;
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    if (remote && sslmode != "verify-full" && sslmode != "verify-ca")
        options.warn("the database at " + hosts
            + " is reached without checking its certificate; add sslmode=verify-full to the "
              "database URL");
}

} // namespace

std::unique_ptr<SqlDatabase> openPostgresDatabase(
    const std::string &url, const DatabaseOptions &options)
{
    warnAboutTransport(url, options);
    auto db = std::make_unique<SqlDatabase>(
        SqlDialect::Postgres,
        [url, options] { return std::make_unique<PostgresConnection>(url, options); },
        options.maxConnections);
    db->acquire(); // connects now, so a wrong address is reported at start
    return db;
}
