/*
 * Takes one accepted socket through its whole life: handshake, a loop of request heads, an answer
 * for each served request, and an orderly close. run() reads a head and passes it to serve(),
 * which picks the framing and limits by route and calls the handler, and send() writes what comes
 * back. An upload's handler pulls the body itself through the BodyReader side of the same object,
 * so acceptBody() and read() run while serve() waits for the handler. The m_unreadBody flag ties
 * these together: it decides whether the connection may be reused and whether finish() drains
 * input. The state has no locks and relies on the loop's single thread.
 */
#pragma once

// The connection coroutine of HttpTransport, for plain TCP and for TLS streams. Included by
// transport.cpp only.

#include "http/requestrules.h"
#include "http/transport.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <iostream>
#include <optional>
#include <unordered_set>

namespace connection_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using namespace requestrules;

// Makes an awaited operation return its error code as the first tuple element instead of throwing,
// so each call site below decides for itself what an error means.
inline constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
inline constexpr std::size_t readChunk = 16 * 1024;
inline constexpr std::size_t fileChunk = 256 * 1024;
// A connection closed with an unread body is drained this long and this much at most, so
// the client can read the answer instead of losing it to a reset.
inline constexpr auto lingerTime = 2s;
inline constexpr std::size_t lingerBytes = 16 * 1024 * 1024;

// Builds a JSON error answer. It closes the connection by default because a refusal usually leaves
// body bytes unread; callers that know the body is gone pass m_unreadBody instead, so the
// connection can be kept. The no-store header keeps caches from repeating a passing error.
inline Response failure(unsigned status, const std::string &error, bool close = true)
{
    Response r;
    r.status = status;
    r.text = errorBody(error);
    r.close = close;
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

} // namespace connection_detail

struct HttpTransport::Loop {
    boost::asio::io_context context { 1 };
    // While set, it keeps the context's run() from returning when no connection is open; resetting
    // it lets run() end once the remaining work is done.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
    /// Touched on this loop's thread only.
    std::unordered_set<ConnectionBase *> connections;
    std::thread thread;
    std::atomic<std::uint64_t> pings { 0 };
    std::atomic<std::uint64_t> pongs { 0 };
};

// The non-template face of Connection, so one set in Loop can hold plain and TLS connections alike
// and close them without knowing the stream type.
class HttpTransport::ConnectionBase
{
public:
    virtual ~ConnectionBase() = default;
    /// Closes the connection when it waits for a next request.
    virtual void closeIfIdle() = 0;
    virtual void forceClose() = 0;
};

namespace connection_detail {

// One client connection over either stream type. It is also the BodyReader handed to the route
// handler, so a handler may use the reader only until its coroutine returns.
template <typename Stream>
class Connection final : public HttpTransport::ConnectionBase, public BodyReader
{
public:
    // Any stream other than the bare beast::tcp_stream counts as TLS; the `if constexpr` branches
    // on it keep handshake and shutdown calls out of the plain instantiation.
    static constexpr bool tls = !std::is_same_v<Stream, beast::tcp_stream>;

    // The transport and the loop are held by reference and must outlive the connection. The
    // buffer's limit is maxHead plus one readChunk, so preparing a readChunk in the empty buffer
    // fits whatever maxHead is.
    Connection(
        HttpTransport &transport, HttpTransport::Loop &loop, Stream stream, tcp::endpoint peer)
        : m_t(transport)
        , m_config(transport.m_config)
        , m_loop(loop)
        , m_stream(std::move(stream))
        , m_peer(peer)
        , m_buffer(std::size_t(m_config.maxHead) + readChunk)
        , m_rate(m_config.minUploadRate, m_config.uploadRateWindow)
    {
        // The loop's set holds a raw pointer, which the destructor takes out again. Both must
        // therefore run on the loop's thread, and the object must not move in between.
        m_loop.connections.insert(this);
    }
    ~Connection() override { m_loop.connections.erase(this); }

