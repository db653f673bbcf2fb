// The fixture of the hostile-client tests and their main().
#include "serverhostiletest.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <cstdio>

using namespace Qt::StringLiterals;

std::unique_ptr<ServerProcess> ServerHostileTest::startServer(
    const QString &name, const QStringList &extra, const QString &databaseUrl)
{
    auto server = std::make_unique<ServerProcess>();
    QString error;
    const QString dir = dataDir(name);
    const QStringList args = QStringList { u"--data"_s, dir, u"--database"_s,
        databaseUrl.isEmpty() ? m_backend.databaseUrl(dir) : databaseUrl }
        + extra;
    if (!server->start(args, &error)) {
        qWarning("%s", qPrintable(error));
        return nullptr;
    }
    return server;
}

QString ServerHostileTest::registerAccount(const ApiClient &api, const QString &name)
{
    const Reply r = api.post("/api/register",
        credentials(name + QString::number(++m_names), u"secret-password"_s,
            deviceBlock(u"pc"_s, u"PC"_s, u"Linux"_s), u"h@example.org"_s));
    return r.json.value(u"token"_s).toString();
}

QStringList ServerHostileTest::leftovers(const QString &name) const
{
    return QDir(dataDir(name) + u"/backups"_s)
        .entryList({ u".upload-*"_s }, QDir::Files | QDir::Hidden);
}

void ServerHostileTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    QString reason;
    QVERIFY2(m_backend.prepare(&reason), qPrintable(reason));
    m_main = startServer(u"main"_s,
        { u"--login-rate-address"_s, u"100000"_s, u"--max-upload"_s, u"1M"_s, u"--threads"_s,
            u"2"_s });
    QVERIFY(m_main);
    m_token = registerAccount(ApiClient(m_main->port()), u"hostile"_s);
    QVERIFY(!m_token.isEmpty());
}

void ServerHostileTest::cleanupTestCase()
{
    if (m_main)
        QCOMPARE(m_main->stop(), 0);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool postgres
        = qEnvironmentVariable("WRENLET_TEST_BACKEND") == QLatin1String("postgresql");
    if (postgres && qEnvironmentVariableIsEmpty("WRENLET_TEST_PG_URL")) {
        std::printf("SKIPPED: the PostgreSQL run needs WRENLET_TEST_PG_URL\n");
        return 77;
    }
    ServerHostileTest test;
    return QTest::qExec(&test, argc, argv);
}
