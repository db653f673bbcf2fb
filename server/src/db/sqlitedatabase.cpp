#include "db/sqlitedatabase.h"

#include <sqlite3.h>

#include <mutex>
#include <unordered_map>

namespace {

class SqliteConnection final : public SqlConnection
{
public:
    explicit SqliteConnection(const std::string &path)
    {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
            const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            throw SqlError("cannot open " + path + ": " + message);
        }
        sqlite3_busy_timeout(m_db, 10000);
        try {
            exec("PRAGMA journal_mode = WAL");
            exec("PRAGMA synchronous = FULL");
            exec("PRAGMA foreign_keys = ON");
        } catch (...) {
            sqlite3_close(m_db);
            throw;
        }
    }

    ~SqliteConnection() override
    {
        for (auto &[sql, stmt] : m_statements)
            sqlite3_finalize(stmt);
        sqlite3_close(m_db);
    }

    SqlRows query(const std::string &sql, const std::vector<SqlValue> &params) override
    {
        sqlite3_stmt *stmt = prepared(sql);
        struct Reset {
            sqlite3_stmt *s;
            ~Reset()
            {
                sqlite3_reset(s);
                sqlite3_clear_bindings(s);
            }
        } reset { stmt };
        for (std::size_t i = 0; i < params.size(); ++i) {
            const int index = int(i) + 1;
            int rc = SQLITE_OK;
            if (const auto *n = std::get_if<std::int64_t>(&params[i]))
                rc = sqlite3_bind_int64(stmt, index, *n);
            else if (const auto *s = std::get_if<std::string>(&params[i]))
                rc = sqlite3_bind_text(stmt, index, s->data(), int(s->size()), SQLITE_STATIC);
            else
                rc = sqlite3_bind_null(stmt, index);
            if (rc != SQLITE_OK)
                fail("bind");
        }
        SqlRows rows;
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW)
                fail("step");
            SqlRow row;
            const int columns = sqlite3_column_count(stmt);
            row.values.reserve(std::size_t(columns));
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_NULL:
                    row.values.emplace_back(nullptr);
                    break;
                case SQLITE_INTEGER:
                    row.values.emplace_back(std::int64_t(sqlite3_column_int64(stmt, c)));
                    break;
                default: {
                    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
                    row.values.emplace_back(
                        std::string(text ? text : "", std::size_t(sqlite3_column_bytes(stmt, c))));
                }
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    void beginWrite() override { query("BEGIN IMMEDIATE", {}); }
    void commit() override { query("COMMIT", {}); }
    void rollback() noexcept override
    {
        if (!sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // BEGIN IMMEDIATE already holds every other writer back.
    void lockAccount(std::int64_t) override { }
    void lockSchema() override { }
    bool broken() const override { return false; }

private:
    void exec(const char *sql)
    {
        char *error = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw SqlError(std::string(sql) + ": " + message);
        }
    }

    sqlite3_stmt *prepared(const std::string &sql)
    {
        if (const auto it = m_statements.find(sql); it != m_statements.end())
            return it->second;
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v3(
                m_db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr)
            != SQLITE_OK)
            fail("prepare");
        m_statements.emplace(sql, stmt);
        return stmt;
    }

    [[noreturn]] void fail(const char *what)
    {
        throw SqlError(std::string("sqlite ") + what + ": " + sqlite3_errmsg(m_db));
    }

    sqlite3 *m_db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt *> m_statements;
};

} // namespace

std::unique_ptr<SqlDatabase> openSqliteDatabase(const std::string &path, int maxConnections)
{
    // Before the first connection: no global allocation statistics (a mutex every statement
    // takes) and no per-connection mutexes (each connection serves one thread at a time).
    static std::once_flag configured;
    std::call_once(configured, [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    });
    auto db = std::make_unique<SqlDatabase>(
        SqlDialect::Sqlite, [path] { return std::make_unique<SqliteConnection>(path); },
        maxConnections);
    db->acquire(); // opens the file now, so a wrong path is reported at start
    return db;
}
