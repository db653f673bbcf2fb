#include "serverprocess.h"

#include "db/opendatabase.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <csignal>

TestBackend::TestBackend()
{
    m_postgres = qEnvironmentVariable("WRENLET_TEST_BACKEND") == QLatin1String("postgresql");
}

TestBackend::~TestBackend()
{
    if (m_databaseName.isEmpty())
        return;
    try {
        auto db = openDatabase(m_clusterUrl.toStdString(), 1);
        db->acquire()->query(
            "DROP DATABASE IF EXISTS " + m_databaseName.toStdString() + " WITH (FORCE)");
    } catch (const std::exception &e) {
        qWarning("could not drop %s: %s", qPrintable(m_databaseName), e.what());
    }
}

bool TestBackend::prepare(QString *reason)
{
    if (!m_postgres)
        return true;
    m_clusterUrl = qEnvironmentVariable("WRENLET_TEST_PG_URL");
    if (m_clusterUrl.isEmpty()) {
        *reason = QStringLiteral("WRENLET_TEST_PG_URL is not set");
        return false;
    }
    m_databaseName = QStringLiteral("wrenlet_test_%1_%2")
                         .arg(QCoreApplication::applicationPid())
                         .arg(QRandomGenerator::global()->generate() % 100000);
    try {
        auto db = openDatabase(m_clusterUrl.toStdString(), 1);
        db->acquire()->query("CREATE DATABASE " + m_databaseName.toStdString());
    } catch (const std::exception &e) {
        *reason = QStringLiteral("cannot create a database in %1: %2")
                      .arg(m_clusterUrl, QString::fromUtf8(e.what()));
        m_databaseName.clear();
        return false;
    }
    // The cluster URL with its database replaced: postgresql://user@host:port/<name>
    QString base = m_clusterUrl.section(QLatin1Char('?'), 0, 0);
    const int slash = base.lastIndexOf(QLatin1Char('/'));
    if (slash > QStringLiteral("postgresql://").size())
        base.truncate(slash);
    m_databaseUrl = base + QLatin1Char('/') + m_databaseName;
    return true;
}

QString TestBackend::databaseUrl(const QString &dataDir) const
{
    return m_postgres ? m_databaseUrl
                      : QStringLiteral("sqlite:") + dataDir + QStringLiteral("/wrenlet.db");
}

SqlRows TestBackend::query(
    const QString &dataDir, const std::string &sql, const std::vector<SqlValue> &params)
{
    auto db = openDatabase(databaseUrl(dataDir).toStdString(), 1);
    return db->acquire()->query(sql, params);
}

ServerProcess::~ServerProcess()
{
    stop();
}

bool ServerProcess::start(const QStringList &arguments, QString *error)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setProcessEnvironment(m_environment);
    m_process->start(QStringLiteral(WRENLET_SERVER_BINARY),
        QStringList { QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0") } + arguments);
    if (!m_process->waitForStarted(10000)) {
        *error = m_process->errorString();
        return false;
    }
    static const QRegularExpression listening(
        QStringLiteral("listening on https?://127\\.0\\.0\\.1:(\\d+)"));
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        m_process->waitForReadyRead(200);
        m_output += m_process->readAll();
        const auto match = listening.match(QString::fromUtf8(m_output));
        if (match.hasMatch()) {
            m_port = match.captured(1).toInt();
            return true;
        }
        if (m_process->state() == QProcess::NotRunning)
            break;
    }
    *error = QStringLiteral("the server did not start: ") + QString::fromUtf8(m_output);
    stop();
    return false;
}

int ServerProcess::stop()
{
    if (!m_process)
        return -1;
    int code = -1;
    if (m_process->state() != QProcess::NotRunning) {
        ::kill(pid_t(m_process->processId()), SIGTERM);
        if (m_process->waitForFinished(15000) && m_process->exitStatus() == QProcess::NormalExit)
            code = m_process->exitCode();
        else
            m_process->kill();
        m_process->waitForFinished(5000);
    } else if (m_process->exitStatus() == QProcess::NormalExit) {
        code = m_process->exitCode();
    }
    m_output += m_process->readAll();
    m_process.reset();
    m_exitCode = code;
    return code;
}

qint64 ServerProcess::residentKiB() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void ServerProcess::terminate()
{
    if (m_process && m_process->state() != QProcess::NotRunning)
        ::kill(pid_t(m_process->processId()), SIGTERM);
}

bool ServerProcess::waitForEnd(int ms)
{
    if (!m_process)
        return true;
    if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(ms))
        return false;
    m_output += m_process->readAll();
    m_exitCode = m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    m_process.reset();
    return true;
}

int runServerToEnd(const QStringList &arguments, QByteArray *output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(WRENLET_SERVER_BINARY), arguments);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
