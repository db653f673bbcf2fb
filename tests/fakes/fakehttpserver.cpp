#include "fakehttpserver.h"

#include <memory>

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

/// Parses one complete request from `buffer`; false while more bytes are needed.
bool parseRequest(const QByteArray &buffer, FakeRequest *request)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request->method = first.value(0);
    request->target = QString::fromUtf8(first.value(1));
    const qsizetype q = request->target.indexOf(QLatin1Char('?'));
    request->path = q < 0 ? request->target : request->target.left(q);
    request->query = q < 0 ? QString() : request->target.mid(q + 1);
    request->headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request->headers.insert(
                line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    const qsizetype length = request->headers.value("content-length", "0").toLongLong();
    if (buffer.size() < headerEnd + 4 + length)
        return false;
    request->body = buffer.mid(headerEnd + 4, length);
    return true;
}

} // namespace

FakeHttpServer::FakeHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onConnection);
}

bool FakeHttpServer::listen(const QHostAddress &address)
{
    return m_server.listen(address, 0);
}

QString FakeHttpServer::baseUrl() const
{
    return QStringLiteral("http://%1:%2").arg(m_server.serverAddress().toString()).arg(port());
}

QList<FakeRequest> FakeHttpServer::requestsTo(const QString &path) const
{
    QList<FakeRequest> out;
    for (const FakeRequest &r : m_requests)
        if (r.path == path)
            out.append(r);
    return out;
}

void FakeHttpServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // A plain HTTP server hangs up on anything else (a TLS hello, for one), as a
            // real one would, instead of waiting for a request that never comes.
            if (!buffer->isEmpty() && (buffer->at(0) < 'A' || buffer->at(0) > 'Z')) {
                socket->abort();
                return;
            }
            FakeRequest request;
            if (!parseRequest(*buffer, &request))
                return;
            buffer->clear();
            m_requests.append(request);
            Q_EMIT requestReceived(request);
            const FakeResponse response
                = m_handler ? m_handler(request) : FakeResponse::json("{}", 404);
            QPointer<QTcpSocket> guard(socket);
            auto answer = [guard, response] {
                if (!guard)
                    return;
                if (response.drop) {
                    guard->abort();
                    return;
                }
                QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
                    + reason(response.status) + "\r\n";
                out += "Content-Type: " + response.contentType + "\r\n";
                out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
                for (const auto &h : response.headers)
                    out += h.first + ": " + h.second + "\r\n";
                out += "Connection: close\r\n\r\n";
                if (response.cutAfter >= 0) {
                    // The whole length is announced, part of the body sent, then the line drops.
                    guard->write(out + response.body.left(response.cutAfter));
                    guard->disconnectFromHost();
                    return;
                }
                if (response.trickleMs > 0) {
                    guard->write(out);
                    auto *drip = new QTimer(guard);
                    auto sent = std::make_shared<qsizetype>(0);
                    QObject::connect(drip, &QTimer::timeout, guard, [guard, drip, sent, response] {
                        if (*sent >= response.body.size()) {
                            drip->stop();
                            guard->disconnectFromHost();
                            return;
                        }
                        guard->write(response.body.mid((*sent)++, 1));
                    });
                    drip->start(response.trickleMs);
                    return;
                }
                out += response.body;
                guard->write(out);
                guard->disconnectFromHost();
            };
            auto send = [socket, response, answer] {
                if (response.delayMs > 0)
                    QTimer::singleShot(response.delayMs, socket, answer);
                else
                    answer();
            };
            if (response.gate && !response.gate->isOpen())
                connect(
                    response.gate.get(), &FakeGate::opened, socket, send, Qt::SingleShotConnection);
            else
                send();
        });
    }
}
