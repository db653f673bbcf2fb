#include "base/httpclient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <QCoroNetworkReply>

#include <memory>

namespace Http {

namespace {

/// Our own words for a transport failure.
QString transportError(QNetworkReply::NetworkError code, const QUrl &url)
{
    QString what;
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
        what = QStringLiteral("连接被拒绝");
        break;
    case QNetworkReply::RemoteHostClosedError:
        what = QStringLiteral("连接被服务器关闭");
        break;
    case QNetworkReply::HostNotFoundError:
        what = QStringLiteral("找不到服务器");
        break;
    case QNetworkReply::TimeoutError:
        what = QStringLiteral("连接超时");
        break;
    case QNetworkReply::OperationCanceledError:
        what = QStringLiteral("接收超时");
        break;
    case QNetworkReply::SslHandshakeFailedError:
        what = QStringLiteral("TLS 证书校验失败");
        break;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        what = QStringLiteral("网络不可用");
        break;
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        what = QStringLiteral("重定向被拒绝");
        break;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        what = QStringLiteral("不支持的地址");
        break;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        what = QStringLiteral("代理错误");
        break;
    default:
        what = QStringLiteral("网络错误（代码 %1）").arg(int(code));
        break;
    }
    const QString host = url.host();
    return host.isEmpty() ? what : what + QStringLiteral(": ") + host;
}

QString tooLargeText(qint64 maxBytes)
{
    return QStringLiteral("响应过大（超过 %1 MB）").arg(maxBytes / (qint64(1024) * 1024));
}

struct ReplyWatch {
    bool connectTimedOut = false;
    bool sendTimedOut = false;
    bool tooLarge = false;
    bool deadlinePassed = false;
    bool stalled = false;
    bool cancelled = false;
};

bool isSuccess(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status <= 299;
}

/// Owns a reply unless its network client, which is its parent, deleted it first. The reply
/// goes from the event loop: the coroutine may end inside one of the reply's own calls (an
/// abort emits `finished` and then still touches the reply), which must not return into a
/// deleted object.
class ReplyHolder
{
public:
    explicit ReplyHolder(QNetworkReply *reply)
        : m_reply(reply)
    {
    }
    ~ReplyHolder()
    {
        if (m_reply)
            m_reply->deleteLater();
    }
    ReplyHolder(const ReplyHolder &) = delete;
    ReplyHolder &operator=(const ReplyHolder &) = delete;
    QNetworkReply *get() const { return m_reply.data(); }

private:
    QPointer<QNetworkReply> m_reply;
};

bool acceptedUrl(const QUrl &url)
{
    return url.isValid()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && !url.host().isEmpty();
}

QNetworkRequest makeRequest(const Request &request)
{
    QNetworkRequest out(request.url);
    for (const auto &[name, value] : std::as_const(request.headers))
        out.setRawHeader(name, value);
    out.setTransferTimeout(request.limits.receiveMs);
    out.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
        request.redirects == Redirects::Refused ? QNetworkRequest::ManualRedirectPolicy
                                                : QNetworkRequest::NoLessSafeRedirectPolicy);
    if (request.preferCache)
        out.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    if (request.acceptAnyCertificate && request.url.scheme() == QLatin1String("https")) {
        QSslConfiguration ssl = out.sslConfiguration();
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        out.setSslConfiguration(ssl);
    }
    return out;
}

/// A one-shot timer of `raw` that aborts it, noting why in `flag` of `watch`.
QTimer *abortTimer(
    QNetworkReply *raw, const std::shared_ptr<ReplyWatch> &watch, bool ReplyWatch::*flag)
{
    auto *timer = new QTimer(raw);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, raw, [raw, watch, flag] {
        (*watch).*flag = true;
        raw->abort();
    });
    return timer;
}

