#pragma once

#include "account/accountclient.h"
#include "base/interaction.h"
#include "storage/appsettings.h"
#include "storage/settingsstore.h"

#include <QNetworkAccessManager>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

/// The real account server, started on a free port of 127.0.0.1 with its own temporary
/// data folder, and stopped with the fixture.
class AccountServer
{
public:
    AccountServer();
    ~AccountServer();
    /// False (with the server's output in `error`) when it did not start.
    bool start(QString *error, const QStringList &extra = {});
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    QTemporaryDir m_data;
    QProcess m_process;
    int m_port = -1;
};

/// One device of a test: its own settings file, values, toasts and client. The device
/// identity is made at construction as at a real start.
struct TestDevice {
    explicit TestDevice(const QString &folder, const QString &baseUrl);

    QNetworkAccessManager network;
    SettingsStore store;
    AppSettings settings { &store };
    Interaction ui;
    QStringList toasts;
    std::unique_ptr<AccountClient> client;

    /// Registers (or logs in when `login`) and saves the login; false on failure.
    bool signIn(const QString &user, const QString &password, bool login = false);
};
