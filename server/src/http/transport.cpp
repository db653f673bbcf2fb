/*
 * Accepts connections on the first event loop, deals them out to all loops in turn, and runs each
 * as a coroutine that holds its place in the limits until it ends. The calls go listen(), then
 * run(), then stop(): listen() creates the acceptor that the other two use unchecked. run()
 * blocks, with the calling thread driving the first loop and new threads the rest. The open counts
 * are shared between loops, hence the atomic and the mutex, and stopSequence() watches the total
 * to decide when the loops may return.
 */
#include "http/transport.h"

#include "http/connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <nlohmann/json.hpp>

#include <openssl/ssl.h>

#include <charconv>
#include <deque>
#include <iostream>
#include <unordered_set>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using namespace connection_detail;

// A missing field and an empty one both give "". If the field is repeated, the first value is
// returned.
std::string Request::header(http::field name) const
{
    const auto it = head->find(name);
    return it == head->end() ? std::string() : std::string(it->value());
}

namespace {

/// Counts a connection in the transport's limits for as long as it lives.
struct Admission {
    std::function<void()> release;
    // Runs when the coroutine's frame is destroyed, so the place is given back after an exception
    // as well.
    ~Admission()
    {
        if (release)
            release();
    }
};

} // namespace

HttpTransport::HttpTransport(
    const ServerConfig &config, RequestHandler &handler, Metrics &metrics, WorkerPool &storage)
    : m_config(config)
    , m_handler(handler)
    , m_metrics(metrics)
    , m_storage(storage)
{
    // A bad entry does not throw here; it leaves m_error set, and listen() then refuses to start.
    for (const std::string &p : config.trustedProxies) {
        if (auto range = AddressRange::parse(p))
            m_trustedProxies.push_back(*range);
        else
            m_error = "invalid value for trusted-proxy: \"" + p + "\"";
    }
    // Must be at least 1: listen(), run() and stop() use the first loop without checking.
    const int threads = config.effectiveThreads();
    for (int i = 0; i < threads; ++i) {
        m_loops.push_back(std::make_unique<Loop>());
        // Keeps context.run() from returning while a loop has no connections; stopSequence() drops
        // it.
        m_loops.back()->guard.emplace(m_loops.back()->context.get_executor());
    }
}

HttpTransport::~HttpTransport() = default;

