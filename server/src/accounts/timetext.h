#pragma once

#include <cstdint>
#include <string>

std::int64_t nowSeconds();
std::int64_t nowMillis();
/// "YYYY-MM-DD hh:mm:ss" in UTC.
std::string utcText(std::int64_t unixSeconds);
/// "YYYY-MM-DDThh:mm:ss.mmm+hh:mm" in the server's time zone: the app shows the part before
/// the "." as it is, so the listed time is the server's wall-clock time.
std::string isoLocalText(std::int64_t unixMillis);
/// "YYYYMMDDhhmmss" in UTC, for the names of stored backups.
std::string compactUtcStamp(std::int64_t unixMillis);
