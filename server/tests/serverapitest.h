#pragma once

#include "apiclient.h"
#include "objectstore.h"
#include "serverprocess.h"

#include <QObject>
#include <QTemporaryDir>

#include <memory>

/// A signed-in device of a test account.
struct Session {
    QString username;
    QString password;
    QString token;
    qint64 deviceId = 0;
};

/// The server's API through HTTP, against the real executable: accounts and devices
/// (accountstest.cpp), backups (backuptest.cpp), and the feed, pictures, limits and settings
/// (servicetest.cpp). One server runs for the whole suite; tests that need other settings
/// start their own.
class ServerApiTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // accountstest.cpp
    void registerAndLogin();
    void registerRefused_data();
    void registerRefused();
    void registerAccepted_data();
    void registerAccepted();
    void loginRefused_data();
    void loginRefused();
    void malformedBodies_data();
    void malformedBodies();
    void tokenRequired_data();
    void tokenRequired();
    void deviceList();
    void loginFromSameDeviceReplacesItsToken();
    void bindDevice();
    void revokeTakesEffectOnNextRequest();
    void revokeRefused_data();
    void revokeRefused();
    void revokeAllOthers();
    void logout();
    void concurrentLogins();

    // backuptest.cpp
    void backupRoundTripAndReplace();
    void backupBelongsToItsAccount();
    void olderBackupFileIsServedThenReplaced();
    void downloadNamesAreNeverPaths_data();
    void downloadNamesAreNeverPaths();
    void incompleteUploadsLeaveNothing();
    void concurrentUploads();
    void twoProcessesShareDatabaseAndFolder();

    // servicetest.cpp
    void oversizedBodies_data();
    void oversizedBodies();
    void expectContinue();
    void rateLimits();
    void noSecretsAtRest();
    void weakHashUpgradedAtLogin();
    void feedAndPictures();
    void picturesFromDataFolder();
    void requestHeadsAreBounded_data();
    void requestHeadsAreBounded();
    void pipelinedRequests();
    void unknownPaths_data();
    void unknownPaths();
    void commandLine_data();
    void commandLine();
    void servesTls();

private:
    /// A fresh user name for this run.
    QString newName(const QString &prefix = QStringLiteral("user"));
    /// Registers a fresh account with one device; `ok` is false when the server refused.
    Session registerAccount(const ApiClient &api, bool *ok, const QString &deviceId = {});
    Session login(const ApiClient &api, const Session &account, const QString &deviceId, bool *ok);
    qint64 userId(const QString &dataDir, const QString &username);
    /// Starts an extra server with its own data folder on this run's database.
    std::unique_ptr<ServerProcess> startServer(const QString &dataDir, const QStringList &extra);
    QString mainDataDir() const { return m_home.path() + QStringLiteral("/main"); }
    /// What an upload left behind: temporary files in the folder, or objects of the store
    /// that no record names.
    QStringList uploadLeftovers(const QString &dataDir);
    /// Backup files in the folder, or objects in the store.
    int storedBackups(const QString &dataDir) const;
    /// The settings every server of the run gets for its backups.
    QStringList storeArguments() const;

    QTemporaryDir m_home;
    TestBackend m_backend;
    /// Set for the run with backups in an object store (WRENLET_TEST_STORE=s3).
    bool m_s3 = false;
    TestObjectStore m_store;
    std::unique_ptr<ServerProcess> m_main;
    ApiClient m_api;
    /// An account on the main server for tests that need any valid token.
    Session m_fixture;
    /// A second account, for calls that must not reach the fixture's devices.
    Session m_neighbour;
    int m_names = 0;
    struct BackupPair {
        Session owner, other;
        QString name, otherName;
        QByteArray archive;
    } m_backupPair;
    /// A server whose settings come from a config file: uploads limited to 1 MB.
    std::unique_ptr<ServerProcess> m_limited;
    Session m_limitedUser;
};
