/*
 * Takes over each accepted socket: sets its time-outs, does the TLS handshake when there is a
 * context, then hands one request after another to cpp-httplib over a ConnectionStream and closes
 * the socket. The stream stands between the library and the socket; it is flushed before a
 * blocking read and after each answer, because a client waiting for an unsent answer would never
 * send more. Two thread-local variables join a handler to the connection its thread serves: one
 * offers the stream as the raw request body, the other asks for a close after the answer. Both
 * depend on the handler running on the thread that runs the loop.
 */
#include "http/connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <vector>

namespace {

// Set by a handler and read by the loop once process_request returns. Being per thread, it cannot
// close a connection that another thread serves.
thread_local bool t_closeAfterAnswer = false;
thread_local RawBody *t_body = nullptr;

// Also sets where read() bypasses the buffer: requests for half of it, 128 KiB, or more go
// straight into the caller's memory.
constexpr std::size_t inputBufferSize = 256 * 1024;
constexpr std::size_t outputBufferSize = 64 * 1024;
constexpr int spliceChunk = 1024 * 1024;
// A connection closed with an unread body is drained this long and this much at most, so the
// client can read the answer instead of losing it to a reset.
constexpr auto lingerTime = std::chrono::seconds(2);
constexpr std::size_t lingerBytes = 16 * 1024 * 1024;

// On failure ip and port stay as the caller left them, which for the stream is an empty string and
// -1.
void describePeer(int fd, bool local, std::string &ip, int &port)
{
    sockaddr_storage addr {};
    socklen_t length = sizeof addr;
    const int rc = local ? ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length)
                         : ::getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &length);
    if (rc != 0)
        return;
    // Zero-filled, so an address family other than the two below gives an empty ip.
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
        // IPv4 clients of a dual-stack socket appear as ::ffff:a.b.c.d; keep the plain form.
        const std::string mapped = text;
        // The prefix is seven characters long, hence substr(7). The dot test leaves an address
        // written purely in hexadecimal groups as it is.
        if (mapped.rfind("::ffff:", 0) == 0 && mapped.find('.') != std::string::npos) {
            ip = mapped.substr(7);
            return;
        }
    }
    ip = text;
}

/// One connection as cpp-httplib reads and writes it. Reads come from a large buffer;
/// writes are gathered and sent before the next read and after each answer. Single-byte
/// reads are the library reading a request's line and headers; their run is capped.
class ConnectionStream final : public httplib::Stream, public RawBody
{
public:
    // Borrows the socket and the SSL object; the loop closes and frees them after the stream is
    // gone. The stream owns only its pipe.
    ConnectionStream(int fd, SSL *ssl, int readTimeoutMs)
        : m_fd(fd)
        , m_ssl(ssl)
        , m_readTimeoutMs(readTimeoutMs)
        , m_in(inputBufferSize)
    {
        m_out.reserve(outputBufferSize);
        describePeer(fd, false, m_remoteIp, m_remotePort);
        describePeer(fd, true, m_localIp, m_localPort);
    }

    bool is_readable() const override
    {
        // Bytes OpenSSL has already decrypted no longer show on the socket, so a poll alone could
        // wait for data that is already here.
        if (m_begin < m_end || (m_ssl && SSL_pending(m_ssl) > 0))
            return true;
        pollfd p { m_fd, POLLIN, 0 };
        return ::poll(&p, 1, m_readTimeoutMs) > 0;
    }

    bool is_writable() const override { return !m_broken; }