/// The connect and send limits. Qt has no separate connect limit: a timer runs until the
/// request has reached the server (sent, encrypted, or any upload or answer observed) and
/// aborts it otherwise. The send limit runs from then until the body is out (or the answer
/// begins).
void watchConnectAndSend(QNetworkReply *raw, const Limits &limits, bool hasBody,
    const std::shared_ptr<ReplyWatch> &watch)
{
    QTimer *connectTimer = abortTimer(raw, watch, &ReplyWatch::connectTimedOut);
    QTimer *sendTimer = nullptr;
    if (limits.sendMs >= 0 && hasBody) {
        sendTimer = abortTimer(raw, watch, &ReplyWatch::sendTimedOut);
        sendTimer->setInterval(limits.sendMs);
    }
    auto bodySent = std::make_shared<bool>(false);
    const auto connected = [connectTimer, sendTimer, bodySent] {
        if (!connectTimer->isActive())
            return;
        connectTimer->stop();
        if (sendTimer && !*bodySent)
            sendTimer->start();
    };
    const auto sent = [sendTimer, bodySent] {
        *bodySent = true;
        if (sendTimer)
            sendTimer->stop();
    };
    QObject::connect(raw, &QNetworkReply::encrypted, connectTimer, connected);
    // Qt says "sent" once the head is out, before a large body has gone.
    QObject::connect(raw, &QNetworkReply::requestSent, connectTimer, connected);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, connectTimer, [connected, sent] {
        connected();
        sent();
    });
    QObject::connect(raw, &QNetworkReply::readyRead, connectTimer, [connected, sent] {
        connected();
        sent();
    });
    QObject::connect(raw, &QNetworkReply::uploadProgress, connectTimer,
        [connected, sent](qint64 done, qint64 total) {
            if (done > 0)
                connected();
            if (total > 0 && done >= total)
                sent();
        });
    connectTimer->start(limits.connectMs);
}

/// The body cap (on what arrives and on what the server announces) and the progress
/// callback.
void watchSize(QNetworkReply *raw, qint64 cap, std::function<void(qint64, qint64)> progress,
    const std::shared_ptr<ReplyWatch> &watch)
{
    if (cap < 0 && !progress)
        return;
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
        [raw, watch, cap, progress = std::move(progress)](qint64 received, qint64 total) {
            if (watch->tooLarge)
                return;
            if (cap >= 0 && (received > cap || total > cap)) {
                watch->tooLarge = true;
                raw->abort();
                return;
            }
            if (progress)
                progress(received, total);
        });
}

/// The body of a streamed answer goes to its reader as it comes, and a body that stops moving
/// for the silence limit ends the request.
void watchStream(QNetworkReply *raw, std::function<void(const QByteArray &)> received,
    int silenceMs, const std::shared_ptr<ReplyWatch> &watch)
{
    QTimer *silence = nullptr;
    if (silenceMs >= 0) {
        silence = abortTimer(raw, watch, &ReplyWatch::stalled);
        silence->setInterval(silenceMs);
    }
    if (!received && !silence)
        return;
    QObject::connect(
        raw, &QNetworkReply::readyRead, raw, [raw, received = std::move(received), silence, watch] {
            if (silence)
                silence->start();
            if (received && isSuccess(raw) && !watch->cancelled)
                received(raw->readAll());
        });
}

/// The owner's cancel ends the request. Queued: the awaiting coroutine resumes from the
/// event loop, never inside a signal of whoever cancelled.
void watchCancel(QNetworkReply *raw, const std::shared_ptr<Cancel> &cancel,
    const std::shared_ptr<ReplyWatch> &watch)
{
    if (!cancel)
        return;
    QObject::connect(cancel.get(), &Cancel::cancelled, raw, [raw, watch] {
        watch->cancelled = true;
        QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
    });
}

/// The body of an answer, unless it is larger than the cap.
Result<Response> bodyOf(QNetworkReply *raw, int status, qint64 cap)
{
    Response response { status, raw->readAll() };
    if (cap >= 0 && response.body.size() > cap)
        return Result<Response>::failure(tooLargeText(cap));
    return response;
}

