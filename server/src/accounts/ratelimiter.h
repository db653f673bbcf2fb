#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

/// Token buckets per key (a client address, a user name): `perMinute` attempts at once, then
/// refilled evenly over a minute. In-process only: with several server processes each
/// keeps its own buckets.
class RateLimiter
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit RateLimiter(int perMinute, Clock clock = std::chrono::steady_clock::now);

    /// Takes one attempt from the key's bucket; false when it is empty.
    bool allow(const std::string &key);

private:
    struct Bucket {
        double tokens;
        std::chrono::steady_clock::time_point updated;
    };
    void refill(Bucket &b, std::chrono::steady_clock::time_point now) const;
    void dropFullBuckets(std::chrono::steady_clock::time_point now);

    const double m_capacity;
    const Clock m_clock;
    std::mutex m_mutex;
    std::unordered_map<std::string, Bucket> m_buckets;
};

/// Where attempts are counted, behind one interface so a limiter shared by several server
/// processes (in the database) can take the in-process one's place. take() is awaited: a
/// shared limiter makes a network call, the in-process one answers at once.
class AttemptLimiter
{
public:
    virtual ~AttemptLimiter() = default;
    /// Takes one attempt from the key's bucket; false when it is empty.
    virtual boost::asio::awaitable<bool> take(const std::string &key) = 0;
};

/// AttemptLimiter over this process's own RateLimiter.
class MemoryAttemptLimiter final : public AttemptLimiter
{
public:
    explicit MemoryAttemptLimiter(int perMinute)
        : m_buckets(perMinute)
    {
    }
    boost::asio::awaitable<bool> take(const std::string &key) override
    {
        co_return m_buckets.allow(key);
    }

private:
    RateLimiter m_buckets;
};