    ssize_t read(char *ptr, std::size_t size) override
    {
        if (size == 0)
            return 0;
        // With a cap of 65536, that many single-byte reads in a row succeed and the next one
        // fails. A longer read ends the run, so body reads do not count towards it.
        if (size == 1) {
            if (++m_headRun > HttpServer::maxRequestHead) {
                m_headOverflow = true;
                return -1;
            }
        } else {
            m_headRun = 0;
        }
        if (m_begin == m_end) {
            if (!flush())
                return -1;
            // Large reads skip the buffer; small ones refill it.
            if (size >= m_in.size() / 2)
                return receive(ptr, size);
            // A result of 0 or -1 leaves m_begin equal to m_end, so the buffer still counts as
            // empty.
            const ssize_t n = receive(m_in.data(), m_in.size());
            if (n <= 0)
                return n;
            m_begin = 0;
            m_end = std::size_t(n);
        }
        // May return less than asked: with 100 bytes buffered, a request for 8192 gets 100 and the
        // caller reads again.
        const std::size_t n = std::min(size, m_end - m_begin);
        std::copy_n(m_in.data() + m_begin, n, ptr);
        m_begin += n;
        return ssize_t(n);
    }

    ssize_t write(const char *ptr, std::size_t size) override
    {
        if (m_broken)
            return -1;
        // Earlier bytes go first to keep the order. With 60 KiB waiting, a 10 KiB write sends the
        // 60 and keeps the 10; a block of 64 KiB or more then finds m_out empty and can go out
        // directly.
        if (m_out.size() + size > outputBufferSize && !flush())
            return -1;
        if (size >= outputBufferSize)
            return sendAll(ptr, size) ? ssize_t(size) : -1;
        m_out.insert(m_out.end(), ptr, ptr + size);
        return ssize_t(size);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        ip = m_remoteIp;
        port = m_remotePort;
    }

    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        ip = m_localIp;
        port = m_localPort;
    }

    socket_t socket() const override { return m_fd; }

    ~ConnectionStream()
    {
        if (m_pipe[0] >= 0) {
            ::close(m_pipe[0]);
            ::close(m_pipe[1]);
        }
    }

    long long moveToFile(int fd, std::size_t max) override
    {
        if (max == 0)
            return 0;
        if (!flush()) // a "100 Continue" may be waiting to go out
            return -1;
        // The request's head is over once its body is being moved.
        m_headRun = 0;
        // These bytes came off the socket before anything still in it, so they must reach the file
        // first. The result can be far below max, so a caller has to repeat the call until it has
        // the whole body.
        if (m_begin < m_end) {
            const std::size_t n = std::min(max, m_end - m_begin);
            if (!writeFile(fd, m_in.data() + m_begin, n))
                return -1;
            m_begin += n;
            return (long long)n;
        }
        // Encrypted data has to be decrypted in memory, so it cannot be spliced. The input buffer
        // is empty at this point and serves as scratch space; m_begin and m_end stay untouched.
        if (m_ssl) {
            const ssize_t n = receive(m_in.data(), std::min(max, m_in.size()));
            if (n <= 0)
                return n;
            return writeFile(fd, m_in.data(), std::size_t(n)) ? n : -1;
        }
        // Splicing needs a pipe on one side, so the body goes from socket to pipe to file. The
        // pipe is made on first use and kept for the connection's later pieces.
        if (m_pipe[0] < 0) {
            if (::pipe2(m_pipe, O_CLOEXEC) != 0) {
                m_pipe[0] = m_pipe[1] = -1;
                return -1;
            }
            ::fcntl(m_pipe[1], F_SETPIPE_SZ, spliceChunk);
        }
        ssize_t in;
        do {
            in = ::splice(m_fd, nullptr, m_pipe[1], nullptr,
                std::min<std::size_t>(max, spliceChunk), SPLICE_F_MOVE | SPLICE_F_MORE);
        } while (in < 0 && errno == EINTR);
        if (in <= 0)
            return in;
        // The pipe must be empty again before returning, or leftovers would be written ahead of
        // the next piece. If 300 KiB came in and the file took 200, the loop goes round for the
        // other 100.
        for (ssize_t left = in; left > 0;) {
            const ssize_t out = ::splice(
                m_pipe[0], nullptr, fd, nullptr, std::size_t(left), SPLICE_F_MOVE | SPLICE_F_MORE);
            if (out < 0 && errno == EINTR)
                continue;
            if (out <= 0)
                return -1; // the answer closes the connection: bytes are stuck in the pipe
            left -= out;
        }
        return in;
    }

    // The buffer is emptied even when sending fails; m_broken is set by then and makes later
    // writes return -1.
    bool flush()
    {
        if (m_out.empty())
            return !m_broken;
        const bool ok = sendAll(m_out.data(), m_out.size());
        m_out.clear();
        return ok;
    }

    /// The client sent a request head beyond the cap: no answer of ours is worth waiting for.
    bool headOverflow() const { return m_headOverflow; }
    bool hasBufferedInput() const { return m_begin < m_end || (m_ssl && SSL_pending(m_ssl) > 0); }
    // Without this reset, the heads of several requests without bodies on one connection would add
    // up towards the cap.
    void beginRequest() { m_headRun = 0; }

