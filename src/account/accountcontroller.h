#pragma once

#include "storage/datapaths.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <QCoroTask>

class AccountClient;
class AppSettings;
class QDateTime;
class CloudBackup;
class Interaction;

/// The account screen and the devices screen without their views: the two forms, logout,
/// the account picture, and the device list with its logout actions.
class AccountController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY accountChanged)
    Q_PROPERTY(QString username READ username NOTIFY accountChanged)
    Q_PROPERTY(QString emailLine READ emailLine NOTIFY accountChanged)
    Q_PROPERTY(QString serverAddress READ serverAddress CONSTANT)
    Q_PROPERTY(QString avatar READ avatar NOTIFY avatarChanged)
    // The devices screen.
    Q_PROPERTY(bool devicesLoading READ devicesLoading NOTIFY devicesChanged)
    Q_PROPERTY(QString devicesError READ devicesError NOTIFY devicesChanged)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QString devicesHeader READ devicesHeader NOTIFY accountChanged)
public:
    AccountController(AccountClient &client, CloudBackup &backup, AppSettings &settings,
        Interaction &ui, DataPaths paths, QObject *parent = nullptr);

    bool busy() const { return m_busy; }
    bool loggedIn() const;
    QString username() const;
    QString emailLine() const;
    QString serverAddress() const;
    /// File address of the account picture, "" when there is none; it changes with the
    /// picture, so the views show a new one at once.
    QString avatar() const;

    bool devicesLoading() const { return m_devicesLoading; }
    QString devicesError() const { return m_devicesError; }
    QVariantList devices() const { return m_devices; }
    /// The rows the devices screen shows now: none while it loads or shows an error.
    QVariantList shownDevices() const;
    QString devicesHeader() const;

    Q_INVOKABLE void submitRegister(const QString &username, const QString &email,
        const QString &password, const QString &confirmation);
    Q_INVOKABLE void submitLogin(const QString &username, const QString &password);
    Q_INVOKABLE void logout();
    Q_INVOKABLE void pickAvatar();
    Q_INVOKABLE void deleteAvatar();
    /// The account picture's file was replaced from elsewhere (a restore).
    void refreshAvatar() { Q_EMIT avatarChanged(); }
    Q_INVOKABLE void loadDevices();
    Q_INVOKABLE void revokeDevice(int row);
    Q_INVOKABLE void revokeOthers();
    /// The devices screen was closed: a load still running drops its answer.
    Q_INVOKABLE void devicesClosed() { ++m_devicesGeneration; }

    /// The rows of the devices screen from a device list answer ("devices"), with the
    /// "last seen" lines relative to `now`.
    static QVariantList deviceRows(const QJsonObject &result, const QDateTime &now);

    // The flows, awaitable for tests.
    QCoro::Task<> registerFlow(
        QString username, QString email, QString password, QString confirmation);
    QCoro::Task<> loginFlow(QString username, QString password);
    QCoro::Task<> logoutFlow();
    QCoro::Task<> avatarFlow();
    QCoro::Task<> deleteAvatarFlow();
    QCoro::Task<> devicesFlow();
    QCoro::Task<> revokeFlow(int row);
    QCoro::Task<> revokeOthersFlow();

Q_SIGNALS:
    void busyChanged();
    void accountChanged();
    void avatarChanged();
    void devicesChanged();
    /// A flow finished the screen: the view goes back.
    void goBack();
    /// The devices screen is done (this device was logged out).
    void devicesGoBack();

private:
    void setBusy(bool on);
    void showDevices(const QJsonObject &result);
    /// A failed logout of devices: "登录已失效" after a revocation, else the error.
    QCoro::Task<> reportRevokeFailure(QJsonObject result, QString fallback);

    AccountClient &m_client;
    CloudBackup &m_backup;
    AppSettings &m_settings;
    Interaction &m_ui;
    DataPaths m_paths;
    bool m_busy = false;
    bool m_devicesLoading = false;
    QString m_devicesError;
    QVariantList m_devices;
    int m_devicesGeneration = 0;
};
