#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/message.hpp>

#include <optional>
#include <string>
#include <vector>

/// An address or a network ("10.0.0.2", "10.0.0.0/8", "2001:db8::/32").
class AddressRange
{
public:
    /// Nothing when the text is neither.
    static std::optional<AddressRange> parse(const std::string &text);
    bool contains(const boost::asio::ip::address &address) const;

private:
    boost::asio::ip::address m_base;
    int m_prefix = 0;
};

/// Any of the ranges contains `address`.
bool anyContains(const std::vector<AddressRange> &ranges, const boost::asio::ip::address &address);

/// An IPv4 client of a dual-stack socket appears as ::ffff:a.b.c.d; this is a.b.c.d.
boost::asio::ip::address plainAddress(const boost::asio::ip::address &address);

/// The bucket a client's address falls in for limits: the IPv4 address, or the /64 of an
/// IPv6 one ("2001:db8:1:2::/64"), as one site usually gets a whole /64.
std::string limitKey(const boost::asio::ip::address &address);

/// The client a trusted balancer names: the last entry of the last X-Forwarded-For line,
/// the one the balancer itself added (entries before it come from the client and prove
/// nothing). Nothing when there is no such header or the entry is not an address.
std::optional<boost::asio::ip::address> forwardedClient(
    const boost::beast::http::request_header<> &head);
