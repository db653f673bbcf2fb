#pragma once

#include "http/exchange.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

/// The transport's small rules about requests: byte ranges, expectations, encodings, the
/// minimum rate of a body, and the JSON text of a refusal.
namespace requestrules {

/// {"ok":false,"error":...}
std::string errorBody(const std::string &error);

/// "bytes=a-b", "bytes=a-", "bytes=-n" against a body of `size` bytes.
struct RangeAsked {
    enum { Whole, Part, Unsatisfiable } kind = Whole;
    std::uint64_t first = 0, last = 0;
};
/// One range, or the whole body (several ranges, or a form not understood).
RangeAsked parseRange(std::string_view value, std::uint64_t size);

bool hasExpectContinue(const boost::beast::http::request_header<> &head);
/// The encoding named is "identity" or absent.
bool identityOnly(const boost::beast::http::request_header<> &head, boost::beast::http::field name);

/// Checks of the sliding minimum rate of a body.
class RateGuard
{
public:
    RateGuard(std::uint64_t bytesPerSecond, int windowSeconds);
    void start();
    /// False when fewer bytes than the rate asks for arrived in the last window.
    bool keepsUp(std::uint64_t total);

private:
    std::uint64_t m_rate;
    std::chrono::seconds m_window;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> m_samples;
};

} // namespace requestrules
