#include "rawconnection.h"

#include "apiclient.h"
#include "httpprobe.h"

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

RawConnection::RawConnection(int port, const char *source)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (source) {
        sockaddr_in local {};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
    }
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
RawConnection::~RawConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
bool RawConnection::send(const QByteArray &bytes)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t n
            = ::send(m_fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}
bool RawConnection::continued(int ms)
{
    QByteArray out;
    while (!out.contains("\r\n\r\n")) {
        pollfd p { m_fd, POLLIN, 0 };
        if (::poll(&p, 1, ms) <= 0)
            return false;
        char c;
        if (::recv(m_fd, &c, 1, 0) != 1)
            return false;
        out += c;
    }
    return out.startsWith("HTTP/1.1 100 ");
}
QByteArray RawConnection::receive(int quietMs)
{
    QByteArray out;
    for (;;) {
        pollfd p { m_fd, POLLIN, 0 };
        if (::poll(&p, 1, quietMs) <= 0)
            break;
        char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        out.append(buffer, n);
        if (rawStatus(out) >= 200 && out.contains("\r\n\r\n")
            && rawBody(out).size() >= replyFromRaw(out).body.size()
            && out.size() >= out.indexOf("\r\n\r\n") + 4 + rawBody(out).size()
            && !rawBody(out).isEmpty())
            break;
    }
    return out;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// A metric's value from the text /metrics answers, or -1.
double metric(const QByteArray &text, const QByteArray &name)
{
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(name + ' '))
            return line.mid(name.size() + 1).toDouble();
    }
    return -1;
}