    // Serves requests one after another until an error, a refusal to keep the connection, a forced
    // close or the transport's stop. Breaking out of the loop leads to finish(); only a failed TLS
    // handshake returns without it.
    asio::awaitable<void> run()
    {
        if constexpr (tls) {
            tcp().expires_after(std::chrono::seconds(m_config.tlsHandshakeTimeout));
            auto [ec] = co_await m_stream.async_handshake(asio::ssl::stream_base::server, tuple);
            if (ec)
                co_return;
        }
        bool first = true;
        bool linger = false;
        while (!m_t.stopping() && !m_closed) {
            // Bytes left over from the last read may already hold a pipelined request. Waiting for
            // the socket then could stall until the timeout, so the wait is skipped.
            if (m_buffer.size() == 0) {
                // Set only around the wait for a request's first bytes. closeIfIdle() therefore
                // cannot cut off a request that has begun to arrive or is being answered.
                m_idle = true;
                tcp().expires_after(
                    std::chrono::seconds(first ? m_config.headTimeout : m_config.keepAliveTimeout));
                auto [ec, n]
                    = co_await m_stream.async_read_some(m_buffer.prepare(readChunk), tuple);
                m_idle = false;
                if (ec)
                    break;
                m_buffer.commit(n);
            }
            first = false;
            const auto started = std::chrono::steady_clock::now();
            http::request_parser<http::empty_body> parser;
            // The parser takes a 32-bit limit, so a larger configured value is capped at 1 GiB
            // rather than wrapped to a small number.
            parser.header_limit(std::uint32_t(std::min<std::uint64_t>(m_config.maxHead, 1u << 30)));
            // Beast's default body limit would reject a large stated length while still parsing
            // the head. serve() applies the limits that fit the route instead.
            parser.body_limit(boost::none);
            // Replaces the idle timeout: from here the rest of the head must arrive within
            // headTimeout, even on a kept-alive connection.
            tcp().expires_after(std::chrono::seconds(m_config.headTimeout));
            auto [ec, headBytes]
                = co_await http::async_read_header(m_stream, m_buffer, parser, tuple);
            (void)headBytes;
            if (ec) {
                if (ec == http::error::header_limit || ec == http::error::buffer_overflow
                    || ec == beast::error::timeout || ec == http::error::end_of_stream
                    || ec == asio::error::eof || ec == asio::error::operation_aborted
                    || ec == asio::error::connection_reset)
                    break; // nothing worth answering: the client is gone or hostile
                Response bad = failure(400, "请求格式错误");
                // There is no usable head, so null is passed and no range is looked up; keepAlive
                // is false because the start of a next request cannot be found after a parse
                // error.
                co_await send(bad, nullptr, false, Route::Unknown, started);
                break;
            }
            const bool keep = co_await serve(parser, started);
            if (!keep) {
                // Draining is needed only when the client may still be sending a body; otherwise
                // the close can follow the answer directly.
                linger = m_unreadBody;
                break;
            }
        }
        co_await finish(linger);
    }

    void closeIfIdle() override
    {
        if (m_idle)
            forceClose();
    }
    // Does not destroy the object. Closing the socket makes the pending operation fail, and run()
    // then unwinds by itself; m_closed stops its loop and makes finish() skip the TLS shutdown and
    // the drain.
    void forceClose() override
    {
        m_closed = true;
        beast::error_code ec;
        tcp().socket().shutdown(tcp::socket::shutdown_both, ec);
        tcp().socket().close(ec);
    }

