#include "apiclient.h"

#include "httpprobe.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <httplib.h>

namespace {

Reply toReply(const httplib::Result &result)
{
    Reply reply;
    if (!result)
        return reply;
    reply.status = result->status;
    reply.body = QByteArray::fromStdString(result->body);
    reply.contentType = result->get_header_value("Content-Type");
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
    reply.isJsonObject = doc.isObject();
    reply.json = doc.object();
    return reply;
}

httplib::Client client(int port)
{
    httplib::Client c("127.0.0.1", port);
    c.set_url_encode(false);
    c.set_connection_timeout(10);
    c.set_read_timeout(60);
    c.set_write_timeout(60);
    return c;
}

httplib::Headers authorizationHeader(const std::string &value)
{
    httplib::Headers headers;
    if (!value.empty())
        headers.emplace("Authorization", value);
    return headers;
}

std::string bearer(const QString &token)
{
    return token.isEmpty() ? std::string() : "Bearer " + token.toStdString();
}

} // namespace

Reply ApiClient::getWithAuthorization(
    const std::string &path, const std::string &authorization) const
{
    auto c = client(m_port);
    return toReply(c.Get(path, authorizationHeader(authorization)));
}

Reply ApiClient::postWithAuthorization(const std::string &path, const std::string &authorization,
    const QByteArray &body, const std::string &contentType) const
{
    auto c = client(m_port);
    return toReply(c.Post(path, authorizationHeader(authorization), body.constData(),
        std::size_t(body.size()), contentType));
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
