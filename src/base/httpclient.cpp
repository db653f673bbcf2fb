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
    return QStringLiteral("响应过大（超过 %1 MB）").arg(maxBytes / (1024 * 1024));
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

} // namespace

QCoro::Task<Result<Response>> send(QNetworkAccessManager &network, Request request)
{
    const QUrl url = request.url;
    const Limits limits = request.limits;
    const std::shared_ptr<Cancel> cancel = request.cancel;
    if (cancel && cancel->isCancelled())
        co_return Result<Response>::failure(QStringLiteral("已取消"), CancelledCode);
    if (!url.isValid()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        || url.host().isEmpty())
        co_return Result<Response>::failure(QStringLiteral("地址无效"));

    QNetworkRequest out(url);
    for (const auto &[name, value] : std::as_const(request.headers))
        out.setRawHeader(name, value);
    out.setTransferTimeout(limits.receiveMs);
    out.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
        request.redirects == Redirects::Refused ? QNetworkRequest::ManualRedirectPolicy
                                                : QNetworkRequest::NoLessSafeRedirectPolicy);
    if (request.preferCache)
        out.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    if (request.acceptAnyCertificate && url.scheme() == QLatin1String("https")) {
        QSslConfiguration ssl = out.sslConfiguration();
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        out.setSslConfiguration(ssl);
    }

    const ReplyHolder reply(request.method == "GET"
            ? network.get(out)
            : network.sendCustomRequest(out, request.method, request.body));
    auto watch = std::make_shared<ReplyWatch>();
    QNetworkReply *raw = reply.get();

    // Qt has no separate connect limit: this timer runs until the request has reached the
    // server (sent, encrypted, or any upload or answer observed) and aborts it otherwise.
    auto *connectTimer = new QTimer(raw);
    connectTimer->setSingleShot(true);
    QObject::connect(connectTimer, &QTimer::timeout, raw, [raw, watch] {
        watch->connectTimedOut = true;
        raw->abort();
    });
    // The send limit runs from then until the body is out (or the answer begins).
    QTimer *sendTimer = nullptr;
    if (limits.sendMs >= 0 && !request.body.isEmpty()) {
        sendTimer = new QTimer(raw);
        sendTimer->setSingleShot(true);
        sendTimer->setInterval(limits.sendMs);
        QObject::connect(sendTimer, &QTimer::timeout, raw, [raw, watch] {
            watch->sendTimedOut = true;
            raw->abort();
        });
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
    const qint64 cap = limits.maxBytes;
    auto progress = std::move(request.progress);
    if (cap >= 0 || progress) {
        QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
            [raw, watch, cap, progress](qint64 received, qint64 total) {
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
    // The body of a streamed answer goes to its reader as it comes; the reader may cancel
    // the request from there.
    const auto received = std::move(request.received);
    QTimer *silence = nullptr;
    if (limits.silenceMs >= 0) {
        silence = new QTimer(raw);
        silence->setSingleShot(true);
        silence->setInterval(limits.silenceMs);
        QObject::connect(silence, &QTimer::timeout, raw, [raw, watch] {
            watch->stalled = true;
            raw->abort();
        });
    }
    if (received || silence) {
        QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, received, silence, watch] {
            if (silence)
                silence->start();
            if (received && isSuccess(raw) && !watch->cancelled)
                received(raw->readAll());
        });
    }
    if (cancel) {
        // Queued: the awaiting coroutine resumes (and deletes the reply) from the event loop,
        // never inside a signal of the reply or of whoever cancelled.
        QObject::connect(cancel.get(), &Cancel::cancelled, raw, [raw, watch] {
            watch->cancelled = true;
            QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
        });
    }
    connectTimer->start(limits.connectMs);
    if (limits.totalMs >= 0) {
        auto *deadline = new QTimer(raw);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, raw, [raw, watch] {
            watch->deadlinePassed = true;
            raw->abort();
        });
        deadline->start(limits.totalMs);
    }

    co_await raw;
    if (!reply.get())
        co_return Result<Response>::failure(QStringLiteral("没有收到 HTTP 响应"));

    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (watch->cancelled)
        co_return Result<Response>::failure(QStringLiteral("已取消"), CancelledCode);
    if (watch->stalled)
        co_return Result<Response>::failure(
            QStringLiteral("接收停顿超时: ") + url.host(), StalledCode);
    if (watch->connectTimedOut)
        co_return Result<Response>::failure(QStringLiteral("连接超时: ") + url.host());
    if (watch->sendTimedOut)
        co_return Result<Response>::failure(QStringLiteral("发送超时: ") + url.host());
    if (watch->deadlinePassed)
        co_return Result<Response>::failure(QStringLiteral("请求超时: ") + url.host());
    if (watch->tooLarge)
        co_return Result<Response>::failure(tooLargeText(cap));
    if (received && isSuccess(raw) && raw->error() == QNetworkReply::NoError) {
        // What arrived with the end of the answer.
        const QByteArray rest = raw->readAll();
        if (!rest.isEmpty())
            received(rest);
        if (watch->cancelled)
            co_return Result<Response>::failure(QStringLiteral("已取消"), CancelledCode);
        co_return Response { status, {} };
    }
    if (request.anyStatus && isAnswer(raw)) {
        Response response { status, raw->readAll() };
        if (cap >= 0 && response.body.size() > cap)
            co_return Result<Response>::failure(tooLargeText(cap));
        co_return response;
    }
    if (status != 0 && (status < 200 || status > 299))
        co_return Result<Response>::failure(QStringLiteral("HTTP 状态 %1").arg(status), status);
    if (raw->error() != QNetworkReply::NoError)
        co_return Result<Response>::failure(transportError(raw->error(), url));
    if (status == 0)
        co_return Result<Response>::failure(QStringLiteral("没有收到 HTTP 响应"));
    Response response { status, raw->readAll() };
    if (cap >= 0 && response.body.size() > cap)
        co_return Result<Response>::failure(tooLargeText(cap));
    co_return response;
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