int HttpTransport::listen()
{
    if (!m_error.empty())
        return -1;
    if (!m_config.tlsCert.empty()) {
        m_tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        SSL_CTX *ctx = m_tls->native_handle();
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_options(
            ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
        beast::error_code ec;
        m_tls->use_certificate_chain_file(m_config.tlsCert, ec);
        if (!ec)
            m_tls->use_private_key_file(m_config.tlsKey, asio::ssl::context::pem, ec);
        // Two kinds of failure meet here: a file that would not load, reported in `ec`, and a key
        // that loaded but does not belong to the certificate, which leaves `ec` clear.
        if (ec || SSL_CTX_check_private_key(ctx) != 1) {
            m_error = "cannot load the TLS certificate " + m_config.tlsCert + " or its key "
                + m_config.tlsKey + " (" + (ec ? ec.message() : "the key does not match") + ")";
            return -1;
        }
    }
    beast::error_code ec;
    // A literal address is used as it is. Anything else is resolved as a host name, blocking, and
    // the first result alone is bound.
    const auto address = asio::ip::make_address(m_config.listenHost, ec);
    tcp::endpoint endpoint;
    if (!ec) {
        endpoint = tcp::endpoint(address, std::uint16_t(m_config.listenPort));
    } else {
        tcp::resolver resolver(m_loops.front()->context);
        const auto results
            = resolver.resolve(m_config.listenHost, std::to_string(m_config.listenPort), ec);
        if (ec || results.empty())
            return -1;
        endpoint = results.begin()->endpoint();
    }
    m_acceptor = std::make_unique<tcp::acceptor>(m_loops.front()->context);
    m_acceptor->open(endpoint.protocol(), ec);
    // No SO_REUSEPORT: a second server on a taken port must fail, not silently share it.
    if (!ec)
        m_acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        m_acceptor->bind(endpoint, ec);
    // A burst of new connections (a client fleet after a restart) must not overflow the
    // queue and wait out SYN retries.
    if (!ec)
        m_acceptor->listen(1024, ec);
    if (ec)
        return -1;
    // Asked of the socket, not the configuration, so a configured port of 0 returns the one the
    // system picked.
    return m_acceptor->local_endpoint().port();
}

asio::ip::address HttpTransport::clientOf(
    const asio::ip::address &peer, const http::request_header<> &head) const
{
    const asio::ip::address plain = plainAddress(peer);
    // The forwarded address counts only when the peer itself is a trusted proxy; otherwise a
    // client could name any address it liked.
    if (!m_trustedProxies.empty() && anyContains(m_trustedProxies, plain)) {
        if (const auto forwarded = forwardedClient(head))
            return *forwarded;
    }
    return plain;
}

bool HttpTransport::admit(const std::string &key, bool *perAddress)
{
    *perAddress = false;
    // The check and the increment below are separate steps. That holds because acceptLoop() admits
    // one connection at a time, and a release in between only lowers the count.
    if (m_open.load() >= m_config.maxConnections)
        return false;
    if (!key.empty()) {
        std::lock_guard lock(m_perAddressMutex);
        int &n = m_perAddress[key];
        if (n >= m_config.maxConnectionsPerAddress) {
            // The lookup above creates a missing entry. With a limit of 0 it would stay behind at
            // zero, with no release() to remove it.
            if (n == 0)
                m_perAddress.erase(key);
            *perAddress = true;
            return false;
        }
        ++n;
    }
    m_open.fetch_add(1);
    m_metrics.connectionOpened();
    return true;
}

// Needs the same key that admit() was given. Entries go when they reach zero, so the map holds
// just the addresses with open connections.
void HttpTransport::release(const std::string &key)
{
    if (!key.empty()) {
        std::lock_guard lock(m_perAddressMutex);
        const auto it = m_perAddress.find(key);
        if (it != m_perAddress.end() && --it->second <= 0)
            m_perAddress.erase(it);
    }
    m_open.fetch_sub(1);
    m_metrics.connectionClosed();
}

namespace {

void refuseAtOnce(tcp::socket &socket)
{
    static const std::string body = errorBody("服务器繁忙，请稍后再试");
    static const std::string answer = "HTTP/1.1 503 Service Unavailable\r\n"
                                      "Content-Type: application/json; charset=utf-8\r\n"
                                      "Cache-Control: no-store\r\nRetry-After: 1\r\n"
                                      "Connection: close\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
    beast::error_code ec;
    // The accept loop calls this directly, so a blocking write to a slow peer would hold up every
    // new connection. Errors are ignored because the socket is closed either way.
    socket.non_blocking(true, ec);
    socket.write_some(asio::buffer(answer), ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

} // namespace

asio::awaitable<void> HttpTransport::acceptLoop()
{
    asio::steady_timer pause(co_await asio::this_coro::executor);
    while (!m_stopping) {
        // With three loops the order is 0, 1, 2, 0. The counter needs no atomic, as this coroutine
        // alone advances it. Accepting into the target's context ties the socket to that loop's
        // thread.
        Loop &target = *m_loops[m_nextLoop++ % m_loops.size()];
        auto [ec, accepted] = co_await m_acceptor->async_accept(target.context, tuple);
        tcp::socket socket(std::move(accepted));
        if (ec) {
            // Closing the acceptor in stopSequence() ends the pending accept with
            // operation_aborted.
            if (m_stopping || ec == asio::error::operation_aborted)
                break;
            // Out of descriptors or memory: let closing connections free some.
            pause.expires_after(50ms);
            co_await pause.async_wait(tuple);
            continue;
        }
        beast::error_code pec;
        // Fails when the peer has already gone; the socket then closes as it leaves scope, before
        // anything was counted.
        const tcp::endpoint peer = socket.remote_endpoint(pec);
        if (pec)
            continue;
        const asio::ip::address client = plainAddress(peer.address());
        // A balancer's connections carry many clients: only the total limit counts them.
        const std::string key
            = anyContains(m_trustedProxies, client) ? std::string() : limitKey(client);
        bool perAddress = false;
        if (!admit(key, &perAddress)) {
            m_metrics.countConnectionRefusal(perAddress);
            // Over TLS a plain-text 503 would be unreadable before a handshake, so the connection
            // is just closed.
            if (!m_tls)
                refuseAtOnce(socket);
            continue;
        }
        socket.set_option(tcp::no_delay(true), pec);
        // Everything is passed as a parameter because parameters are moved into the coroutine's
        // frame. Captures would live in this lambda object, which is gone after the current turn
        // of the loop.
        auto serveOne = [](HttpTransport *t, Loop *loop, tcp::socket socket, tcp::endpoint peer,
                            std::string key) -> asio::awaitable<void> {
            // Declared before the connection and so destroyed after it: the place is freed once
            // the connection no longer exists.
            Admission admission { [t, key] { t->release(key); } };
            if (t->m_tls) {
                Connection<beast::ssl_stream<beast::tcp_stream>> c(*t, *loop,
                    beast::ssl_stream<beast::tcp_stream>(
                        beast::tcp_stream(std::move(socket)), *t->m_tls),
                    peer);
                co_await c.run();
            } else {
                Connection<beast::tcp_stream> c(
                    *t, *loop, beast::tcp_stream(std::move(socket)), peer);
                co_await c.run();
            }
        };
        asio::co_spawn(
            target.context, serveOne(this, &target, std::move(socket), peer, key), asio::detached);
    }
}

void HttpTransport::run()
{
    asio::co_spawn(m_loops.front()->context, acceptLoop(), asio::detached);
    for (std::size_t i = 1; i < m_loops.size(); ++i) {
        Loop &loop = *m_loops[i];
        loop.thread = std::thread([&loop] { loop.context.run(); });
    }
    // Returns once stopSequence() has dropped the guard and the remaining work is done, or has
    // stopped the context. The other threads are joined after that.
    m_loops.front()->context.run();
    for (std::size_t i = 1; i < m_loops.size(); ++i)
        m_loops[i]->thread.join();
}

void HttpTransport::stop()
{
    // The exchange lets the first caller through and turns later calls into no-ops. The sequence
    // is spawned on the first loop because the acceptor lives there and must not be closed from
    // another thread.
    if (m_stopping.exchange(true))
        return;
    asio::co_spawn(m_loops.front()->context, stopSequence(), asio::detached);
}

asio::awaitable<void> HttpTransport::stopSequence()
{
    beast::error_code ec;
    m_acceptor->close(ec);
    // Posts to each loop so that its connection set is touched on its own thread. The set is
    // copied first, so the walk stays valid if `what` causes a connection to leave it.
    const auto each = [this](auto what) {
        for (auto &loop : m_loops) {
            asio::post(loop->context, [l = loop.get(), what] {
                const std::vector<ConnectionBase *> all(
                    l->connections.begin(), l->connections.end());
                for (ConnectionBase *c : all)
                    what(c);
            });
        }
    };
    each([](ConnectionBase *c) { c->closeIfIdle(); });
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Checks every 20 ms and returns early once no connection is open.
    const auto waitFor = [&](std::chrono::steady_clock::duration limit) -> asio::awaitable<void> {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_open.load() > 0 && std::chrono::steady_clock::now() < deadline) {
            timer.expires_after(20ms);
            co_await timer.async_wait(tuple);
        }
    };
    co_await waitFor(std::chrono::seconds(m_config.shutdownGrace));
    if (m_open.load() > 0) {
        each([](ConnectionBase *c) { c->forceClose(); });
        co_await waitFor(2s);
    }
    // Without their guards the loops return when they run out of work. This comes after the waits,
    // since the closing posted above still needs running loops.
    for (auto &loop : m_loops)
        loop->guard.reset();
    // Connections that outlasted even the forced close would keep run() from returning, so the
    // contexts are stopped with work pending.
    if (m_open.load() > 0) {
        for (auto &loop : m_loops)
            loop->context.stop();
    }
}

// Each call judges the pings of earlier calls, then sends a new one. The first call finds 0 and 0
// and reports true; if that ping is still unanswered at the second, 0 is less than 1 and the
// result is false. Calls need enough time between them for a healthy loop to answer. There is no
// early exit, so every loop is pinged each time.
bool HttpTransport::loopsAlive()
{
    bool alive = true;
    for (auto &loop : m_loops) {
        if (loop->pongs.load() < loop->pings.load())
            alive = false;
        loop->pings.fetch_add(1);
        asio::post(loop->context, [l = loop.get()] { l->pongs.fetch_add(1); });
    }
    return alive;
}
