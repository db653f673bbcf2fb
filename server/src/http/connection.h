#pragma once

#include <httplib.h>

#include <memory>
#include <string>

/// A certificate chain and its key, loaded once; every TLS connection starts from it.
class TlsContext
{
public:
    /// Nothing, with the reason in `error`, when the files do not load or do not match.
    static std::unique_ptr<TlsContext> load(
        const std::string &certFile, const std::string &keyFile, std::string *error);
    ~TlsContext();
    TlsContext(const TlsContext &) = delete;
    TlsContext &operator=(const TlsContext &) = delete;

    /// The native context (an SSL_CTX).
    void *native() const { return m_ctx; }

private:
    explicit TlsContext(void *ctx)
        : m_ctx(ctx)
    {
    }
    void *m_ctx;
};

/// The unread body of the request being handled, taken straight from its connection in
/// large pieces: what was read along with the request's head first, then the socket (spliced
/// into the file, without passing through the server's memory, on plain connections).
/// Only for bodies with a Content-Length; the library's content reader must then not be used
/// for the same request.
class RawBody
{
public:
    /// The body of the request this thread is handling, or null.
    static RawBody *current();
    /// Moves up to `max` bytes of the body to the file at its current offset: the number
    /// moved, 0 when the client closed, -1 on an error or a silent client.
    virtual long long moveToFile(int fd, std::size_t max) = 0;

protected:
    ~RawBody() = default;
};

/// cpp-httplib's server with our own handling of each accepted connection; parsing, routing
/// and answers stay the library's. The library's own connection loop reads a request line or
/// header of any length into memory, reads bodies in 4 KiB pieces with a poll before each,
/// and writes every answer in two pieces. Ours:
///  - caps the bytes of a request's line and headers, so a client cannot grow the server's
///    memory by sending a line that never ends;
///  - reads into a large buffer, and lets the upload path move its body into the file in
///    large pieces (RawBody), so a 1 GiB upload costs thousands of system calls instead of
///    half a million;
///  - sends each answer's head and small body in one write;
///  - closes a connection whose request body was left unread (an answer given early), after
///    letting the client see the answer;
///  - speaks TLS itself when given a context.
class HttpServer : public httplib::Server
{
public:
    explicit HttpServer(std::unique_ptr<TlsContext> tls = nullptr);
    ~HttpServer() override;

    bool usesTls() const { return bool(m_tls); }
    /// Raises the listening socket's queue of pending connections (call after binding).
    void widenListenQueue(int backlog);

    /// Called from a handler: the connection of the request being answered is closed after
    /// the answer, because the rest of the request's body was not read.
    static void closeConnectionAfterAnswer();

    /// Bytes a request's line and headers may take together.
    static constexpr std::size_t maxRequestHead = 64 * 1024;

private:
    bool process_and_close_socket(socket_t sock) override;

    std::unique_ptr<TlsContext> m_tls;
};
