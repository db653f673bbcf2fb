/*
 * Judges header values and upload speed for the transport without doing any I/O. The header
 * functions are stateless; a range that is not understood is ignored, not treated as an error.
 * RateGuard does keep state, one per body: start() sets the reference point, then keepsUp() is
 * called repeatedly with the running total of bytes. start() has to come first, because keepsUp()
 * reads the newest sample without checking that there is one.
 */
#include "http/requestrules.h"

#include <boost/beast/core/string.hpp>

#include <nlohmann/json.hpp>

#include <charconv>
#include <optional>

namespace http = boost::beast::http;
using namespace std::chrono_literals;

namespace requestrules {

namespace {

// The whole text must be decimal digits: "", "+5", " 5" and "5x" give nothing, and so does a value
// too large for 64 bits.
std::optional<std::uint64_t> number(std::string_view text)
{
    std::uint64_t n = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty())
        return std::nullopt;
    return n;
}

} // namespace

std::string errorBody(const std::string &error)
{
    // The replace handler turns invalid UTF-8 in `error` into U+FFFD; the default handler would
    // throw.
    return nlohmann::json { { "ok", false }, { "error", error } }.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

RangeAsked parseRange(std::string_view value, std::uint64_t size)
{
    RangeAsked r;
    if (value.substr(0, 6) != "bytes=")
        return r;
    value.remove_prefix(6);
    // More than one range gets the whole body: one copy of it, however many were asked.
    if (value.find(',') != std::string_view::npos)
        return r;
    const auto dash = value.find('-');
    if (dash == std::string_view::npos)
        return r;
    const auto from = value.substr(0, dash), to = value.substr(dash + 1);
    if (from.empty()) {
        const auto suffix = number(to);
        if (!suffix)
            return r;
        if (*suffix == 0 || size == 0) {
            r.kind = RangeAsked::Unsatisfiable;
            return r;
        }
        r.kind = RangeAsked::Part;
        // Of 1000 bytes, "-200" gives 800 to 999. "-5000" asks for more than there is and gives 0
        // to 999; subtracting there would wrap around.
        r.first = *suffix >= size ? 0 : size - *suffix;
        r.last = size - 1;
        return r;
    }
    const auto first = number(from);
    if (!first)
        return r;
    // The test for 0 avoids wrapping; an empty body is then caught by the `*first >= size` check.
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!to.empty()) {
        const auto l = number(to);
        // A backward range such as "9-5" counts as malformed and gets the whole body. An end
        // beyond the body is only clamped: "900-5000" of 1000 bytes becomes 900 to 999.
        if (!l || *l < *first)
            return r;
        last = std::min(*l, last);
    }
    if (*first >= size) {
        r.kind = RangeAsked::Unsatisfiable;
        return r;
    }
    r.kind = RangeAsked::Part;
    r.first = *first;
    r.last = last;
    return r;
}

bool hasExpectContinue(const http::request_header<> &head)
{
    const auto it = head.find(http::field::expect);
    return it != head.end() && boost::beast::iequals(it->value(), "100-continue");
}

bool identityOnly(const http::request_header<> &head, http::field name)
{
    // Beast keeps fields of the same name next to each other, so this walk sees every repetition.
    // With no such field the loop is skipped and the answer is true.
    for (auto it = head.find(name); it != head.end() && it->name() == name; ++it) {
        if (!boost::beast::iequals(it->value(), "identity"))
            return false;
    }
    return true;
}

RateGuard::RateGuard(std::uint64_t bytesPerSecond, int windowSeconds)
    : m_rate(bytesPerSecond)
    , m_window(windowSeconds)
{
}

void RateGuard::start()
{
    m_samples.assign(1, { std::chrono::steady_clock::now(), 0 });
}

bool RateGuard::keepsUp(std::uint64_t total)
{
    if (m_rate == 0)
        return true;
    const auto now = std::chrono::steady_clock::now();
    // At most one sample a second, which bounds the queue by the window's length and not by the
    // number of reads.
    if (now - m_samples.back().first >= 1s)
        m_samples.emplace_back(now, total);
    const auto windowStart = now - m_window;
    // No verdict until a full window has passed since start().
    if (m_samples.front().first > windowStart)
        return true;
    // The newest sample at or before the window's start.
    while (m_samples.size() > 1 && m_samples[1].first <= windowStart)
        m_samples.pop_front();
    // At 1000 bytes a second over 10 seconds, at least 10,000 bytes must have arrived since the
    // front sample. `total` must never decrease, or the unsigned subtraction wraps.
    return total - m_samples.front().second >= m_rate * std::uint64_t(m_window.count());
}

} // namespace requestrules