    // BodyReader: the upload's body.
    asio::awaitable<std::size_t> read(asio::mutable_buffer into) override
    {
        // An empty buffer must return early: in the chunked loop it could never receive a byte.
        if (into.size() == 0)
            co_return 0;
        std::size_t got = 0;
        if (m_chunked) {
            auto &p = *m_chunked;
            // One read may consume only chunk framing and yield no data. Returning 0 then would
            // look like the end of the body, so the loop goes on until there are bytes or the
            // parser is done.
            while (got == 0 && !p.is_done()) {
                p.get().body().data = into.data();
                p.get().body().size = into.size();
                p.get().body().more = true;
                tcp().expires_after(std::chrono::seconds(m_config.uploadRateWindow));
                auto [ec, n] = co_await http::async_read_some(m_stream, m_buffer, p, tuple);
                (void)n;
                // The parser lowers `size` to the room still free. With a 65536-byte buffer and
                // 60000 left, 5536 bytes were read.
                got = into.size() - p.get().body().size;
                // need_buffer only says that the caller's buffer is full, which is a normal result
                // here.
                if (ec == http::error::need_buffer)
                    ec = {};
                if (ec)
                    throw bodyError(ec);
            }
            if (p.is_done())
                m_unreadBody = false;
        } else {
            if (m_remaining == 0)
                co_return 0;
            // Never asks for more than the body still holds, so bytes of a following request stay
            // out of the upload. With 100 bytes remaining and a 64 KiB buffer, at most 100 are
            // taken.
            const std::size_t want = std::size_t(std::min<std::uint64_t>(into.size(), m_remaining));
            // The read of the head may have brought the start of the body with it; those bytes
            // come first and must be used up before the socket is read directly.
            if (m_buffer.size() > 0) {
                got = asio::buffer_copy(asio::buffer(into.data(), want), m_buffer.data());
                m_buffer.consume(got);
            } else {
                tcp().expires_after(std::chrono::seconds(m_config.uploadRateWindow));
                auto [ec, n]
                    = co_await m_stream.async_read_some(asio::buffer(into.data(), want), tuple);
                if (ec)
                    throw bodyError(ec);
                got = n;
            }
            m_remaining -= got;
            if (m_remaining == 0)
                m_unreadBody = false;
        }
        m_bodyRead += got;
        // Checked against the total since the body began, not this read alone. It complements the
        // socket timeout, which a client sending a few bytes at a time would not trip.
        if (!m_rate.keepsUp(m_bodyRead))
            throw BodyError { BodyError::TooSlow };
        co_return got;
    }

    asio::awaitable<void> acceptBody() override
    {
        // Cleared before the write so that the interim answer goes out at most once per request,
        // however often this is called.
        if (m_continueDue) {
            m_continueDue = false;
            static const char interim[] = "HTTP/1.1 100 Continue\r\n\r\n";
            tcp().expires_after(std::chrono::seconds(m_config.sendTimeout));
            auto [ec, n] = co_await asio::async_write(
                m_stream, asio::buffer(interim, sizeof interim - 1), tuple);
            (void)n;
            if (ec)
                throw BodyError { BodyError::Closed };
        }
        m_rate.start();
    }

    bool complete() const override { return !m_unreadBody; }

private:
    beast::tcp_stream &tcp() { return beast::get_lowest_layer(m_stream); }

    // Sorts stream errors into the kinds serve() answers. The body limit is tested before the
    // category check because it belongs to the same HTTP category and would otherwise count as
    // malformed. An early end of the stream is in that category too, but means the client left.
    BodyError bodyError(const beast::error_code &ec) const
    {
        if (ec == beast::error::timeout)
            return BodyError { BodyError::TooSlow };
        if (ec == http::error::body_limit)
            return BodyError { BodyError::TooLarge };
        if (ec.category() == http::make_error_code(http::error::end_of_stream).category()
            && ec != http::error::end_of_stream && ec != http::error::partial_message)
            return BodyError { BodyError::Malformed };
        return BodyError { BodyError::Closed };
    }

