#pragma once

#include "accountfixture.h"

#include "account/cloudbackup.h"
#include "storage/secretvault.h"
#include "support/testhome.h"

#include <QMap>
#include <QStringList>

/// Every file below `root` with its bytes, by relative path.
QMap<QString, QByteArray> filesBelow(const QString &root);
/// The same without Resources (which a backup leaves out).
QMap<QString, QByteArray> backedUpFiles(const QString &root);
/// The permission bits of a file or folder (0 when it is not there).
unsigned modeOf(const QString &path);

/// A keyring in memory: what it holds is what the device's secrets went to.
class MemoryVault : public SecretVault
{
public:
    QMap<QString, QString> secrets;
    QCoro::Task<Result<std::optional<QString>>> read(QString name) override;
    QCoro::Task<Result<>> write(QString name, QString secret) override;
    QCoro::Task<Result<>> remove(QString name) override;
};

/// A device with a data folder of its own and the backup over it; every question is
/// answered yes (the first backup when a chooser asks), and the progress dialog's values
/// and messages are kept.
struct BackupDevice {
    BackupDevice(const QString &home, const QString &baseUrl);

    DataPaths paths;
    TestDevice device;
    CloudBackup backup;
    QStringList asked;
    QList<double> progress;
    QStringList messages;
};

/// What the cloud tests share: a throw-away home, the real account server, and the
/// backups' own temporary folder (TMPDIR), so that what they leave there can be seen.
struct CloudFixture {
    TestHome home;
    AccountServer server;
    QString tmp;
    int users = 0;

    /// Starts the server and points TMPDIR at `tmp`; false with the reason on failure.
    bool start(QString *error);
    /// A new home folder below the test's own.
    QString newHome(const QString &name) const;
    /// What is in the temporary folder now.
    QStringList temporaryFiles() const;
    /// A small data folder: a chat list, a conversation, a picture, a catalogue cache and a
    /// workspace note.
    static void seed(const DataPaths &paths);
};
