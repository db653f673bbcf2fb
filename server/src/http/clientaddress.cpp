/*
 * Parses address ranges, tests addresses against them, and derives a client's address and its
 * limiting key. All of it goes through plainAddress(), which turns IPv4-mapped IPv6 addresses into
 * IPv4, so both spellings of one client compare equal and share one key.
 */
#include "http/clientaddress.h"

#include <charconv>

namespace ip = boost::asio::ip;

std::optional<AddressRange> AddressRange::parse(const std::string &text)
{
    const auto slash = text.find('/');
    boost::system::error_code ec;
    const ip::address base = ip::make_address(text.substr(0, slash), ec);
    if (ec)
        return std::nullopt;
    AddressRange range;
    range.m_base = plainAddress(base);
    // The width follows the converted base: a mapped IPv6 base counts as IPv4, so a prefix above
    // 32 is refused for it.
    const int bits = range.m_base.is_v4() ? 32 : 128;
    range.m_prefix = bits;
    if (slash != std::string::npos) {
        const std::string digits = text.substr(slash + 1);
        int prefix = -1;
        const auto [ptr, err]
            = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        // The pointer check refuses trailing text such as "8x"; an empty prefix after the slash
        // already fails in from_chars.
        if (err != std::errc() || ptr != digits.data() + digits.size() || prefix < 0
            || prefix > bits)
            return std::nullopt;
        range.m_prefix = prefix;
    }
    return range;
}

bool AddressRange::contains(const ip::address &address) const
{
    const ip::address a = plainAddress(address);
    if (a.is_v4() != m_base.is_v4())
        return false;
    const auto compare = [this](const unsigned char *x, const unsigned char *y) {
        int left = m_prefix;
        for (int i = 0; left > 0; ++i, left -= 8) {
            // Whole bytes compare in full, the last one by its top bits: for /20 the third byte
            // has 4 bits left, giving mask 0xf0. A /0 compares nothing and matches every address
            // of its family.
            const unsigned mask = left >= 8 ? 0xffu : (0xffu << (8 - left)) & 0xffu;
            if ((x[i] & mask) != (y[i] & mask))
                return false;
        }
        return true;
    };
    if (a.is_v4()) {
        const auto x = a.to_v4().to_bytes(), y = m_base.to_v4().to_bytes();
        return compare(x.data(), y.data());
    }
    const auto x = a.to_v6().to_bytes(), y = m_base.to_v6().to_bytes();
    return compare(x.data(), y.data());
}

bool anyContains(const std::vector<AddressRange> &ranges, const ip::address &address)
{
    for (const AddressRange &r : ranges) {
        if (r.contains(address))
            return true;
    }
    return false;
}

ip::address plainAddress(const ip::address &address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

std::string limitKey(const ip::address &address)
{
    const ip::address a = plainAddress(address);
    if (a.is_v4())
        return a.to_string();
    auto bytes = a.to_v6().to_bytes();
    // Zeroes the lower 64 bits, so 2001:db8::1 and 2001:db8::2 share the key "2001:db8::/64" and
    // changing the host part gives no new key.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return ip::address_v6(bytes).to_string() + "/64";
}

std::optional<ip::address> forwardedClient(const boost::beast::http::request_header<> &head)
{
    std::string_view last;
    bool found = false;
    for (const auto &f : head) {
        if (boost::beast::iequals(f.name_string(), "X-Forwarded-For")) {
            // Later headers overwrite earlier ones, and only the text after the final comma is
            // kept: proxies append to the end, while earlier entries may come from the client
            // itself.
            last = std::string_view(f.value().data(), f.value().size());
            found = true;
        }
    }
    if (!found)
        return std::nullopt;
    if (const auto comma = last.rfind(','); comma != std::string_view::npos)
        last.remove_prefix(comma + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t'))
        last.remove_prefix(1);
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t'))
        last.remove_suffix(1);
    boost::system::error_code ec;
    const ip::address a = ip::make_address(std::string(last), ec);
    if (ec)
        return std::nullopt;
    return plainAddress(a);
}
