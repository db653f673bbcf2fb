#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <string>
#include <utility>
#include <vector>

/// One answer of the server as the tests look at it.
struct Reply {
    /// -1 when no HTTP answer came back.
    int status = -1;
    QByteArray body;
    std::string contentType;
    /// Every header line of the answer, names in lower case.
    std::vector<std::pair<std::string, std::string>> headers;
    /// The body parsed as a JSON object, when it is one.
    QJsonObject json;
    bool isJsonObject = false;

    bool ok() const { return json.value(QStringLiteral("ok")).toBool(); }
    QString error() const { return json.value(QStringLiteral("error")).toString(); }
    QString code() const { return json.value(QStringLiteral("code")).toString(); }
    /// The value of a header of the answer, "" when absent.
    std::string header(const std::string &lowerCaseName) const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

/// A small HTTP/1.1 client over one server port (a new connection per call, so calls may run
/// from several threads), plain or TLS (the certificate is not checked: tests make their own).
class ApiClient
{
public:
    explicit ApiClient(int port = -1, bool tls = false)
        : m_port(port)
        , m_tls(tls)
    {
    }
    int port() const { return m_port; }
    /// The local address the client connects from (loopback has all of 127.0.0.0/8).
    void setSourceAddress(const std::string &address) { m_source = address; }

    Reply request(const std::string &method, const std::string &path, const Headers &headers,
        const QByteArray &body = {}, bool withBody = false, int timeoutMs = 60000) const;

    Reply get(const std::string &path, const QString &token = {}) const;
    Reply post(const std::string &path, const QJsonObject &body, const QString &token = {}) const;
    Reply postBytes(const std::string &path, const QByteArray &body, const QString &token = {},
        const std::string &contentType = "application/json") const;
    /// Any Authorization header value, or none when empty.
    Reply getWithAuthorization(const std::string &path, const std::string &authorization) const;
    Reply postWithAuthorization(const std::string &path, const std::string &authorization,
        const QByteArray &body, const std::string &contentType) const;

    Reply upload(const QByteArray &archive, const QString &token) const
    {
        return postBytes("/api/upload", archive, token, "application/octet-stream");
    }

private:
    int m_port;
    bool m_tls;
    std::string m_source;
};

/// The device block as the app sends it.
QJsonObject deviceBlock(const QString &deviceId, const QString &name, const QString &platform);
/// A register or login body: the credentials, then the device block.
QJsonObject credentials(const QString &username, const QString &password, const QJsonObject &device,
    const QString &email = {});
/// `size` bytes that differ between seeds.
QByteArray pseudoRandomBytes(qsizetype size, quint32 seed);
/// A reply parsed from raw response bytes.
Reply replyFromRaw(const QByteArray &raw);
