#pragma once

#include "apiclient.h"
#include "serverprocess.h"

#include <QObject>
#include <QTemporaryDir>

#include <memory>

/// The server as anyone on the internet may reach it, against the real executable:
/// hostile bodies, slow clients, connection limits and byte ranges (hostilebodiestest.cpp);
/// forwarded addresses, lockout, concurrent, slow and oversized uploads, a lost COMMIT
/// answer, the operator's paths and a graceful stop (hostilefaultstest.cpp).
class ServerHostileTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void hostileBodies_data();
    void hostileBodies();
    void slowClients_data();
    void slowClients();
    void connectionLimits();
    void ranges_data();
    void ranges();
    void forwardedAddresses_data();
    void forwardedAddresses();
    void lockout();
    void twoUploadsOfOneAccount();
    void slowUploadIsDropped();
    void fullStorage();
    void lostCommitAnswer();
    void operatorPaths();
    void gracefulStop_data();
    void gracefulStop();
    void serviceManagerIsTold();

private:
    std::unique_ptr<ServerProcess> startServer(
        const QString &name, const QStringList &extra, const QString &databaseUrl = {});
    QString registerAccount(const ApiClient &api, const QString &name);
    QStringList leftovers(const QString &name) const;
    QString dataDir(const QString &name) const { return m_home.path() + QLatin1Char('/') + name; }

    QTemporaryDir m_home;
    TestBackend m_backend;
    std::unique_ptr<ServerProcess> m_main;
    QString m_token;
    int m_names = 0;
};