    /// Reads the small body of a JSON path; false (and `refusal` set) when it is refused.
    asio::awaitable<bool> readSmallBody(
        const http::request_header<> &head, std::uint64_t length, Request &request)
    {
        if (hasExpectContinue(head))
            co_await acceptBody();
        request.body.resize(std::size_t(length));
        // Copies the smaller of the two sizes. For a 300-byte body with 120 bytes buffered, `at`
        // becomes 120 and 180 are read from the socket; surplus buffered bytes stay for the next
        // request.
        std::size_t at = asio::buffer_copy(asio::buffer(request.body), m_buffer.data());
        m_buffer.consume(at);
        tcp().expires_after(std::chrono::seconds(m_config.bodyTimeout));
        if (at < length) {
            auto [ec, n] = co_await asio::async_read(
                m_stream, asio::buffer(request.body.data() + at, request.body.size() - at), tuple);
            if (ec)
                co_return false;
            at += n;
        }
        co_return true;
    }

    /// One request after its head; true when the connection may serve another.
    asio::awaitable<bool> serve(http::request_parser<http::empty_body> &parser,
        std::chrono::steady_clock::time_point started)
    {
        // For a chunked upload this reference goes stale once the parser is moved below. Code
        // after that point must use request.head, which is set anew.
        const http::request_header<> &head = parser.get();
        Request request;
        request.head = &head;
        const std::string_view target(head.target().data(), head.target().size());
        // Cuts the query off: "/a?b=1" gives "/a". Without a '?' the whole target is kept.
        request.path = std::string(target.substr(0, target.find('?')));
        request.route = m_t.m_handler.route(head.method(), request.path);
        request.client = m_t.clientOf(m_peer.address(), head);
        // Written out only for the paths that log or limit by it.
        if (request.route != Route::Devices && request.route != Route::Uploads
            && request.route != Route::Feed && request.route != Route::Picture) {
            request.clientText = request.client.to_string();
            request.clientKey = limitKey(request.client);
        }

        // The framing is copied out now, since the parser may be moved from before keepAlive is
        // needed at the end.
        const bool chunked = parser.chunked();
        const auto length = parser.content_length();
        const bool keepAlive = parser.keep_alive();
        request.chunked = chunked;
        if (length)
            request.length = *length;
        Response response;
        // Assume the body is unread until a reader reports its end; each early exit then closes
        // the connection by default.
        m_unreadBody = chunked || (length && *length > 0);
        m_continueDue = hasExpectContinue(head);
        try {
            if (request.route == Route::Upload) {
                if (chunked) {
                    // The head moves with the parser into the body's parser.
                    m_chunked.emplace(std::move(parser));
                    m_chunked->body_limit(m_config.maxUpload);
                    request.head = &m_chunked->get();
                } else {
                    m_remaining = length.value_or(0);
                }
                m_bodyRead = 0;
                m_rate.start();
                response = co_await m_t.m_handler.handle(request, *this);
            } else if (!identityOnly(head, http::field::content_encoding)) {
                // Keeps the connection when there was no body to skip, unlike the refusals below
                // that always close.
                response = failure(415, "不支持的内容编码", m_unreadBody);
            } else if (head.find(http::field::transfer_encoding) != head.end()) {
                // Chunked or any other framing: the JSON paths take a stated length only.
                response = failure(411, "请求需要 Content-Length");
            } else if (length && *length > m_config.maxJsonBody) {
                response = failure(413, "请求内容过大");
            } else if (!length && needsBody(request.route)) {
                response = failure(411, "请求需要 Content-Length");
            } else {
                if (length && *length > 0) {
                    if (!co_await readSmallBody(head, *length, request))
                        co_return false;
                    m_unreadBody = false;
                }
                response = co_await m_t.m_handler.handle(request, *this);
            }
        } catch (const PoolBusy &) {
            response = failure(503, "服务器繁忙，请稍后再试", m_unreadBody);
            response.headers.emplace_back("Retry-After", "1");
        } catch (const BodyError &e) {
            // Nobody is left to read an answer, so nothing is sent.
            if (e.kind == BodyError::Closed)
                co_return false;
            response = e.kind == BodyError::TooSlow ? failure(408, "上传速度过慢，已中断")
                : e.kind == BodyError::TooLarge     ? failure(413, "请求内容过大")
                                                    : failure(400, "请求格式错误");
        } catch (const std::exception &e) {
            std::cerr << "wrenlet-server: " << request.head->method_string() << " " << request.path
                      << " failed: " << e.what() << std::endl;
            response = failure(500, "服务器内部错误，请稍后再试");
        }
        // Leftover body bytes would be parsed as the next request's head, so the connection cannot
        // be reused, whatever the handler chose.
        if (m_unreadBody)
            response.close = true;
        const bool sent = co_await send(response, request.head, keepAlive, request.route, started);
        // Must follow send(), as request.head may point into this parser. It must also be gone
        // before the next request, because read() takes the chunked path whenever it is set.
        m_chunked.reset();
        co_return sent && !response.close && keepAlive && !m_t.stopping();
    }

