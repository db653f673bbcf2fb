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

SqlDatabase::Lease SqlDatabase::acquire()
{
    std::unique_lock lock(m_mutex);
    m_available.wait(lock, [this] { return !m_idle.empty() || m_open < m_max; });
    if (!m_idle.empty()) {
        auto c = std::move(m_idle.back());
        m_idle.pop_back();
        return Lease(*this, std::move(c));
    }
    ++m_open;
    lock.unlock();
    try {
        return Lease(*this, m_factory());
    } catch (...) {
        lock.lock();
        --m_open;
        m_available.notify_one();
        throw;
    }
}

void SqlDatabase::release(std::unique_ptr<SqlConnection> c)
{
    std::lock_guard lock(m_mutex);
    if (c->broken())
        --m_open;
    else
        m_idle.push_back(std::move(c));
    m_available.notify_one();
}
