/*
 * Runs the account server as a child process and gives each simulated device its own store,
 * settings and client. The server must be started before baseUrl() is of use, because the port is
 * known only once the server has announced it.
 */
#include "accountfixture.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QRegularExpression>

AccountServer::AccountServer() = default;

// Asks the process to end and kills it after ten seconds. m_data is declared before m_process, so
// the data folder is removed after the process has been dealt with.
AccountServer::~AccountServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool AccountServer::start(QString *error, const QStringList &extra)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system choose a free one, which the loop below reads from the output.
    m_process.start(QStringLiteral(WRENLET_SERVER_BINARY),
        QStringList { "--listen", "127.0.0.1:0", "--data", m_data.path(), "--threads", "8" }
            + extra);
    if (!m_process.waitForStarted(10000)) {
        *error = m_process.errorString();
        return false;
    }
    static const QRegularExpression listening("listening on http://127\\.0\\.0\\.1:(\\d+)");
    QByteArray output;
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(200);
        output += m_process.readAll();
        const auto match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            m_port = match.captured(1).toInt();
            return true;
        }
    }
    *error = QString::fromUtf8(output);
    return false;
}

TestDevice::TestDevice(const QString &folder, const QString &baseUrl)
    : store(folder + "/settings.json")
{
    // The settings are built on this store, so it is loaded before them.
    store.load();
    QCoro::waitFor(settings.loadAtStart());
    QObject::connect(&ui, &Interaction::toastRequested, &ui,
        [this](const QString &text) { toasts.append(text); });
    client = std::make_unique<AccountClient>(network, settings, ui, baseUrl);
}

bool TestDevice::signIn(const QString &user, const QString &password, bool login)
{
    const QJsonObject result = login
        ? QCoro::waitFor(client->login(user, password))
        : QCoro::waitFor(client->registerAccount(user, password, user + "@example.org"));
    if (!result.value("ok").toBool())
        return false;
    // Name and mail address are saved as the server returned them, not as typed.
    const QJsonObject who = result.value("user").toObject();
    QCoro::waitFor(client->saveLogin(who.value("email").toString(),
        result.value("token").toString(), who.value("username").toString()));
    return true;
}
