#include "account/accountclient.h"

#include "account/wire.h"

#include "base/async.h"
#include "base/httpclient.h"
#include "base/interaction.h"
#include "base/json.h"
#include "base/log.h"
#include "storage/appsettings.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <QCoroNetworkReply>

#include <memory>

namespace {

const QString NoConnection = QStringLiteral("无法连接服务器，请检查网络");

/// The member of a result that tells which login its request was made with.
const QString SerialMember = QStringLiteral("loginSerial");

/// Register and login send their members in this order, the device block last.
const Json::KeyOrder BodyOrder { Wire::text(Protocol::Member::Username),
    Wire::text(Protocol::Member::Password), Wire::text(Protocol::Member::Email),
    Wire::text(Protocol::Member::DeviceId), Wire::text(Protocol::Member::DeviceName),
    Wire::text(Protocol::Member::Platform) };

QString badAnswer(int status)
{
    return QStringLiteral("服务器响应异常（%1）").arg(status);
}

/// Deletes a reply when the flow that owns it ends, unless its network client did first.
struct ReplyOwner {
    QPointer<QNetworkReply> reply;
    ~ReplyOwner() { delete reply.data(); }
};

/// Aborts `reply` when it has not reached the server within `ms`; `*timedOut` tells.
void watchConnect(QNetworkReply *reply, int ms, std::shared_ptr<bool> timedOut)
{
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    const auto reached = [timer] { timer->stop(); };
    QObject::connect(reply, &QNetworkReply::encrypted, timer, reached);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, reached);
    QObject::connect(reply, &QNetworkReply::readyRead, timer, reached);
    QObject::connect(reply, &QNetworkReply::uploadProgress, timer, [timer](qint64 sent, qint64) {
        if (sent > 0)
            timer->stop();
    });
    timer->start(ms);
}

QString transferError(QNetworkReply *reply, bool timedOut)
{
    if (timedOut)
        return QStringLiteral("连接超时");
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return QStringLiteral("接收超时");
    return reply->errorString();
}

} // namespace