    static bool needsBody(Route route)
    {
        return route == Route::Register || route == Route::Login || route == Route::Bind
            || route == Route::Revoke;
    }

    /// Sends the answer; false when the client did not take it.
    asio::awaitable<bool> send(Response &response, const http::request_header<> *head,
        bool keepAlive, Route route, std::chrono::steady_clock::time_point started)
    {
        const bool close = response.close || !keepAlive || m_t.stopping();
        std::uint64_t size = response.file ? response.file->size() : response.text.size();
        RangeAsked range;
        // Only a plain 200 can become partial; an error answer ignores the Range header.
        if (response.allowRange && response.status == 200 && head) {
            const auto it = head->find(http::field::range);
            if (it != head->end())
                range = parseRange(std::string_view(it->value().data(), it->value().size()), size);
        }
        unsigned status = response.status;
        std::uint64_t first = 0, count = size;
        std::string contentRange;
        // The file is dropped so that the error text is sent in its place, while Content-Range
        // still reports the size of the original body.
        if (range.kind == RangeAsked::Unsatisfiable) {
            status = 416;
            contentRange = "bytes */" + std::to_string(size);
            response.file.reset();
            response.text = errorBody("请求的范围无效");
            response.contentType = "application/json; charset=utf-8";
            count = response.text.size();
        } else if (range.kind == RangeAsked::Part) {
            status = 206;
            contentRange = "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last)
                + "/" + std::to_string(size);
            first = range.first;
            // The last position is inclusive: 100 to 199 of 1000 bytes gives a count of 100 and
            // "bytes 100-199/1000".
            count = range.last - range.first + 1;
        }
        // The head is written by hand: it is short, and building a field container for it
        // cost more than the rest of a small answer.
        std::string headText;
        headText.reserve(256);
        headText += "HTTP/1.1 ";
        headText += std::to_string(status);
        headText += ' ';
        const auto reason = http::obsolete_reason(http::int_to_status(status));
        headText.append(reason.data(), reason.size());
        headText += "\r\nContent-Type: ";
        headText += response.contentType;
        for (const auto &[name, value] : response.headers) {
            headText += "\r\n";
            headText += name;
            headText += ": ";
            headText += value;
        }
        if (!contentRange.empty()) {
            headText += "\r\nContent-Range: ";
            headText += contentRange;
        }
        if (response.allowRange)
            headText += "\r\nAccept-Ranges: bytes";
        headText += "\r\nContent-Length: ";
        headText += std::to_string(count);
        headText += close ? "\r\nConnection: close\r\n\r\n" : "\r\n\r\n";

        tcp().expires_after(std::chrono::seconds(m_config.sendTimeout));
        bool ok = true;
        if (!response.file) {
            // Head and text go out in one gathered write, which spares a copy and a separate small
            // packet for the head.
            const std::array<asio::const_buffer, 2> parts { asio::buffer(headText),
                asio::buffer(response.text.data() + first, std::size_t(count)) };
            auto [wec, n] = co_await asio::async_write(m_stream, parts, tuple);
            (void)n;
            ok = !wec;
        } else {
            auto [hec, hn] = co_await asio::async_write(m_stream, asio::buffer(headText), tuple);
            (void)hn;
            ok = !hec;
            std::vector<char> chunk(std::size_t(std::min<std::uint64_t>(fileChunk, count)));
            std::uint64_t at = first, left = count;
            FileBody *file = response.file.get();
            while (ok && left > 0) {
                const std::size_t want = std::size_t(std::min<std::uint64_t>(chunk.size(), left));
                std::size_t got = 0;
                try {
                    // The lambda borrows `file` and `chunk`. Both live in this coroutine's frame
                    // or its caller's, which stay suspended until the read is done.
                    got = co_await m_t.m_storage.run(
                        [file, &chunk, at, want] { return file->read(at, chunk.data(), want); });
                } catch (const std::exception &) {
                    // The status line has already been sent, so a read error can no longer become
                    // an error answer; it ends the connection like a short file.
                    got = 0;
                }
                if (got == 0) {
                    ok = false; // the file shrank or failed: the stated length cannot be kept
                    break;
                }
                // Renewed for each piece, so sendTimeout limits one write of up to 256 KiB and not
                // the whole download.
                tcp().expires_after(std::chrono::seconds(m_config.sendTimeout));
                auto [ec, n]
                    = co_await asio::async_write(m_stream, asio::buffer(chunk.data(), got), tuple);
                (void)n;
                ok = !ec;
                at += got;
                left -= got;
                if (route == Route::Download)
                    m_t.m_metrics.addDownloadBytes(got);
            }
        }
        // Counts the status actually written, such as 206 or 416, rather than the one the route
        // returned.
        m_t.m_metrics.countRequest(route, status, std::chrono::steady_clock::now() - started);
        co_return ok;
    }

