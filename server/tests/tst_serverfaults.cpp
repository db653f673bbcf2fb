// The server killed, or its disk full, in the middle of a backup upload.
//
// A data folder holds an account with one backup (the old archive). The server, with the
// fault shim preloaded, receives a new archive and is killed with SIGKILL at the 1st, 2nd,
// ... write, fsync or rename it makes from the first byte of the upload on (its SQLite
// database's included), until an upload gets through; or its writes fail with ENOSPC from
// the Nth on. Then it is started again without the shim: the database opens, the account
// logs in and lists its devices, and the backup is the old or the new archive, complete,
// with a listing that agrees with the bytes.
#include "apiclient.h"
#include "faultrun.h"
#include "serverprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace FaultRun;
Q_DECLARE_METATYPE(FaultRun::Mode)

namespace {

struct Backup {
    QString name;
    qint64 listedSize = -1;
    QByteArray bytes;
};

} // namespace

class ServerFaultsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void interruptedUpload_data();
    void interruptedUpload();

private:
    QStringList arguments(const QString &dataDir) const;
    std::unique_ptr<ServerProcess> start(const QString &dataDir, const QProcessEnvironment &env);
    /// The backup the account sees: its listing and its download.
    Backup backupOf(const ApiClient &api, const QString &token, QString *problem) const;

    QTemporaryDir m_home;
    QString m_base;
    QString m_run;
    QString m_username = QStringLiteral("faults");
    QString m_password = QStringLiteral("a-long-password-1");
    QString m_token;
    QByteArray m_old = pseudoRandomBytes(96 * 1024 + 5, 11);
    QByteArray m_new = pseudoRandomBytes(160 * 1024 + 3, 12);
    QString m_oldName;
};

QStringList ServerFaultsTest::arguments(const QString &dataDir) const
{
    // A few threads: the server starts and stops dozens of times.
    return { QStringLiteral("--data"), dataDir, QStringLiteral("--database"),
        QStringLiteral("sqlite:") + dataDir + QStringLiteral("/wrenlet.db"),
        QStringLiteral("--threads"), QStringLiteral("4") };
}

std::unique_ptr<ServerProcess> ServerFaultsTest::start(
    const QString &dataDir, const QProcessEnvironment &env)
{
    auto server = std::make_unique<ServerProcess>();
    server->setEnvironment(env);
    QString error;
    if (!server->start(arguments(dataDir), &error)) {
        qWarning("%s", qPrintable(error));
        return nullptr;
    }
    return server;
}

Backup ServerFaultsTest::backupOf(
    const ApiClient &api, const QString &token, QString *problem) const
{
    Backup backup;
    const Reply list = api.get("/api/uploads", token);
    const QJsonArray files = list.json.value(QStringLiteral("files")).toArray();
    if (!list.ok() || files.size() != 1) {
        *problem = QStringLiteral("listing: ") + QString::fromUtf8(list.body);
        return backup;
    }
    backup.name = files.first().toObject().value(QStringLiteral("name")).toString();
    backup.listedSize = files.first().toObject().value(QStringLiteral("size")).toInteger();
    const Reply down = api.get("/api/download/" + backup.name.toStdString(), token);
    if (down.status != 200) {
        *problem = QStringLiteral("download of %1: %2 %3")
                       .arg(backup.name)
                       .arg(down.status)
                       .arg(QString::fromUtf8(down.body));
        return backup;
    }
    backup.bytes = down.body;
    return backup;
}

void ServerFaultsTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    m_base = m_home.filePath(QStringLiteral("base"));
    m_run = m_home.filePath(QStringLiteral("run"));
    auto server = start(m_base, QProcessEnvironment::systemEnvironment());
    QVERIFY(server);
    const ApiClient api(server->port());
    const Reply registered = api.post("/api/register",
        credentials(m_username, m_password,
            deviceBlock(QStringLiteral("faults-pc"), QStringLiteral("PC"), QStringLiteral("Linux")),
            QStringLiteral("faults@example.org")));
    QVERIFY2(registered.ok(), registered.body.constData());
    m_token = registered.json.value(QStringLiteral("token")).toString();
    const Reply uploaded = api.upload(m_old, m_token);
    QVERIFY2(uploaded.ok(), uploaded.body.constData());
    m_oldName = uploaded.json.value(QStringLiteral("file")).toString();
    QCOMPARE(server->stop(), 0);
}

void ServerFaultsTest::interruptedUpload_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::newRow("killed") << Mode::Kill;
    QTest::newRow("disk full") << Mode::Enospc;
    QTest::newRow("one write refused") << Mode::EnospcOnce;
}

