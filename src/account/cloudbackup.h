#pragma once

#include "account/accountclient.h"
#include "account/backuparchive.h"
#include "base/result.h"
#include "storage/datapaths.h"

#include <QCborMap>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QVariantList>

#include <QCoroTask>

class AppSettings;
class Interaction;

/// The one cloud backup of the account: packing the data folder and uploading it, the
/// daily automatic backup, reading what the server holds, and restoring it.
///
/// The archive's Settings.json leaves out the secrets (the login token and the providers'
/// API keys): a backup sits on a server, and a restore keeps this device's own values of
/// them, and of its device identity.
class CloudBackup : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY infoChanged)
    Q_PROPERTY(bool hasBackup READ hasBackup NOTIFY infoChanged)
    Q_PROPERTY(QString error READ error NOTIFY infoChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY infoChanged)
    Q_PROPERTY(QString backupRowText READ backupRowText NOTIFY infoChanged)
    Q_PROPERTY(QString restoreRowText READ restoreRowText NOTIFY infoChanged)
    Q_PROPERTY(QString refreshRowText READ refreshRowText NOTIFY infoChanged)
    Q_PROPERTY(QString autoRowText READ autoRowText NOTIFY infoChanged)
public:
    /// Time between two automatic backups.
    static constexpr qint64 IntervalMs = 86400000;
    /// The automatic backup at start waits this long after loading.
    static constexpr int StartDelayMs = 5000;

    CloudBackup(AccountClient &client, AppSettings &settings, Interaction &ui, DataPaths paths,
        QObject *parent = nullptr);

    /// Due when there was none yet or at least a day has passed since the last one.
    static bool isDue(qint64 lastAutoBackup, qint64 nowMs);

    /// The settings snapshot for the archive, without the secrets.
    QByteArray settingsForArchive() const;
    /// The archive's settings made ready to apply here: this device's token, API keys,
    /// keyring listing and device identity win over the archive's. Applied as read (not
    /// written out again), so 6.0 stays a Double.
    Result<QCborMap> settingsToApply(const QByteArray &archived) const;

    /// Packs the data folder into a new archive in the temporary folder; its path.
    QCoro::Task<Result<QString>> pack(BackupArchive::Progress progress = {});
    /// Uploads `archive` and checks that the server lists it with the archive's size.
    QCoro::Task<QJsonObject> uploadVerified(
        const QString &archive, AccountClient::Progress progress = {});
    /// The backup routine: "ok" with "size" and "file", or "error" (and "code"), or
    /// "skipped" when not logged in, switched off or not due (unless `force`).
    QCoro::Task<QJsonObject> runBackup(
        bool force, BackupArchive::Progress packing = {}, AccountClient::Progress uploading = {});
    /// Waits `delayMs`, then backs up when switched on, logged in and due.
    QCoro::Task<> autoBackupAtStart(int delayMs = StartDelayMs);
    /// Restores `archive` over the data folder, then applies its settings; the entries
    /// handled.
    QCoro::Task<Result<int>> restoreArchive(
        const QString &archive, BackupArchive::Progress progress = {});

    /// Reads what the server holds into the backup information.
    QCoro::Task<> reload();

    // The backup dialog's rows.
    QCoro::Task<> manualBackup();
    QCoro::Task<> setAutoBackup(bool on);
    QCoro::Task<> refresh();
    QCoro::Task<> restoreFromServer();

    // For the views: the flows above, started without being awaited.
    Q_INVOKABLE void startReload();
    Q_INVOKABLE void startManualBackup();
    Q_INVOKABLE void startSetAutoBackup(bool on);
    Q_INVOKABLE void startRefresh();
    Q_INVOKABLE void startRestore();

    bool loading() const { return m_loading; }
    bool hasBackup() const { return !m_current.isEmpty(); }
    QString error() const { return m_error; }
    QJsonObject current() const { return m_current; }
    /// "已有备份：time · N.N MB", or what is known instead.
    QString statusText() const;
    /// The dialog's row texts.
    QString backupRowText() const;
    QString restoreRowText() const;
    QString refreshRowText() const;
    QString autoRowText() const;

    static QString timeText(const QJsonObject &descriptor);
    /// The rows of the chooser offered when the server holds several backups: each
    /// backup's name ("-" when it has none) and its size and time.
    static QVariantList backupRows(const QJsonArray &files);
    static QString megabytes(double bytes, int decimals);

Q_SIGNALS:
    void infoChanged();
    /// A flow asks the backup dialog to close.
    void closeDialog();

private:
    QCoro::Task<> setLastBackupNow();
    QCoro::Task<QJsonObject> packAndUpload(
        QString *archive, BackupArchive::Progress packing, AccountClient::Progress uploading);
    QCoro::Task<> downloadAndRestore(QString name, QString *downloaded);

    AccountClient &m_client;
    AppSettings &m_settings;
    Interaction &m_ui;
    DataPaths m_paths;
    bool m_loading = false;
    QString m_error;
    QJsonObject m_current;
};