private:
    /// One receive; the socket's own time-out (SO_RCVTIMEO) ends a wait for a silent peer.
    ssize_t receive(char *into, std::size_t capacity)
    {
        for (;;) {
            ssize_t n;
            if (m_ssl) {
                n = SSL_read(m_ssl, into, int(std::min<std::size_t>(capacity, 1 << 30)));
                // An orderly TLS close is reported as 0, as recv does for a closed peer;
                // everything else becomes -1.
                if (n <= 0)
                    return SSL_get_error(m_ssl, int(n)) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
                return n;
            }
            n = ::recv(m_fd, into, capacity, 0);
            if (n < 0 && errno == EINTR)
                continue;
            return n;
        }
    }

    static bool writeFile(int fd, const char *data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= std::size_t(n);
        }
        return true;
    }

    // Loops over partial sends. The first failure sets m_broken for good, as the client may have
    // received only part of the data and nothing sensible can follow it.
    bool sendAll(const char *data, std::size_t size)
    {
        while (size > 0 && !m_broken) {
            ssize_t n;
            if (m_ssl) {
                n = SSL_write(m_ssl, data, int(std::min<std::size_t>(size, 1 << 30)));
            } else {
                // MSG_NOSIGNAL covers plain sends only. SSL_write has no such flag and relies on
                // SIGPIPE being ignored for the whole process, as main does.
                n = ::send(m_fd, data, size, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
            }
            if (n <= 0) {
                m_broken = true;
                break;
            }
            data += n;
            size -= std::size_t(n);
        }
        return !m_broken;
    }

    int m_fd;
    SSL *m_ssl;
    int m_readTimeoutMs;
    std::vector<char> m_in;
    // The unread input is m_in from m_begin up to m_end; equal values mean there is none.
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    std::vector<char> m_out;
    std::size_t m_headRun = 0;
    bool m_headOverflow = false;
    bool m_broken = false;
    std::string m_remoteIp, m_localIp;
    int m_remotePort = -1, m_localPort = -1;
    // -1 marks a pipe not yet made, which the destructor also relies on.
    int m_pipe[2] = { -1, -1 };
};

void setTimeout(int fd, int option, time_t seconds, time_t micros)
{
    timeval tv {};
    tv.tv_sec = seconds;
    tv.tv_usec = suseconds_t(micros);
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

/// Stops sending, then reads and drops what the client still sends for a short while.
void lingeringClose(int fd)
{
    ::shutdown(fd, SHUT_WR);
    // Each poll gets only the time left until this fixed moment, so a client that trickles bytes
    // cannot prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + lingerTime;
    char sink[64 * 1024];
    std::size_t drained = 0;
    while (drained < lingerBytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p { fd, POLLIN, 0 };
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
            break;
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n <= 0)
            break;
        drained += std::size_t(n);
    }
}

} // namespace

// The checks stop at the first that fails: chain, then key, then whether the two match.
std::unique_ptr<TlsContext> TlsContext::load(
    const std::string &certFile, const std::string &keyFile, std::string *error)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        *error = "cannot create a TLS context";
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_check_private_key(ctx) != 1) {
        char reason[256] = {};
        ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
        // OpenSSL's error queue belongs to the thread; entries left in it could mislead a later
        // SSL_get_error.
        ERR_clear_error();
        *error = "cannot load the TLS certificate " + certFile + " or its key " + keyFile + " ("
            + reason + ")";
        SSL_CTX_free(ctx);
        return nullptr;
    }
    // The new object takes over ctx and frees it. The constructor is private, so make_unique
    // cannot be used.
    return std::unique_ptr<TlsContext>(new TlsContext(ctx));
}