void ServerFaultsTest::interruptedUpload()
{
    QFETCH(Mode, mode);
    const QProcessEnvironment plain = QProcessEnvironment::systemEnvironment();
    const QString report = m_home.filePath(QStringLiteral("steps"));
    // The steps of one whole upload, from its first byte on.
    QVERIFY(copyTree(m_base, m_run));
    int steps = 0;
    {
        auto counted = start(m_run,
            shimEnvironment(plain, mode == Mode::Kill ? Mode::Count : Mode::Enospc, 0, m_run,
                QStringLiteral("/.upload-"), report));
        QVERIFY(counted);
        QVERIFY(ApiClient(counted->port()).upload(m_new, m_token).ok());
        // Read before the stop: closing the database adds steps that are not the upload's.
        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        steps = file.readAll().trimmed().toInt();
        QCOMPARE(counted->stop(), 0);
    }
    QVERIFY(steps > 0);

    // The number of steps is not the same in every run (how the body arrives decides how
    // many pieces it is moved in), so the runs go on until one never reaches its point.
    bool reachedEveryPoint = true;
    int at = 0;
    while (reachedEveryPoint) {
        ++at;
        QVERIFY2(at <= 3 * steps + 20, "the upload never completes without an injection");
        const QString where
            = QStringLiteral("%1 at step %2 of about %3: ").arg(modeName(mode)).arg(at).arg(steps);
        QVERIFY(copyTree(m_base, m_run));
        QFile::remove(report);
        auto faulty = start(
            m_run, shimEnvironment(plain, mode, at, m_run, QStringLiteral("/.upload-"), report));
        QVERIFY(faulty);
        const Reply answer = ApiClient(faulty->port()).upload(m_new, m_token);
        // Read before the stop: closing the database adds steps that are not the upload's.
        if (mode == Mode::Kill && answer.status == -1)
            QVERIFY2(
                faulty->waitForEnd(15000), qPrintable(where + QStringLiteral("still running")));
        QFile reached(report);
        const int stepsReached
            = reached.open(QIODevice::ReadOnly) ? reached.readAll().trimmed().toInt() : 0;
        reachedEveryPoint = stepsReached >= at;
        if (mode == Mode::Kill && reachedEveryPoint) {
            QCOMPARE(answer.status, -1);
        } else {
            if (!reachedEveryPoint)
                QVERIFY2(answer.ok(), qPrintable(where + QString::fromUtf8(answer.body)));
            // Its shutdown may meet the injection point too (the database's last writes):
            // one more crash for the checks below.
            faulty->stop();
        }

        auto again = start(m_run, plain);
        QVERIFY2(again, qPrintable(where + QStringLiteral("the server does not start again")));
        const ApiClient api(again->port());
        QVERIFY2(api.get("/api/devices", m_token).ok(), qPrintable(where + "the token is refused"));
        // A second device, so the first one's token stays valid for the next run.
        const Reply login = api.post("/api/login",
            credentials(m_username, m_password,
                deviceBlock(QStringLiteral("faults-laptop"), QStringLiteral("PC"),
                    QStringLiteral("Linux"))));
        QVERIFY2(login.ok(), qPrintable(where + QString::fromUtf8(login.body)));
        QString problem;
        const Backup backup
            = backupOf(api, login.json.value(QStringLiteral("token")).toString(), &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(where + problem));
        const bool isOld = backup.bytes == m_old && backup.name == m_oldName;
        const bool isNew = backup.bytes == m_new && backup.name != m_oldName;
        QVERIFY2(isOld || isNew,
            qPrintable(where
                + QStringLiteral("backup %1 of %2 bytes, listed with %3")
                      .arg(backup.name)
                      .arg(backup.bytes.size())
                      .arg(backup.listedSize)));
        QCOMPARE(backup.listedSize, qint64(backup.bytes.size()));
        if (mode != Mode::Kill && !answer.ok())
            QVERIFY2(
                isOld, qPrintable(where + QStringLiteral("a refused upload replaced the backup")));
        if (answer.ok())
            QVERIFY2(isNew, qPrintable(where + QStringLiteral("an accepted upload was lost")));
        QCOMPARE(again->stop(), 0);
    }
    qInfo("backup upload, %s: %d injection points, the backup always whole",
        qPrintable(modeName(mode)), at - 1);
}

QTEST_GUILESS_MAIN(ServerFaultsTest)
#include "tst_serverfaults.moc"