AccountClient::AccountClient(QNetworkAccessManager &network, AppSettings &settings, Interaction &ui,
    QString baseUrl, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_settings(settings)
    , m_ui(ui)
{
    setBaseUrl(std::move(baseUrl));
}

void AccountClient::setBaseUrl(QString baseUrl)
{
    m_baseUrl = std::move(baseUrl);
    while (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
}

bool AccountClient::loggedIn() const
{
    return m_settings.loggedIn();
}

QJsonObject AccountClient::failure(const QString &error)
{
    return QJsonObject { { Wire::text(Protocol::Member::Ok), false },
        { Wire::text(Protocol::Member::Error), error } };
}

QJsonObject AccountClient::resultOf(int status, const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error == QJsonParseError::NoError && doc.isObject())
        return doc.object();
    return failure(badAnswer(status));
}

QString AccountClient::downloadFileName(const QString &name)
{
    const QString local = name.section(QLatin1Char('/'), -1);
    if (local.isEmpty() || local == QLatin1String(".") || local == QLatin1String(".."))
        return QStringLiteral("backup.zip");
    return local;
}

QJsonObject AccountClient::deviceBlock() const
{
    return QJsonObject {
        { Wire::text(Protocol::Member::DeviceId), m_settings.deviceId() },
        { Wire::text(Protocol::Member::DeviceName), m_settings.deviceName() },
        { Wire::text(Protocol::Member::Platform), AppSettings::platformText() },
    };
}

QCoro::Task<QJsonObject> AccountClient::call(
    QByteArray method, QString path, std::optional<QJsonObject> body, bool withToken)
{
    Http::Request request;
    request.method = method;
    request.url = QUrl(m_baseUrl + path);
    request.anyStatus = true;
    request.redirects = Http::Redirects::Refused;
    request.limits.connectMs = ConnectMs;
    request.limits.sendMs = SendMs;
    request.limits.receiveMs = ReceiveMs;
    request.limits.maxBytes = 4 * 1024 * 1024;
    if (withToken) {
        // A token kept in the keyring is read after the start's first frame.
        QCoro::Task<> secrets = m_settings.secretsReady();
        co_await std::move(secrets);
    }
    const quint64 serial = m_loginSerial;
    if (withToken)
        request.headers.append(qMakePair(
            QByteArrayLiteral("Authorization"), "Bearer " + m_settings.accountToken().toUtf8()));
    if (body) {
        request.headers.append(
            qMakePair(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")));
        request.body = Json::compact(*body, BodyOrder);
    } else if (method == "POST") {
        request.headers.append(
            qMakePair(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")));
    }
    const auto response = co_await Http::send(m_network, std::move(request));
    QJsonObject result
        = response ? resultOf(response->status, response->body) : failure(NoConnection);
    if (withToken)
        stamp(result, serial);
    co_return result;
}

void AccountClient::stamp(QJsonObject &result, quint64 serial)
{
    result.insert(SerialMember, double(serial));
}

QCoro::Task<QJsonObject> AccountClient::registerAccount(
    const QString &username, const QString &password, const QString &email)
{
    QJsonObject body { { Wire::text(Protocol::Member::Username), username },
        { Wire::text(Protocol::Member::Password), password },
        { Wire::text(Protocol::Member::Email), email } };
    const QJsonObject device = deviceBlock();
    for (auto it = device.begin(); it != device.end(); ++it)
        body.insert(it.key(), it.value());
    const QJsonObject result
        = co_await call("POST", Wire::text(Protocol::Path::Register), body, false);
    co_return result;
}

QCoro::Task<QJsonObject> AccountClient::login(const QString &username, const QString &password)
{
    QJsonObject body { { Wire::text(Protocol::Member::Username), username },
        { Wire::text(Protocol::Member::Password), password } };
    const QJsonObject device = deviceBlock();
    for (auto it = device.begin(); it != device.end(); ++it)
        body.insert(it.key(), it.value());
    const QJsonObject result
        = co_await call("POST", Wire::text(Protocol::Path::Login), body, false);
    co_return result;
}

QCoro::Task<QJsonObject> AccountClient::logout()
{
    const QJsonObject result = co_await call("POST", Wire::text(Protocol::Path::Logout), {}, true);
    co_return result;
}

QCoro::Task<QJsonObject> AccountClient::listDevices()
{
    const QJsonObject result = co_await call("GET", Wire::text(Protocol::Path::Devices), {}, true);
    co_return result;
}

QCoro::Task<QJsonObject> AccountClient::bindDevice()
{
    const QJsonObject body = deviceBlock();
    const QJsonObject result
        = co_await call("POST", Wire::text(Protocol::Path::BindDevice), body, true);
    co_return result;
}

QCoro::Task<QJsonObject> AccountClient::revokeDevice(qint64 id)
{
    const QJsonObject body { { Wire::text(Protocol::Member::Id), id } };
    const QJsonObject result
        = co_await call("POST", Wire::text(Protocol::Path::RevokeDevice), body, true);
    co_return result;
}

QCoro::Task<QJsonObject> AccountClient::revokeOtherDevices()
{
    const QJsonObject body { { Wire::text(Protocol::Member::All), true } };
    const QJsonObject result
        = co_await call("POST", Wire::text(Protocol::Path::RevokeDevice), body, true);
    co_return result;
}

QCoro::Task<QJsonObject> AccountClient::listBackups()
{
    QCoro::Task<> secrets = m_settings.secretsReady();
    co_await std::move(secrets);
    if (!loggedIn())
        co_return failure(QStringLiteral("请先登录账号"));
    QString error;
    const quint64 serial = m_loginSerial;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0)
            co_await Async::pause(600);
        Http::Request request;
        request.url = QUrl(m_baseUrl + Wire::text(Protocol::Path::Uploads));
        request.anyStatus = true;
        request.redirects = Http::Redirects::Refused;
        request.limits = { ConnectMs, ReceiveMs, 4 * 1024 * 1024 };
        request.headers.append(qMakePair(
            QByteArrayLiteral("Authorization"), "Bearer " + m_settings.accountToken().toUtf8()));
        const auto response = co_await Http::send(m_network, std::move(request));
        if (!response) {
            error = response.error().text;
            continue;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(response->body);
        if (doc.isObject()) {
            QJsonObject result = doc.object();
            stamp(result, serial);
            co_return result;
        }
        error = badAnswer(response->status);
    }
    Log::line(QStringLiteral("备份列表获取失败: ") + error);
    co_return failure(QStringLiteral("获取失败：") + error);
}

QCoro::Task<QJsonObject> AccountClient::uploadBackup(const QString &archivePath, Progress progress)
{
    QCoro::Task<> secrets = m_settings.secretsReady();
    co_await std::move(secrets);
    if (!loggedIn())
        co_return failure(QStringLiteral("请先登录账号"));
    auto file = std::make_unique<QFile>(archivePath);
    if (!file->open(QIODevice::ReadOnly))
        co_return failure(QStringLiteral("上传失败：") + file->errorString());
    const quint64 serial = m_loginSerial;
    QNetworkRequest out(QUrl(m_baseUrl + Wire::text(Protocol::Path::Upload)));
    out.setRawHeader("Authorization", "Bearer " + m_settings.accountToken().toUtf8());
    out.setHeader(
        QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    out.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
    out.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    out.setTransferTimeout(UploadAnswerMs);
    ReplyOwner owner { m_network.post(out, file.get()) };
    QNetworkReply *reply = owner.reply.data();
    auto timedOut = std::make_shared<bool>(false);
    watchConnect(reply, TransferConnectMs, timedOut);
    if (progress)
        connect(
            reply, &QNetworkReply::uploadProgress, reply, [progress](qint64 sent, qint64 total) {
                if (total > 0)
                    progress(sent, total);
            });
    co_await reply;
    if (!owner.reply)
        co_return failure(QStringLiteral("上传失败：") + NoConnection);
    if (!Http::isAnswer(reply))
        co_return failure(QStringLiteral("上传失败：") + transferError(reply, *timedOut));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QJsonObject result = resultOf(status, reply->read(4 * 1024 * 1024));
    stamp(result, serial);
    co_return result;
}

QCoro::Task<QJsonObject> AccountClient::downloadBackup(
    const QString &name, const QString &folder, Progress progress)
{
    QCoro::Task<> secrets = m_settings.secretsReady();
    co_await std::move(secrets);
    const QString path = folder + QLatin1Char('/') + downloadFileName(name);
    QFile::remove(path);
    auto file = std::make_unique<QFile>(path);
    // The archive holds the user's chats: only its owner may read it.
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        co_return failure(QStringLiteral("下载失败（0）"));

    QNetworkRequest out(QUrl(m_baseUrl + Wire::text(Protocol::Path::DownloadPrefix)
        + QString::fromLatin1(QUrl::toPercentEncoding(name))));
    out.setRawHeader("Authorization", "Bearer " + m_settings.accountToken().toUtf8());
    out.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    out.setTransferTimeout(UploadAnswerMs);
    ReplyOwner owner { m_network.get(out) };
    QNetworkReply *reply = owner.reply.data();
    auto timedOut = std::make_shared<bool>(false);
    auto writeFailed = std::make_shared<bool>(false);
    watchConnect(reply, TransferConnectMs, timedOut);
    QFile *sink = file.get();
    // The body goes to the file as it arrives; only a successful answer is kept.
    connect(reply, &QNetworkReply::readyRead, reply, [reply, sink, writeFailed] {
        const QByteArray chunk = reply->readAll();
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            return;
        if (!*writeFailed && sink->write(chunk) != chunk.size()) {
            *writeFailed = true;
            reply->abort();
        }
    });
    if (progress)
        connect(reply, &QNetworkReply::downloadProgress, reply,
            [progress](qint64 received, qint64 total) { progress(received, total); });
    co_await reply;
    const int status
        = owner.reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    const bool complete = owner.reply && reply->error() == QNetworkReply::NoError && status == 200
        && !*writeFailed && file->flush();
    file->close();
    if (!complete || !QFileInfo::exists(path)) {
        QFile::remove(path);
        co_return failure(QStringLiteral("下载失败（%1）").arg(status));
    }
    co_return QJsonObject { { QStringLiteral("ok"), true }, { QStringLiteral("path"), path } };
}

QCoro::Task<> AccountClient::saveLogin(
    const QString &email, const QString &token, const QString &username)
{
    ++m_loginSerial;
    co_await m_settings.setAndStore(Setting::AccountToken, token);
    co_await m_settings.setAndStore(Setting::AccountUsername, username);
    co_await m_settings.setAndStore(Setting::AccountEmail, email);
    Q_EMIT loginChanged();
}

QCoro::Task<> AccountClient::clearLogin()
{
    SettingsStore *store = m_settings.store();
    ++m_loginSerial;
    // The token leaves the keyring too; the in-memory value reads "" (logged out).
    m_settings.unset(Setting::AccountToken);
    const bool tokenGone = co_await m_settings.store(Setting::AccountToken);
    if (!tokenGone)
        Log::line(QStringLiteral("退出登录时未能删除保存的令牌"));
    for (const SettingKey<QString> key : { Setting::AccountUsername, Setting::AccountEmail }) {
        m_settings.set(key, QString());
        co_await store->remove(key.text());
    }
    Q_EMIT loginChanged();
}

QCoro::Task<bool> AccountClient::handleRevoked(const QJsonObject &result)
{
    if (result.value(Wire::text(Protocol::Member::Code)).toString()
        != Wire::text(Protocol::Code::Revoked))
        co_return false;
    // Only the token in use now can be revoked for this device: an answer to a request
    // made before a new login (or a bind) replaced it says nothing about the new one.
    const QJsonValue serial = result.value(SerialMember);
    if (!loggedIn() || !serial.isDouble() || quint64(serial.toDouble()) != m_loginSerial) {
        Log::line(QStringLiteral("忽略对旧登录令牌的 REVOKED 回应"));
        co_return false;
    }
    co_await clearLogin();
    const QString error = result.value(Wire::text(Protocol::Member::Error)).toString();
    m_ui.toast(error.isEmpty() ? QStringLiteral("该设备已被退出登录，请重新登录") : error);
    co_return true;
}
