#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

class AppSettings;
class Interaction;
class QNetworkAccessManager;

/// The account server's client: register, login, logout, the devices, and the backup list,
/// upload and download, all against one base address with the bearer token of the login.
///
/// Every operation answers with a result object ("ok", "error", sometimes "code" and its
/// own members) and never fails otherwise. Any HTTP status is an answer: a JSON object in
/// the body is the result whatever the status; any other body gives "服务器响应异常（N）";
/// a request that does not complete gives "无法连接服务器，请检查网络" (the backup
/// operations word their failures themselves).
///
/// The login lives in the settings (`accountToken`, `accountUsername`, `accountEmail`);
/// logged in means the token is not empty.
class AccountClient : public QObject
{
    Q_OBJECT
public:
    using Progress = std::function<void(qint64 done, qint64 total)>;

    /// Time limits of the ordinary requests (ms).
    static constexpr int ConnectMs = 15000;
    static constexpr int SendMs = 15000;
    static constexpr int ReceiveMs = 20000;
    /// Time limits of the backup transfers (ms); sending and receiving the archive itself
    /// have no limit beyond a silence of `TransferSilenceMs`.
    static constexpr int TransferConnectMs = 20000;
    static constexpr int UploadAnswerMs = 60000;

    AccountClient(QNetworkAccessManager &network, AppSettings &settings, Interaction &ui,
        QString baseUrl, QObject *parent = nullptr);

    QString baseUrl() const { return m_baseUrl; }
    /// The server's address (read from the settings at start).
    void setBaseUrl(QString baseUrl);
    bool loggedIn() const;

    QCoro::Task<QJsonObject> registerAccount(
        const QString &username, const QString &password, const QString &email);
    QCoro::Task<QJsonObject> login(const QString &username, const QString &password);
    QCoro::Task<QJsonObject> logout();
    QCoro::Task<QJsonObject> listDevices();
    QCoro::Task<QJsonObject> bindDevice();
    QCoro::Task<QJsonObject> revokeDevice(qint64 id);
    QCoro::Task<QJsonObject> revokeOtherDevices();

    /// Up to two attempts, 600 ms apart.
    QCoro::Task<QJsonObject> listBackups();
    /// Streams the file at `archivePath` with its length; `progress` gets (sent, total).
    QCoro::Task<QJsonObject> uploadBackup(const QString &archivePath, Progress progress = {});
    /// Streams the backup `name` into `folder` under the last component of the name.
    /// "ok" true with "path", or "ok" false with "error".
    QCoro::Task<QJsonObject> downloadBackup(
        const QString &name, const QString &folder, Progress progress = {});

    /// Stores the three login values, each write waited for.
    QCoro::Task<> saveLogin(const QString &email, const QString &token, const QString &username);
    /// Empties the three login values and removes them from the store.
    QCoro::Task<> clearLogin();
    /// When `result` says the token was revoked and answers a request made with the token
    /// of the login in use now: clears the login, tells the user and answers true;
    /// otherwise false. (The results of requests made with a token carry the member
    /// "loginSerial" for this.)
    QCoro::Task<bool> handleRevoked(const QJsonObject &result);

    /// The device block sent with register, login and bind.
    QJsonObject deviceBlock() const;

    /// The result of a failed request.
    static QJsonObject failure(const QString &error);
    /// The result of an answer body: the object, or "服务器响应异常（status）".
    static QJsonObject resultOf(int status, const QByteArray &body);
    /// The file name a downloaded backup `name` gets: its last path component, or
    /// "backup.zip" when that is empty, "." or "..", so no name leads out of the folder.
    static QString downloadFileName(const QString &name);

Q_SIGNALS:
    /// The login was saved or cleared.
    void loginChanged();

private:
    QCoro::Task<QJsonObject> call(
        QByteArray method, QString path, std::optional<QJsonObject> body, bool withToken);
    /// Marks `result` as the answer to a request made with the login `serial`.
    static void stamp(QJsonObject &result, quint64 serial);

    QNetworkAccessManager &m_network;
    AppSettings &m_settings;
    Interaction &m_ui;
    QString m_baseUrl;
    /// Changes whenever the login (and so the token) does.
    quint64 m_loginSerial = 0;
};
