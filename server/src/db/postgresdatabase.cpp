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

class PostgresConnection final : public SqlConnection
{
public:
    explicit PostgresConnection(const std::string &url)
        : m_conn(PQconnectdb(url.c_str()))
    {
        if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
            const std::string message = m_conn ? PQerrorMessage(m_conn) : "out of memory";
            PQfinish(m_conn);
            throw SqlError("cannot connect to PostgreSQL: " + message);
        }
        PQsetClientEncoding(m_conn, "UTF8");
        query("SET client_min_messages = warning", {});
    }

    ~PostgresConnection() override { PQfinish(m_conn); }

    SqlRows query(const std::string &sql, const std::vector<SqlValue> &params) override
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
    bool broken() const override { return PQstatus(m_conn) != CONNECTION_OK; }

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

    PGconn *m_conn;
    std::unordered_map<std::string, std::string> m_statements;
};

} // namespace

std::unique_ptr<SqlDatabase> openPostgresDatabase(const std::string &url, int maxConnections)
{
    auto db = std::make_unique<SqlDatabase>(
        SqlDialect::Postgres, [url] { return std::make_unique<PostgresConnection>(url); },
        maxConnections);
    db->acquire(); // connects now, so a wrong address is reported at start
    return db;
}
