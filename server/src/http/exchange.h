#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// The paths the server answers; metrics count requests per route.
enum class Route {
    Register,
    Login,
    Logout,
    Devices,
    Bind,
    Revoke,
    Uploads,
    Upload,
    Download,
    Feed,
    Picture,
    Health,
    Ready,
    Metrics,
    Unknown,
};
constexpr int routeCount = int(Route::Unknown) + 1;
const char *routeName(Route route);

/// A file-like body to send: its size and its bytes at an offset. read() blocks (a disk,
/// later an object store), so the transport calls it on the storage workers.
class FileBody
{
public:
    virtual ~FileBody() = default;
    virtual std::uint64_t size() const = 0;
    /// Up to `length` bytes at `offset` into `into`; the number read, 0 past the end.
    /// Throws std::runtime_error when the bytes cannot be read.
    virtual std::size_t read(std::uint64_t offset, char *into, std::size_t length) = 0;
};

/// One request as the routes see it. The body is read by the transport for every route
/// but the upload, which streams it through BodyReader.
struct Request {
    const boost::beast::http::request_header<> *head = nullptr;
    std::string path;
    Route route = Route::Unknown;
    std::string body;
    /// The client's address (the trusted balancer's X-Forwarded-For entry, or the peer).
    boost::asio::ip::address client;
    std::string clientText;
    /// Its bucket for limits: an IPv4 address, or the /64 of an IPv6 one.
    std::string clientKey;
    /// The body's framing: a stated length, or chunks.
    std::optional<std::uint64_t> length;
    bool chunked = false;

    /// The value of header `name`, "" when absent.
    std::string header(boost::beast::http::field name) const;
};

/// What a route answers. The transport sends it; `text` or `file` is the body.
struct Response {
    unsigned status = 200;
    std::string text;
    std::unique_ptr<FileBody> file;
    std::string contentType = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    /// A single byte range may be asked for (the public files, downloads).
    bool allowRange = false;
    /// Close after this answer (a request whose body was left unread).
    bool close = false;
};

/// Raised by BodyReader when the body cannot be taken: the client went away, was too slow,
/// or sent more (or worse) than allowed.
struct BodyError {
    enum Kind { Closed, TooSlow, TooLarge, Malformed } kind;
};

/// The body of an upload as it arrives, in the size of the caller's buffer.
class BodyReader
{
public:
    virtual ~BodyReader() = default;
    /// Fills `into` as far as the body goes; returns the bytes read, 0 at its end. Throws
    /// BodyError.
    virtual boost::asio::awaitable<std::size_t> read(boost::asio::mutable_buffer into) = 0;
    /// Sends "100 Continue" when the client waits for it.
    virtual boost::asio::awaitable<void> acceptBody() = 0;
    /// True once the whole body was read (so the connection may serve another request).
    virtual bool complete() const = 0;
};
