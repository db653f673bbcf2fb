#pragma once

#include "accounts/ratelimiter.h"
#include "accounts/repository.h"
#include "http/workerpool.h"

#include <atomic>
#include <chrono>

/// Attempt buckets in the database, shared by every server process on it: N processes allow
/// a client the limit once, not N times. Each check is one statement on a database worker;
/// no lock is held from one request to the next.
class SharedAttemptLimiter final : public AttemptLimiter
{
public:
    /// `kind` keeps the buckets of one limiter apart from another's ("address:", "name:").
    SharedAttemptLimiter(WorkerPool &db, Repository &repository, std::string kind, int perMinute)
        : m_db(db)
        , m_repo(repository)
        , m_kind(std::move(kind))
        , m_perMinute(perMinute)
    {
    }

    boost::asio::awaitable<bool> take(const std::string &key) override
    {
        // The limit is part of the bucket's name: processes started with other limits (a
        // change being rolled out) do not drain each other's buckets.
        const std::string bucket = m_kind + std::to_string(m_perMinute) + ":" + key;
        // Once a minute one check also forgets the buckets that have refilled.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        auto last = m_lastPrune.load(std::memory_order_relaxed);
        const bool prune
            = now - last > std::chrono::steady_clock::duration(std::chrono::minutes(1)).count()
            && m_lastPrune.compare_exchange_strong(last, now);
        const bool allowed = co_await m_db.run([this, &bucket, prune] {
            if (prune)
                m_repo.forgetFullBuckets();
            return m_repo.takeAttempt(bucket, m_perMinute);
        });
        co_return allowed;
    }

private:
    WorkerPool &m_db;
    Repository &m_repo;
    const std::string m_kind;
    const int m_perMinute;
    std::atomic<std::chrono::steady_clock::rep> m_lastPrune { 0 };
};
