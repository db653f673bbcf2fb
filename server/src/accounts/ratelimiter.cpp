#include "accounts/ratelimiter.h"

#include <algorithm>

namespace {
// Past this many keys, buckets that have refilled completely are forgotten, so keys made up
// by a client cannot grow the table without bound.
constexpr std::size_t pruneAbove = 20000;
} // namespace

RateLimiter::RateLimiter(int perMinute, Clock clock)
    : m_capacity(perMinute < 1 ? 1 : perMinute)
    , m_clock(std::move(clock))
{
}

void RateLimiter::refill(Bucket &b, std::chrono::steady_clock::time_point now) const
{
    const double seconds = std::chrono::duration<double>(now - b.updated).count();
    b.tokens = std::min(m_capacity, b.tokens + seconds * m_capacity / 60.0);
    b.updated = now;
}

void RateLimiter::dropFullBuckets(std::chrono::steady_clock::time_point now)
{
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        refill(it->second, now);
        it = it->second.tokens >= m_capacity ? m_buckets.erase(it) : std::next(it);
    }
}

bool RateLimiter::allow(const std::string &key)
{
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    if (m_buckets.size() > pruneAbove)
        dropFullBuckets(now);
    auto [it, fresh] = m_buckets.try_emplace(key, Bucket { m_capacity, now });
    Bucket &bucket = it->second;
    if (!fresh)
        refill(bucket, now);
    if (bucket.tokens < 1.0)
        return false;
    bucket.tokens -= 1.0;
    return true;
}
