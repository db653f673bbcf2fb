#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

/// A statement parameter or a column value.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;

struct SqlRow {
    std::vector<SqlValue> values;
    /// A NULL column reads as 0; a text column is parsed (PostgreSQL answers in text form).
    std::int64_t integer(std::size_t column) const;
    /// A NULL column reads as "".
    std::string text(std::size_t column) const;
};
using SqlRows = std::vector<SqlRow>;

class SqlError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class SqlDialect { Sqlite, Postgres };

/// One database connection, used by one thread at a time. Statements use "?" placeholders
/// and are prepared once per connection.
class SqlConnection
{
public:
    virtual ~SqlConnection() = default;
    virtual SqlRows query(const std::string &sql, const std::vector<SqlValue> &params = {}) = 0;
    /// Starts a transaction that will write; on SQLite it takes the write lock at once, so
    /// two writers never deadlock upgrading a read lock.
    virtual void beginWrite() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    /// Inside a write transaction: holds back other writers of the same account, also in
    /// other server processes, until the transaction ends.
    virtual void lockAccount(std::int64_t userId) = 0;
    /// Inside a write transaction: one schema creator at a time across processes.
    virtual void lockSchema() = 0;
    /// Outside a transaction: takes the lock `id` for this session if no other session
    /// (of any process) holds it; false when one does. SQLite has one process: always true.
    virtual bool tryLockSession(std::int64_t id)
    {
        (void)id;
        return true;
    }
    virtual void unlockSession(std::int64_t id) { (void)id; }
    /// True once the connection is unusable (a lost PostgreSQL session); the pool drops it.
    virtual bool broken() const = 0;
};

/// A bounded pool of connections of one database. Connections are opened on demand.
class SqlDatabase
{
public:
    using Factory = std::function<std::unique_ptr<SqlConnection>()>;

    SqlDatabase(SqlDialect dialect, Factory factory, int maxConnections);
    SqlDatabase(const SqlDatabase &) = delete;
    SqlDatabase &operator=(const SqlDatabase &) = delete;

    /// A connection lent to the caller until the lease ends.
    class Lease
    {
    public:
        Lease(SqlDatabase &db, std::unique_ptr<SqlConnection> c);
        Lease(Lease &&) = default;
        ~Lease();
        SqlConnection *operator->() const { return m_connection.get(); }
        SqlConnection &operator*() const { return *m_connection; }

    private:
        SqlDatabase *m_db;
        std::unique_ptr<SqlConnection> m_connection;
    };

    Lease acquire();
    SqlDialect dialect() const { return m_dialect; }

private:
    struct Waiter {
        std::condition_variable woken;
        std::unique_ptr<SqlConnection> connection;
        /// Served: either `connection` is set, or the waiter may open a new one.
        bool served = false;
    };

    void release(std::unique_ptr<SqlConnection> c);
    Lease open();

    const SqlDialect m_dialect;
    const Factory m_factory;
    const int m_max;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<SqlConnection>> m_idle;
    std::deque<Waiter *> m_waiters;
    int m_open = 0;
};

/// Runs `work` inside a write transaction; commits when it returns, rolls back when it throws.
template <typename Work> auto inWriteTransaction(SqlConnection &c, Work &&work)
{
    c.beginWrite();
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            c.commit();
        } else {
            auto result = work();
            c.commit();
            return result;
        }
    } catch (...) {
        c.rollback();
        throw;
    }
}
