#pragma once

#include "db/sqldatabase.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

/// The database the servers of one test run use: SQLite files in their data folders, or one
/// PostgreSQL database created for this run in the cluster WRENLET_TEST_PG_URL names and
/// dropped at the end.
class TestBackend
{
public:
    /// From WRENLET_TEST_BACKEND ("sqlite", the default, or "postgresql").
    TestBackend();
    ~TestBackend();

    bool isPostgres() const { return m_postgres; }
    /// False (with the reason) when the PostgreSQL run has no cluster or it is unreachable.
    bool prepare(QString *reason);
    /// The --database value for a server keeping its data in `dataDir`.
    QString databaseUrl(const QString &dataDir) const;
    /// Runs SQL straight against the database of the server in `dataDir`.
    SqlRows query(
        const QString &dataDir, const std::string &sql, const std::vector<SqlValue> &params = {});

private:
    bool m_postgres = false;
    QString m_clusterUrl;
    QString m_databaseName;
    QString m_databaseUrl;
};

/// The real wrenlet-server executable, started on 127.0.0.1 with a free port.
class ServerProcess
{
public:
    ~ServerProcess();

    /// Starts the server and waits for its "listening on" line; false with the output on
    /// failure.
    bool start(const QStringList &arguments, QString *error);
    /// SIGTERM, then waits for the exit; the exit code (-1 when it had to be killed).
    int stop();
    int port() const { return m_port; }
    /// The process id while it runs, else 0.
    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    /// Resident memory of the running server in KiB (VmRSS), or -1.
    qint64 residentKiB() const;
    /// Sends SIGTERM without waiting.
    void terminate();
    /// The environment of the next start (default: this process's).
    void setEnvironment(const QProcessEnvironment &environment) { m_environment = environment; }
    /// Waits until the server has ended by itself; false when it still runs after `ms`.
    bool waitForEnd(int ms);
    QByteArray output() const { return m_output; }
    /// The exit code of a server that ended (-1 when it was killed or still runs).
    int exitCode() const { return m_exitCode; }

private:
    std::unique_ptr<QProcess> m_process;
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
    QByteArray m_output;
    int m_port = -1;
    int m_exitCode = -1;
};

/// Runs the server binary with `arguments` to completion (for --help and refused settings).
int runServerToEnd(const QStringList &arguments, QByteArray *output);
