#include "db/sqldatabase.h"

#include <charconv>

std::int64_t SqlRow::integer(std::size_t column) const
{
    const SqlValue &v = values.at(column);
    if (const auto *i = std::get_if<std::int64_t>(&v))
        return *i;
    if (const auto *s = std::get_if<std::string>(&v)) {
        std::int64_t n = 0;
        std::from_chars(s->data(), s->data() + s->size(), n);
        return n;
    }
    return 0;
}

std::string SqlRow::text(std::size_t column) const
{
    const SqlValue &v = values.at(column);
    if (const auto *s = std::get_if<std::string>(&v))
        return *s;
    if (const auto *i = std::get_if<std::int64_t>(&v))
        return std::to_string(*i);
    return {};
}

SqlDatabase::SqlDatabase(SqlDialect dialect, Factory factory, int maxConnections)
    : m_dialect(dialect)
    , m_factory(std::move(factory))
    , m_max(maxConnections < 1 ? 1 : maxConnections)
{
}

SqlDatabase::Lease::Lease(SqlDatabase &db, std::unique_ptr<SqlConnection> c)
    : m_db(&db)
    , m_connection(std::move(c))
{
}

SqlDatabase::Lease::~Lease()
{
    if (m_connection)
        m_db->release(std::move(m_connection));
}

SqlDatabase::Lease SqlDatabase::open()
{
    try {
        return Lease(*this, m_factory());
    } catch (...) {
        std::unique_lock lock(m_mutex);
        --m_open;
        // The slot is free again: let the next waiter try.
        if (!m_waiters.empty()) {
            Waiter *next = m_waiters.front();
            m_waiters.pop_front();
            ++m_open;
            next->served = true;
            next->woken.notify_one();
        }
        throw;
    }
}

SqlDatabase::Lease SqlDatabase::acquire()
{
    std::unique_lock lock(m_mutex);
    if (m_waiters.empty() && !m_idle.empty()) {
        auto c = std::move(m_idle.back());
        m_idle.pop_back();
        return Lease(*this, std::move(c));
    }
    if (m_waiters.empty() && m_open < m_max) {
        ++m_open;
        lock.unlock();
        return open();
    }
    Waiter me;
    m_waiters.push_back(&me);
    me.woken.wait(lock, [&me] { return me.served; });
    if (me.connection)
        return Lease(*this, std::move(me.connection));
    lock.unlock();
    return open();
}

void SqlDatabase::release(std::unique_ptr<SqlConnection> c)
{
    std::lock_guard lock(m_mutex);
    if (c->broken()) {
        c.reset();
        --m_open;
        if (!m_waiters.empty()) {
            // The next waiter opens a fresh connection in the freed slot.
            Waiter *next = m_waiters.front();
            m_waiters.pop_front();
            ++m_open;
            next->served = true;
            next->woken.notify_one();
        }
        return;
    }
    if (m_waiters.empty()) {
        m_idle.push_back(std::move(c));
        return;
    }
    Waiter *next = m_waiters.front();
    m_waiters.pop_front();
    next->connection = std::move(c);
    next->served = true;
    next->woken.notify_one();
}