    /// Ends the connection; with `linger`, drains what the client still sends for a while
    /// first, so it reads the answer instead of a reset.
    asio::awaitable<void> finish(bool linger)
    {
        beast::error_code ec;
        if constexpr (tls) {
            if (!m_closed) {
                // Bounds the wait for the peer's part of the TLS closing exchange, which a
                // vanished client would not send.
                tcp().expires_after(1s);
                co_await m_stream.async_shutdown(tuple);
            }
        } else {
            if (linger && !m_closed) {
                // Closes only the sending side: the client sees the end of the answer while its
                // remaining bytes can still be read.
                tcp().socket().shutdown(tcp::socket::shutdown_send, ec);
                // Set once, before the loop, so it limits the whole drain and not each read.
                tcp().expires_after(lingerTime);
                std::size_t drained = 0;
                std::vector<char> sink(64 * 1024);
                while (drained < lingerBytes) {
                    auto [rec, n] = co_await tcp().async_read_some(asio::buffer(sink), tuple);
                    if (rec)
                        break;
                    drained += n;
                }
            }
        }
        // The error_code overloads do not throw, so this also works on a socket that forceClose()
        // has already closed.
        tcp().socket().shutdown(tcp::socket::shutdown_both, ec);
        tcp().socket().close(ec);
    }

    HttpTransport &m_t;
    const ServerConfig &m_config;
    HttpTransport::Loop &m_loop;
    Stream m_stream;
    tcp::endpoint m_peer;
    // Shared by the head parser and both body paths. What one leaves unread belongs to the next,
    // so it must not be cleared between requests.
    beast::flat_buffer m_buffer;
    RateGuard m_rate;
    std::optional<http::request_parser<http::buffer_body>> m_chunked;
    // Bytes of a length-framed upload not yet handed out; unused while m_chunked is set.
    std::uint64_t m_remaining = 0;
    std::uint64_t m_bodyRead = 0;
    bool m_unreadBody = false;
    bool m_continueDue = false;
    bool m_idle = false;
    bool m_closed = false;
};

} // namespace connection_detail