/// What a finished reply means: the limit that stopped it, else the answer (2xx only,
/// unless every status is wanted), else the transport failure.
Result<Response> outcome(
    QNetworkReply *raw, const ReplyWatch &watch, const Request &request, const QUrl &url)
{
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const qint64 cap = request.limits.maxBytes;
    if (watch.cancelled)
        return Result<Response>::failure(QStringLiteral("已取消"), CancelledCode);
    if (watch.stalled)
        return Result<Response>::failure(
            QStringLiteral("接收停顿超时: ") + url.host(), StalledCode);
    if (watch.connectTimedOut)
        return Result<Response>::failure(QStringLiteral("连接超时: ") + url.host());
    if (watch.sendTimedOut)
        return Result<Response>::failure(QStringLiteral("发送超时: ") + url.host());
    if (watch.deadlinePassed)
        return Result<Response>::failure(QStringLiteral("请求超时: ") + url.host());
    if (watch.tooLarge)
        return Result<Response>::failure(tooLargeText(cap));
    // A streamed body went to its reader already.
    if (request.received && isSuccess(raw) && raw->error() == QNetworkReply::NoError)
        return Response { status, {} };
    if (request.anyStatus && isAnswer(raw))
        return bodyOf(raw, status, cap);
    if (status != 0 && (status < 200 || status > 299))
        return Result<Response>::failure(QStringLiteral("HTTP 状态 %1").arg(status), status);
    if (raw->error() != QNetworkReply::NoError)
        return Result<Response>::failure(transportError(raw->error(), url));
    if (status == 0)
        return Result<Response>::failure(QStringLiteral("没有收到 HTTP 响应"));
    return bodyOf(raw, status, cap);
}

} // namespace

QCoro::Task<Result<Response>> send(QNetworkAccessManager &network, Request request)
{
    const QUrl url = request.url;
    if (request.cancel && request.cancel->isCancelled())
        co_return Result<Response>::failure(QStringLiteral("已取消"), CancelledCode);
    if (!acceptedUrl(url))
        co_return Result<Response>::failure(QStringLiteral("地址无效"));

    const QNetworkRequest out = makeRequest(request);
    const ReplyHolder reply(request.method == "GET"
            ? network.get(out)
            : network.sendCustomRequest(out, request.method, request.body));
    QNetworkReply *raw = reply.get();
    auto watch = std::make_shared<ReplyWatch>();
    watchConnectAndSend(raw, request.limits, !request.body.isEmpty(), watch);
    watchSize(raw, request.limits.maxBytes, std::move(request.progress), watch);
    watchStream(raw, request.received, request.limits.silenceMs, watch);
    watchCancel(raw, request.cancel, watch);
    if (request.limits.totalMs >= 0)
        abortTimer(raw, watch, &ReplyWatch::deadlinePassed)->start(request.limits.totalMs);

    co_await raw;
    if (!reply.get())
        co_return Result<Response>::failure(QStringLiteral("没有收到 HTTP 响应"));
    if (request.received && isSuccess(raw) && raw->error() == QNetworkReply::NoError
        && !watch->cancelled) {
        // What arrived with the end of the answer; its reader may cancel from there.
        const QByteArray rest = raw->readAll();
        if (!rest.isEmpty())
            request.received(rest);
    }
    co_return outcome(raw, *watch, request, url);
}

bool isAnswer(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const int error = int(reply->error());
    return status != 0
        && (error == QNetworkReply::NoError || (error > 200 && error < 300)
            || error == QNetworkReply::ProtocolInvalidOperationError
            || (error > 400 && error < 500));
}

QCoro::Task<Result<Response>> get(QNetworkAccessManager &network, QUrl url, Limits limits)
{
    Request request;
    request.url = std::move(url);
    request.limits = limits;
    co_return co_await send(network, std::move(request));
}

} // namespace Http
