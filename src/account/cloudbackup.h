#pragma once

#include "account/accountclient.h"
#include "account/backuparchive.h"
#include "base/result.h"
#include "storage/datafolderhold.h"
#include "storage/datapaths.h"

#include <QCborMap>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QVariantList>

#include <QCoroTask>

#include <functional>
#include <memory>

class AppSettings;
class Interaction;
class PrivateFolder;

/// The one cloud backup of the account: packing the data folder and uploading it, the
/// daily automatic backup, reading what the server holds, and restoring it.
///
/// The archive's Settings.json leaves out the secrets (the login token and the providers'
/// API keys): a backup sits on a server, and a restore keeps this device's own values of
/// them, of its login and of its device identity.
///
/// Archives live in a private temporary folder (`PrivateFolder`) for as long as they are
/// needed. From its start to its end a restore holds the data folder and the settings file
/// (`DataFolderHold`), so nothing the application keeps in memory is written over the
/// restored files; once they are in place, the owner's `AfterRestore` hook reads every store
/// anew from disk.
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

    /// Runs once a restore has put its files in place (the hold has ended, the settings are
    /// applied): the owner reads its stores again from disk, so what the window shows is
    /// what was restored and nothing older is written over it.
    using AfterRestore = std::function<QCoro::Task<>()>;
    void setAfterRestore(AfterRestore hook) { m_afterRestore = std::move(hook); }
    /// Runs before a restore holds the data folder: the owner ends what would still write
    /// into the files the restore replaces (an AI answer on its way).
    void setBeforeRestore(AfterRestore hook) { m_beforeRestore = std::move(hook); }

    /// An archive in a private temporary folder, which goes with the last copy of it.
    struct Archive {
        std::shared_ptr<PrivateFolder> folder;
        QString path;
        /// Files of the data folder that could not be read in full and are not in it.
        QStringList leftOut;
    };
    /// How packing reads the files (tests make one fail); the default reads them.
    void setPackReader(BackupArchive::ReadChunk read) { m_packReader = std::move(read); }
    /// The code of `pack`'s failure when a restore held the data folder meanwhile.
    static constexpr int HeldByRestore = 2;
    /// Where the private temporary folders are made, and their names' prefix.
    static QString temporaryPrefix();
    /// Removes what a run that ended abruptly left behind: its private temporary folders and
    /// the work folders of an unfinished restore (one still holding files it replaced stays
    /// and is logged). Blocking; the start runs it on a worker.
    static void removeLeftovers(const QString &dataRoot);
    /// `removeLeftovers` on a worker.
    QCoro::Task<> removeLeftoversInBackground();
    /// The part of a result text that names what a backup left out ("" when nothing).
    static QString leftOutText(const QJsonObject &result);

    /// Due when there was none yet or at least a day has passed since the last one.
    static bool isDue(qint64 lastAutoBackup, qint64 nowMs);

    /// The settings snapshot for the archive, without the secrets.
    QByteArray settingsForArchive() const;
    /// The archive's settings made ready to apply here: this device's token, API keys,
    /// keyring listing and device identity win over the archive's. Applied as read (not
    /// written out again), so 6.0 stays a Double.
    Result<QCborMap> settingsToApply(const QByteArray &archived) const;

    /// Packs the data folder into a new archive in a private temporary folder.
    QCoro::Task<Result<Archive>> pack(BackupArchive::Progress progress = {});
    /// Uploads `archive` and checks that the server lists it with the archive's size. When
    /// the list cannot be read the upload still counts, with "verified" false.
    QCoro::Task<QJsonObject> uploadVerified(
        const QString &archive, AccountClient::Progress progress = {});
    /// The backup routine: "ok" with "size" and "file" ("verified" false when the server's
    /// list could not be read to check it, "leftOut" naming files that could not be read),
    /// or "error" (and "code"), or "skipped" when not logged in, switched off, not due
    /// (unless `force`) or while a restore holds the data folder.
    QCoro::Task<QJsonObject> runBackup(
        bool force, BackupArchive::Progress packing = {}, AccountClient::Progress uploading = {});
    /// Waits `delayMs`, then backs up when switched on, logged in and due.
    QCoro::Task<> autoBackupAtStart(int delayMs = StartDelayMs);
    /// Runs the `BeforeRestore` hook, restores `archive` over the data folder while holding
    /// it, applies its settings and runs the `AfterRestore` hook; the entries handled. A failure
    /// leaves the folder, the settings and the application as they were.
    QCoro::Task<Result<int>> restoreArchive(
        const QString &archive, BackupArchive::Progress progress = {});
    /// The folders and files a restore holds: the data folder and the settings file.
    QStringList heldPaths() const;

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
    QCoro::Task<Result<QJsonObject>> packAndUpload(
        BackupArchive::Progress packing, AccountClient::Progress uploading);
    QCoro::Task<Result<>> downloadAndRestore(
        QString name, std::shared_ptr<DataFolderHold::Lock> hold);
    QCoro::Task<Result<int>> restoreHeld(QString archive, BackupArchive::Progress progress,
        std::shared_ptr<DataFolderHold::Lock> hold);
    /// Applies the archive's settings to the store; logs and keeps the file when it cannot.
    void applyRestoredSettings(const QByteArray &archived);
    /// The toast of a successful upload: `done` when it was verified.
    static QString uploadedText(const QJsonObject &result, const QString &done);

    AccountClient &m_client;
    AppSettings &m_settings;
    Interaction &m_ui;
    DataPaths m_paths;
    AfterRestore m_afterRestore;
    AfterRestore m_beforeRestore;
    BackupArchive::ReadChunk m_packReader;
    bool m_loading = false;
    QString m_error;
    QJsonObject m_current;
};
