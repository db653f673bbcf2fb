#pragma once

#include "config/serverconfig.h"
#include "http/clientaddress.h"
#include "http/exchange.h"
#include "http/metrics.h"
#include "http/workerpool.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/verb.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace connection_detail {
template <typename Stream> class Connection;
}

/// What the transport asks of the application: which route a request is, and its answer.
class RequestHandler
{
public:
    virtual ~RequestHandler() = default;
    virtual Route route(boost::beast::http::verb method, const std::string &path) const = 0;
    /// The answer to a request. Routes that stream their body (the upload) read it from
    /// `body`; for every other route it is already in `request.body`.
    virtual boost::asio::awaitable<Response> handle(Request &request, BodyReader &body) = 0;
};

/// HTTP/1.1 over TCP or TLS on Boost.Beast: one event loop per thread, every connection a
/// coroutine on one loop. It enforces what holds for every path: the size and time of a
/// request's head, idle keep-alive time, the connection limits (in all and per client
/// address, refused with 503 at once), the framing and encoding of bodies, single byte
/// ranges, time limits for sending; and a graceful stop.
class HttpTransport
{
public:
    HttpTransport(
        const ServerConfig &config, RequestHandler &handler, Metrics &metrics, WorkerPool &storage);
    ~HttpTransport();

    /// Loads the certificate and binds the address; the bound port, or -1 with the
    /// reason in error().
    int listen();
    const std::string &error() const { return m_error; }
    bool usesTls() const { return bool(m_tls); }
    /// Serves on `threads` event loops until stop() has finished; false on a failure.
    void run();
    /// Stops accepting, closes idle connections, gives running requests the configured
    /// grace time, then closes the rest; run() returns after that. Safe from any thread.
    void stop();
    /// True once stop() was called.
    bool stopping() const { return m_stopping.load(); }
    /// Called on the watchdog's period: true while every event loop keeps answering.
    bool loopsAlive();

    /// The client a request comes from, through a trusted balancer when the peer is one.
    boost::asio::ip::address clientOf(const boost::asio::ip::address &peer,
        const boost::beast::http::request_header<> &head) const;

    struct Loop;
    class ConnectionBase;

private:
    boost::asio::awaitable<void> acceptLoop();
    boost::asio::awaitable<void> stopSequence();
    /// Counts the connection in; false (nothing counted) when a limit is reached.
    bool admit(const std::string &key, bool *perAddress);
    void release(const std::string &key);
    template <typename Stream> friend class connection_detail::Connection;
    friend class ConnectionBase;

    const ServerConfig &m_config;
    RequestHandler &m_handler;
    Metrics &m_metrics;
    WorkerPool &m_storage;
    std::vector<AddressRange> m_trustedProxies;
    std::unique_ptr<boost::asio::ssl::context> m_tls;
    std::vector<std::unique_ptr<Loop>> m_loops;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> m_acceptor;
    std::string m_error;
    std::atomic<bool> m_stopping { false };
    std::atomic<int> m_open { 0 };
    std::mutex m_perAddressMutex;
    std::unordered_map<std::string, int> m_perAddress;
    std::size_t m_nextLoop = 0;
};
