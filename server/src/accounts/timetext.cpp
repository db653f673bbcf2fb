#include "accounts/timetext.h"

#include <chrono>
#include <cstdio>
#include <ctime>

std::int64_t nowSeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t nowMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string utcText(std::int64_t unixSeconds)
{
    const std::time_t t = unixSeconds;
    std::tm tm {};
    gmtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &tm);
    return out;
}

std::string isoLocalText(std::int64_t unixMillis)
{
    const std::time_t t = unixMillis / 1000;
    std::tm tm {};
    localtime_r(&t, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    const long offset = tm.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03d%c%02ld:%02ld", date, int(unixMillis % 1000),
        offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return out;
}

std::string compactUtcStamp(std::int64_t unixMillis)
{
    const std::time_t t = unixMillis / 1000;
    std::tm tm {};
    gmtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y%m%d%H%M%S", &tm);
    return out;
}
