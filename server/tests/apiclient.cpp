#include "apiclient.h"

#include "httpprobe.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace {

std::string bearer(const QString &token)
{
    return token.isEmpty() ? std::string() : "Bearer " + token.toStdString();
}

/// One connection, plain or TLS, with a deadline for every wait.
class Channel
{
public:
    Channel(int port, bool tls, const std::string &source, int timeoutMs)
        : m_timeoutMs(timeoutMs)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!source.empty()) {
            sockaddr_in local {};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
            ::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
        }
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval tv { timeoutMs / 1000, (timeoutMs % 1000) * 1000 };
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        if (tls) {
            m_ctx = SSL_CTX_new(TLS_client_method());
            m_ssl = SSL_new(m_ctx);
            SSL_set_fd(m_ssl, m_fd);
            if (SSL_connect(m_ssl) != 1) {
                ERR_clear_error();
                close();
            }
        }
    }
    ~Channel() { close(); }
    bool open() const { return m_fd >= 0; }

    bool send(const char *data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = m_ssl ? SSL_write(m_ssl, data, int(size))
                                    : ::send(m_fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= std::size_t(n);
        }
        return true;
    }
    ssize_t receive(char *into, std::size_t size)
    {
        if (m_ssl) {
            const int n = SSL_read(m_ssl, into, int(size));
            return n > 0 ? n : (SSL_get_error(m_ssl, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
        }
        return ::recv(m_fd, into, size, 0);
    }

private:
    void close()
    {
        if (m_ssl)
            SSL_free(m_ssl);
        if (m_ctx)
            SSL_CTX_free(m_ctx);
        m_ssl = nullptr;
        m_ctx = nullptr;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
    int m_timeoutMs;
    SSL_CTX *m_ctx = nullptr;
    SSL *m_ssl = nullptr;
};

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

} // namespace

std::string Reply::header(const std::string &lowerCaseName) const
{
    for (const auto &[name, value] : headers) {
        if (name == lowerCaseName)
            return value;
    }
    return {};
}

Reply ApiClient::request(const std::string &method, const std::string &path, const Headers &headers,
    const QByteArray &body, bool withBody, int timeoutMs) const
{
    Reply reply;
    Channel channel(m_port, m_tls, m_source, timeoutMs);
    if (!channel.open())
        return reply;
    std::string head
        = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto &[name, value] : headers)
        head += name + ": " + value + "\r\n";
    if (withBody || !body.isEmpty() || method == "POST")
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "\r\n";
    if (!channel.send(head.data(), head.size())
        || !channel.send(body.constData(), std::size_t(body.size())))
        return reply;
    QByteArray raw;
    char buffer[65536];
    for (;;) {
        const ssize_t n = channel.receive(buffer, sizeof buffer);
        if (n <= 0)
            break;
        raw.append(buffer, n);
    }
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0 || !raw.startsWith("HTTP/1."))
        return reply;
    reply = replyFromRaw(raw);
    const QList<QByteArray> lines = raw.left(end).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            reply.headers.emplace_back(lower(line.left(colon).trimmed().toStdString()),
                line.mid(colon + 1).trimmed().toStdString());
    }
    reply.contentType = reply.header("content-type");
    return reply;
}

Reply ApiClient::getWithAuthorization(
    const std::string &path, const std::string &authorization) const
{
    Headers headers;
    if (!authorization.empty())
        headers.emplace_back("Authorization", authorization);
    return request("GET", path, headers);
}

Reply ApiClient::postWithAuthorization(const std::string &path, const std::string &authorization,
    const QByteArray &body, const std::string &contentType) const
{
    Headers headers { { "Content-Type", contentType } };
    if (!authorization.empty())
        headers.emplace_back("Authorization", authorization);
    return request("POST", path, headers, body, true);
}

Reply ApiClient::get(const std::string &path, const QString &token) const
{
    return getWithAuthorization(path, bearer(token));
}

Reply ApiClient::post(const std::string &path, const QJsonObject &body, const QString &token) const
{
    return postBytes(path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
}

Reply ApiClient::postBytes(const std::string &path, const QByteArray &body, const QString &token,
    const std::string &contentType) const
{
    return postWithAuthorization(path, bearer(token), body, contentType);
}

QJsonObject deviceBlock(const QString &deviceId, const QString &name, const QString &platform)
{
    return QJsonObject { { QStringLiteral("deviceId"), deviceId },
        { QStringLiteral("deviceName"), name }, { QStringLiteral("platform"), platform } };
}

QJsonObject credentials(const QString &username, const QString &password, const QJsonObject &device,
    const QString &email)
{
    QJsonObject body { { QStringLiteral("username"), username },
        { QStringLiteral("password"), password } };
    if (!email.isEmpty())
        body.insert(QStringLiteral("email"), email);
    for (auto it = device.begin(); it != device.end(); ++it)
        body.insert(it.key(), it.value());
    return body;
}

QByteArray pseudoRandomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char(rng.generate() & 0xFF);
    return out;
}

Reply replyFromRaw(const QByteArray &raw)
{
    Reply reply;
    reply.status = rawStatus(raw);
    reply.body = rawBody(raw);
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
    reply.isJsonObject = doc.isObject();
    reply.json = doc.object();
    return reply;
}