TlsContext::~TlsContext()
{
    SSL_CTX_free(static_cast<SSL_CTX *>(m_ctx));
}

HttpServer::HttpServer(std::unique_ptr<TlsContext> tls)
    : m_tls(std::move(tls))
{
}

HttpServer::~HttpServer() = default;

void HttpServer::widenListenQueue(int backlog)
{
    // Binding listened with the library's small queue; listening again only resizes it.
    const socket_t sock = svr_sock_;
    // Does nothing before the server is bound.
    if (sock != INVALID_SOCKET)
        ::listen(sock, backlog);
}

RawBody *RawBody::current()
{
    return t_body;
}

void HttpServer::closeConnectionAfterAnswer()
{
    t_closeAfterAnswer = true;
}

// Owns the socket: every path out of here closes it exactly once.
bool HttpServer::process_and_close_socket(socket_t sock)
{
    int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // Set before SSL_accept, so a client that goes silent during the handshake is dropped as well.
    setTimeout(sock, SO_RCVTIMEO, read_timeout_sec_, read_timeout_usec_);
    setTimeout(sock, SO_SNDTIMEO, write_timeout_sec_, write_timeout_usec_);
    // For example, 5 s and 500000 µs give 5500 ms.
    const int readTimeoutMs = int(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);

    SSL *ssl = nullptr;
    if (m_tls) {
        ssl = SSL_new(static_cast<SSL_CTX *>(m_tls->native()));
        if (!ssl || SSL_set_fd(ssl, sock) != 1 || SSL_accept(ssl) != 1) {
            ERR_clear_error();
            // SSL_free accepts null, so a failed SSL_new needs no case of its own.
            SSL_free(ssl);
            ::close(sock);
            return false;
        }
    }

    bool ok = true;
    bool linger = false;
    {
        // The inner scope ends the stream and clears t_body before the SSL object they reach is
        // freed.
        ConnectionStream stream(sock, ssl, readTimeoutMs);
        t_body = &stream;
        const auto idleLimit = std::chrono::seconds(keep_alive_timeout_sec_);
        for (std::size_t served = 0; served < keep_alive_max_count_; ++served) {
            // Wait for the next request in short slices, so a stopping server is noticed.
            const auto idleSince = std::chrono::steady_clock::now();
            // The next request may have arrived together with the previous one; polling the socket
            // would not show it.
            bool ready = stream.hasBufferedInput();
            while (!ready && is_running()
                && std::chrono::steady_clock::now() - idleSince < idleLimit) {
                pollfd p { sock, POLLIN, 0 };
                ready = ::poll(&p, 1, 200) > 0;
            }
            if (!ready)
                break;
            stream.beginRequest();
            t_closeAfterAnswer = false;
            bool closed = false;
            // The library must know in advance, so that its answer can announce the close.
            const bool lastRequest = served + 1 == keep_alive_max_count_ || !is_running();
            ok = process_request(stream, lastRequest, closed, [ssl](httplib::Request &req) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
                req.ssl = ssl;
#else
                (void)req;
                (void)ssl;
#endif
            });
            // Flush stands first so that it runs even when ok is false; an error answer still has
            // to go out.
            ok = stream.flush() && ok;
            const bool mustClose = t_closeAfterAnswer || stream.headOverflow();
            // Only a close asked for by a handler leaves an answer the client should get to read.
            linger = mustClose && !stream.headOverflow();
            t_closeAfterAnswer = false;
            if (!ok || closed || mustClose)
                break;
        }
        t_body = nullptr;
    }
    if (ssl) {
        // Sends the TLS closing notice while the socket can still send. Anything lingeringClose
        // reads afterwards is raw encrypted data, which it drops.
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    if (linger)
        lingeringClose(sock);
    else
        ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}
