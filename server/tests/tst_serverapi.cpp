#include "serverapitest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdio>

QString ServerApiTest::newName(const QString &prefix)
{
    return prefix + QLatin1Char('_') + QString::number(++m_names);
}

Session ServerApiTest::registerAccount(const ApiClient &api, bool *ok, const QString &deviceId)
{
    Session s;
    s.username = newName();
    s.password = QStringLiteral("secret-") + s.username;
    const QString device = deviceId.isEmpty() ? s.username + QStringLiteral("-pc") : deviceId;
    const Reply r = api.post("/api/register",
        credentials(s.username, s.password,
            deviceBlock(device, QStringLiteral("PC"), QStringLiteral("Linux")),
            s.username + QStringLiteral("@example.org")));
    s.token = r.json.value(QStringLiteral("token")).toString();
    *ok = r.status == 200 && r.ok() && !s.token.isEmpty();
    if (*ok)
        s.deviceId
            = api.get("/api/devices", s.token).json.value(QStringLiteral("current")).toInteger();
    else
        qWarning("register refused: %d %s", r.status, r.body.constData());
    return s;
}

Session ServerApiTest::login(
    const ApiClient &api, const Session &account, const QString &deviceId, bool *ok)
{
    Session s = account;
    const Reply r = api.post("/api/login",
        credentials(account.username, account.password,
            deviceBlock(
                deviceId, deviceId + QStringLiteral(" name"), QStringLiteral("Android 14"))));
    s.token = r.json.value(QStringLiteral("token")).toString();
    *ok = r.status == 200 && r.ok() && !s.token.isEmpty();
    if (*ok)
        s.deviceId
            = api.get("/api/devices", s.token).json.value(QStringLiteral("current")).toInteger();
    else
        qWarning("login refused: %d %s", r.status, r.body.constData());
    return s;
}

qint64 ServerApiTest::userId(const QString &dataDir, const QString &username)
{
    const SqlRows rows = m_backend.query(
        dataDir, "SELECT id FROM users WHERE username = ?", { username.toStdString() });
    return rows.empty() ? -1 : rows.front().integer(0);
}

std::unique_ptr<ServerProcess> ServerApiTest::startServer(
    const QString &dataDir, const QStringList &extra)
{
    auto server = std::make_unique<ServerProcess>();
    QString error;
    const QStringList args = QStringList { QStringLiteral("--data"), dataDir,
        QStringLiteral("--database"), m_backend.databaseUrl(dataDir) }
        + storeArguments() + extra;
    if (!server->start(args, &error)) {
        qWarning("%s", qPrintable(error));
        return nullptr;
    }
    return server;
}

QStringList ServerApiTest::storeArguments() const
{
    if (!m_s3)
        return {};
    // The credentials come from a file here; servers started without the setting take them
    // from the environment.
    return m_store.serverArguments(QStringLiteral("run/"))
        + QStringList { QStringLiteral("--s3-credentials"),
              m_home.path() + QStringLiteral("/s3.credentials") };
}

QStringList ServerApiTest::uploadLeftovers(const QString &dataDir)
{
    if (!m_s3) {
        return QDir(dataDir + QStringLiteral("/backups"))
            .entryList({ QStringLiteral(".upload-*") }, QDir::Files | QDir::Hidden);
    }
    QStringList unrecorded = m_store.keys(QStringLiteral("run/"));
    for (const SqlRow &row :
        m_backend.query(dataDir, "SELECT object_key FROM backups WHERE object_key IS NOT NULL"))
        unrecorded.removeAll(QString::fromStdString(row.text(0)));
    return unrecorded;
}

int ServerApiTest::storedBackups(const QString &dataDir) const
{
    if (m_s3)
        return int(m_store.keys(QStringLiteral("run/")).size());
    return int(QDir(dataDir + QStringLiteral("/backups"))
                   .entryList({ QStringLiteral("*.zip") }, QDir::Files)
                   .size());
}

void ServerApiTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toLocal8Bit());
    QString reason;
    QVERIFY2(m_backend.prepare(&reason), qPrintable(reason));
    m_s3 = qEnvironmentVariable("WRENLET_TEST_STORE") == QLatin1String("s3");
    if (m_s3) {
        QVERIFY2(m_store.start(m_home.path() + QStringLiteral("/s3"), &reason), qPrintable(reason));
        TestObjectStore::exportCredentials();
        QFile credentials(m_home.path() + QStringLiteral("/s3.credentials"));
        QVERIFY(credentials.open(QIODevice::WriteOnly));
        credentials.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        credentials.write(
            "[default]\naws_access_key_id = " + TestObjectStore::accessKeyId().toUtf8()
            + "\naws_secret_access_key = " + TestObjectStore::secretAccessKey().toUtf8() + "\n");
    }
    // Rate limits are raised here; rateLimits() runs a server with small ones.
    m_main = startServer(mainDataDir(),
        { QStringLiteral("--login-rate-address"), QStringLiteral("100000"),
            QStringLiteral("--login-rate-user"), QStringLiteral("100000") });
    QVERIFY(m_main);
    m_api = ApiClient(m_main->port());
    bool ok = false;
    m_fixture = registerAccount(m_api, &ok);
    QVERIFY(ok);
    m_neighbour = registerAccount(m_api, &ok);
    QVERIFY(ok);

    const QString configFile = m_home.path() + QStringLiteral("/limited.conf");
    QFile conf(configFile);
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("# a server that takes small backups\n"
               "max-upload = 1M\n"
               "login-rate-address = 100000\n"
               "\n"
               "login-rate-user = 100000\n");
    conf.close();
    m_limited = startServer(
        m_home.path() + QStringLiteral("/limited"), { QStringLiteral("--config"), configFile });
    QVERIFY(m_limited);
    m_limitedUser = registerAccount(ApiClient(m_limited->port()), &ok);
    QVERIFY(ok);
}

void ServerApiTest::cleanupTestCase()
{
    if (m_limited)
        QCOMPARE(m_limited->stop(), 0);
    if (m_main)
        QCOMPARE(m_main->stop(), 0);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool postgres
        = qEnvironmentVariable("WRENLET_TEST_BACKEND") == QLatin1String("postgresql");
    if (postgres && qEnvironmentVariableIsEmpty("WRENLET_TEST_PG_URL")) {
        std::printf("SKIPPED: the PostgreSQL run needs WRENLET_TEST_PG_URL "
                    "(scripts/pg-test-cluster start prints one)\n");
        return 77;
    }
    const bool s3 = qEnvironmentVariable("WRENLET_TEST_STORE") == QLatin1String("s3");
    QString missing;
    if (s3 && !TestObjectStore::available(&missing)) {
        std::printf("SKIPPED: %s\n", qPrintable(missing));
        return 77;
    }
    std::printf("Backend: %s%s\n", postgres ? "PostgreSQL" : "SQLite",
        s3 ? ", backups in an object store" : "");
    ServerApiTest test;
    return QTest::qExec(&test, argc, argv);
}
