#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <memory>

/// Holds answers back until the test opens it: a response that names it is sent once
/// `open()` has been called (at once when the gate is open already), so a test says exactly
/// when a peer answers.
class FakeGate : public QObject
{
    Q_OBJECT
public:
    void open()
    {
        if (m_open)
            return;
        m_open = true;
        Q_EMIT opened();
    }
    bool isOpen() const { return m_open; }

Q_SIGNALS:
    void opened();

private:
    bool m_open = false;
};

/// One request as the fake server received it.
struct FakeRequest {
    QByteArray method;
    QString target; ///< path with query, as sent ("/api/v1/data/students/?page=1&page_size=100")
    QString path; ///< target without the query
    QString query; ///< text after "?", or empty
    QHash<QByteArray, QByteArray> headers; ///< names lower-cased
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

/// What the fake server answers.
struct FakeResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;
    int delayMs = 0; ///< wait before answering
    bool drop = false; ///< close the connection without answering
    qsizetype cutAfter = -1; ///< drop the connection after this many bytes of the body
    int trickleMs = 0; ///< send the body one byte at a time, this many ms apart
    std::shared_ptr<FakeGate> gate; ///< answer only once this gate is open

    static FakeResponse json(const QByteArray &body, int status = 200)
    {
        FakeResponse r;
        r.status = status;
        r.body = body;
        return r;
    }
    static FakeResponse bytes(const QByteArray &body, const QByteArray &type)
    {
        FakeResponse r;
        r.body = body;
        r.contentType = type;
        return r;
    }
    static FakeResponse dropped()
    {
        FakeResponse r;
        r.drop = true;
        return r;
    }
};

/// A small HTTP/1.1 server on 127.0.0.1 for tests: it records every request and answers
/// from the test's handler. It runs on the test's own event loop, so a client awaiting a
/// reply and the server answering it interleave naturally. Each connection serves one
/// request ("Connection: close").
class FakeHttpServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<FakeResponse(const FakeRequest &)>;

    explicit FakeHttpServer(QObject *parent = nullptr);

    /// Starts listening on a free port of 127.0.0.1 (or of another loopback address).
    bool listen(const QHostAddress &address = QHostAddress::LocalHost);
    quint16 port() const { return m_server.serverPort(); }
    /// "http://127.0.0.1:<port>" (with the address listened on)
    QString baseUrl() const;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const QList<FakeRequest> &requests() const { return m_requests; }
    /// Requests whose path equals `path`.
    QList<FakeRequest> requestsTo(const QString &path) const;
    void clearRequests() { m_requests.clear(); }

Q_SIGNALS:
    void requestReceived(const FakeRequest &request);

private:
    void onConnection();

    QTcpServer m_server;
    Handler m_handler;
    QList<FakeRequest> m_requests;
};
