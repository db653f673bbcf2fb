#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

/// The one HTTP client: every read from outside (the wiki, the application server, the
/// model services, pictures) goes through `Http::send`, with time limits, a body cap, a
/// redirect policy and one check of what came back.
namespace Http {

using Headers = QList<QPair<QByteArray, QByteArray>>;

/// The code of the failure of a request its owner cancelled ("已取消").
constexpr int CancelledCode = -1;
/// The code of the failure of an answer whose body stopped moving (see `Limits::silenceMs`).
constexpr int StalledCode = -2;

/// Lets the owner of requests end them: every request that carries it fails at once with
/// `CancelledCode` when `cancel` is called, also one still connecting, and a request sent
/// with it afterwards fails before it starts. UI thread.
class Cancel : public QObject
{
    Q_OBJECT
public:
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        Q_EMIT cancelled();
    }
    bool isCancelled() const { return m_cancelled; }

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};

/// Limits of one request. The connect limit counts until the request has reached the
/// server (sent, encrypted, any upload or answer observed); the receive limit is the
/// longest silence allowed after that (Qt's transfer time-out, which restarts whenever
/// bytes move).
struct Limits {
    int connectMs = 15000;
    int receiveMs = 300000;
    qint64 maxBytes = -1; ///< larger bodies are abandoned; -1: no cap
    /// The whole exchange ends by then, however steadily the answer trickles in (the
    /// receive limit only bounds silence); -1: no deadline.
    int totalMs = -1;
    /// The request's body must be sent within this long once the request has reached the
    /// server, however steadily it moves; -1: no limit.
    int sendMs = -1;
    /// Once the body has begun, the longest pause between two of its bytes; -1: only the
    /// receive limit. A streamed answer whose sender goes quiet ends by it.
    int silenceMs = -1;
};

enum class Redirects {
    NoLessSafe, ///< followed when the new address is no less safe (never https → http)
    Refused, ///< never followed: a redirect answer fails with its status
};

struct Request {
    QByteArray method = "GET";
    QUrl url;
    Headers headers;
    QByteArray body;
    Limits limits;
    Redirects redirects = Redirects::NoLessSafe;
    /// Accepts a server certificate that does not verify. Only for local endpoints, and only
    /// with redirects refused, so the relaxed check cannot carry to another host.
    bool acceptAnyCertificate = false;
    /// Answers from the network client's disk cache when it holds the address.
    bool preferCache = false;
    /// Called while the body arrives: bytes received, bytes announced (-1 when unknown).
    std::function<void(qint64, qint64)> progress;
    /// Every HTTP status is an answer: the body comes back whatever the status, for
    /// services whose body says what happened.
    bool anyStatus = false;
    /// Ends the request when its owner cancels (see `Cancel`).
    std::shared_ptr<Cancel> cancel;
    /// Takes the body of a 2xx answer piece by piece as it arrives (a streamed answer); the
    /// response's body then stays empty. Another status keeps its body whole as usual. The
    /// function may cancel the request.
    std::function<void(const QByteArray &)> received;
};

/// A complete answer with a status of 200 to 299 (any status with `anyStatus`).
struct Response {
    int status = 0;
    QByteArray body;
};

/// Sends `request` and waits for the whole answer. Never throws. A failure is said in our
/// own words (Qt's texts name the full address, which may carry credentials): "地址无效",
/// "连接超时: <host>", "请求超时: <host>" (past the deadline), "发送超时: <host>", "响应过大（超过
/// N MB）", "HTTP 状态 <status>" (with the status as the error's code), a transport failure such as
/// "连接被拒绝: <host>", "接收停顿超时: <host>" (`StalledCode`), "已取消" (`CancelledCode`), or
/// "没有收到 HTTP 响应". An answer cut off before its end is a failure, never a short body (the
/// pieces handed to `received` before it stay handed over).
QCoro::Task<Result<Response>> send(QNetworkAccessManager &network, Request request);

/// Whether `reply` brought a complete answer, whatever its status: Qt reports an error
/// status as a content, protocol or server error, a transport failure (a body cut off, a
/// time-out, no connection) otherwise.
bool isAnswer(QNetworkReply *reply);

/// `send` of a plain GET with `limits`.
QCoro::Task<Result<Response>> get(QNetworkAccessManager &network, QUrl url, Limits limits);

} // namespace Http
