/*
 * Sends one GET and suspends the calling coroutine until the reply finishes, under two limits: a
 * local timer covers getting the request out, and Qt's transfer timeout covers silence. Either one
 * aborts the reply, which ends the wait.
 */
#include "base/httpget.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <QCoroNetworkReply>

#include <memory>

namespace HttpGet {

QCoro::Task<Reply> get(QNetworkAccessManager &network, QUrl url, Limits limits)
{
    QNetworkRequest request(url);
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(limits.receiveMs);
    std::unique_ptr<QNetworkReply> reply(network.get(request));

    // Qt has one inactivity limit per transfer; the shorter limit for getting connected
    // and the request out is a timer of our own that stops once the request is sent.
    auto connectExpired = std::make_shared<bool>(false);
    auto connectTimer = std::make_unique<QTimer>();
    connectTimer->setSingleShot(true);
    QPointer<QNetworkReply> guard(reply.get());
    QObject::connect(connectTimer.get(), &QTimer::timeout, reply.get(), [guard, connectExpired] {
        *connectExpired = true;
        if (guard)
            guard->abort();
    });
    QTimer *timer = connectTimer.get();
    // Whichever of these signals comes first ends the connect limit; stopping a stopped timer does
    // nothing.
    QObject::connect(reply.get(), &QNetworkReply::requestSent, timer, &QTimer::stop);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, timer, &QTimer::stop);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, timer, &QTimer::stop);
    connectTimer->start(limits.connectMs);

    co_await reply.get();
    connectTimer->stop();

    Reply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Tested first because the abort also finishes the reply, whose own error text would not name
    // this limit. Whole seconds are shown: 15000 ms gives 15, 1999 ms gives 1.
    if (*connectExpired) {
        out.status = 0;
        out.error = QStringLiteral("连接超时（%1秒）").arg(limits.connectMs / 1000);
        co_return out;
    }
    // Only a missing status is a failure here: a 404 keeps its body and leaves the error empty.
    if (out.status == 0) {
        out.error = reply->errorString();
        co_return out;
    }
    out.body = reply->readAll();
    co_return out;
}

} // namespace HttpGet
