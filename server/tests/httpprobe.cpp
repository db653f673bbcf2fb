#include "httpprobe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const char *data, qint64 length)
{
    while (length > 0) {
        const ssize_t n = ::send(fd, data, size_t(length), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

/// True once the bytes hold a whole response with a Content-Length body.
bool responseComplete(const QByteArray &bytes)
{
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    if (bytes.startsWith("HTTP/1.1 1")) // an interim answer has no body
        return true;
    const QByteArray head = bytes.left(end).toLower();
    const qsizetype at = head.indexOf("\r\ncontent-length:");
    if (at < 0)
        return false;
    const qsizetype lineEnd = head.indexOf("\r\n", at + 2);
    const qint64 length
        = head.mid(at + 18, lineEnd < 0 ? -1 : lineEnd - at - 18).trimmed().toLongLong();
    return bytes.size() - end - 4 >= length;
}

} // namespace

namespace {

QByteArray exchange(int port, const QByteArray &request, int quietMs, bool firstResponseOnly)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return {};
    sendAll(fd, request.constData(), request.size());
    QByteArray out;
    for (;;) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, quietMs) <= 0)
            break;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        out.append(buffer, n);
        if (firstResponseOnly && responseComplete(out))
            break;
    }
    ::close(fd);
    return out;
}

} // namespace

QByteArray rawExchange(int port, const QByteArray &request, int quietMs)
{
    return exchange(port, request, quietMs, true);
}

QByteArray rawExchangeAll(int port, const QByteArray &request, int quietMs)
{
    return exchange(port, request, quietMs, false);
}

QByteArray sendTruncatedUpload(int port, const QByteArray &head, qint64 sent)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return {};
    sendAll(fd, head.constData(), head.size());
    const QByteArray body(int(sent), 'z');
    sendAll(fd, body.constData(), body.size());
    // Only the sending side closes: the server sees the end of the body, and its answer, which
    // it writes once the request is handled, tells the caller the upload is over.
    ::shutdown(fd, SHUT_WR);
    QByteArray out;
    for (;;) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 10000) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    ::close(fd);
    return out;
}

qint64 sendUntilRefused(int port, const QByteArray &prefix, char filler, qint64 total)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return 0;
    qint64 sent = 0;
    if (sendAll(fd, prefix.constData(), prefix.size()))
        sent = prefix.size();
    const QByteArray block(64 * 1024, filler);
    while (sent < total && sent >= prefix.size()) {
        const ssize_t n = ::send(fd, block.constData(), size_t(block.size()), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    ::close(fd);
    return sent;
}

int rawStatus(const QByteArray &response)
{
    // "HTTP/1.1 404 Not Found"
    if (!response.startsWith("HTTP/1."))
        return -1;
    return response.mid(9, 3).toInt();
}

QByteArray rawBody(const QByteArray &response)
{
    const qsizetype end = response.indexOf("\r\n\r\n");
    if (end < 0)
        return {};
    const QByteArray head = response.left(end).toLower();
    const qsizetype at = head.indexOf("\r\ncontent-length:");
    if (at < 0)
        return response.mid(end + 4);
    const qsizetype lineEnd = head.indexOf("\r\n", at + 2);
    const qint64 length
        = head.mid(at + 18, lineEnd < 0 ? -1 : lineEnd - at - 18).trimmed().toLongLong();
    return response.mid(end + 4, length);
}
