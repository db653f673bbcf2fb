#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoroTask>

class QNetworkAccessManager;

/// A GET with the time limits the outside services are given.
namespace HttpGet {

struct Limits {
    int connectMs; ///< until the request has been sent
    int receiveMs; ///< longest time without any bytes moving afterwards
};

/// What came back. `status` is 0 when no HTTP answer arrived; `error` then says why.
struct Reply {
    int status = 0;
    QByteArray body;
    QString error;

    bool answered() const { return status != 0; }
};

/// Sends GET `url` (redirects followed when no less safe) and waits for the whole answer.
/// Never throws: transport failures, refused connections and exceeded limits come back
/// as a reply without status.
QCoro::Task<Reply> get(QNetworkAccessManager &network, QUrl url, Limits limits);

} // namespace HttpGet
