// Two server processes behind nginx on one PostgreSQL database and one object store
// (s3rver, reached through a fault proxy of ours and read back with awscli): uploads of one
// account through both at once, processes killed in the middle of an upload and the sweep
// after them, the sweep taking turns through the database's lock and aborting unfinished
// uploads, a store that fails, slows down or drops connections, login limits shared
// by both processes, and a store reached by virtual-host addressing.
#include "apiclient.h"
#include "objectstore.h"
#include "rawconnection.h"
#include "s3faultproxy.h"
#include "serverprocess.h"

#include "db/opendatabase.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <future>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

const QString nginxBinary = u"/usr/sbin/nginx"_s;
const QString saveFailed = u"保存备份失败，请稍后再试"_s;
const QByteArray sessionToken = "session-token-7f3a9c-never-logged";

struct Account {
    QString name;
    QString token;
    qint64 id = 0;
};

QByteArray uploadHead(const QString &token, qint64 length)
{
    return "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toUtf8()
        + "\r\nContent-Type: application/octet-stream\r\nContent-Length: "
        + QByteArray::number(length) + "\r\n\r\n";
}

} // namespace

class ServerClusterTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void uploadsOfOneAccountThroughBoth();
    void killedUploadsLeaveNoOrphan();
    void storeFaults_data();
    void storeFaults();
    void sharedLimits();
    void virtualHostAddressing();
    void sweepTakesTurnsAndAbortsUnfinishedUploads();

private:
    std::unique_ptr<ServerProcess> startServer(const QString &name, const QStringList &extra);
    Account registerAccount(const ApiClient &api);
    /// The object key the account's record names ("" for none).
    QString recordedKey(qint64 userId);
    QString accountPrefix(qint64 userId) const
    {
        return u"cluster/backups/"_s + QString::number(userId) + u"/"_s;
    }

    QTemporaryDir m_home;
    TestBackend m_backend;
    TestObjectStore m_store;
    std::unique_ptr<S3FaultProxy> m_proxy;
    std::unique_ptr<ServerProcess> m_a, m_b;
    QProcess m_nginx;
    int m_balancerPort = -1;
    int m_names = 0;
};

std::unique_ptr<ServerProcess> ServerClusterTest::startServer(
    const QString &name, const QStringList &extra)
{
    auto server = std::make_unique<ServerProcess>();
    const QString dir = m_home.path() + u"/"_s + name;
    QString error;
    // Short limits on the store's requests, so the faults below end in seconds.
    const QStringList args = QStringList { u"--data"_s, dir, u"--database"_s,
        m_backend.databaseUrl(dir), u"--s3-part-size"_s, u"8M"_s, u"--s3-request-timeout"_s, u"3"_s,
        u"--s3-attempts"_s, u"2"_s, u"--trusted-proxy"_s, u"127.0.0.1"_s }
        + m_store.serverArguments(u"cluster/"_s, QString::fromStdString(m_proxy->endpoint()))
        + extra;
    if (!server->start(args, &error)) {
        qWarning("%s", qPrintable(error));
        return nullptr;
    }
    return server;
}

Account ServerClusterTest::registerAccount(const ApiClient &api)
{
    Account a;
    a.name = u"cluster_"_s + QString::number(++m_names);
    const Reply r = api.post("/api/register",
        credentials(a.name, u"secret-"_s + a.name, deviceBlock(a.name, u"PC"_s, u"Linux"_s),
            a.name + u"@example.org"_s));
    a.token = r.json.value(u"token"_s).toString();
    const SqlRows rows = m_backend.query(
        m_home.path(), "SELECT id FROM users WHERE username = ?", { a.name.toStdString() });
    a.id = rows.empty() ? -1 : rows.front().integer(0);
    return a;
}

QString ServerClusterTest::recordedKey(qint64 userId)
{
    const SqlRows rows = m_backend.query(m_home.path(),
        "SELECT object_key FROM backups WHERE user_id = ?", { std::int64_t(userId) });
    return rows.empty() ? QString() : QString::fromStdString(rows.front().text(0));
}

void ServerClusterTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    QString reason;
    QVERIFY2(m_backend.prepare(&reason), qPrintable(reason));
    QVERIFY2(m_store.start(m_home.path() + u"/s3"_s, &reason), qPrintable(reason));
    TestObjectStore::exportCredentials();
    // s3rver takes any session token; this one shows whether a credential reaches a log.
    qputenv("AWS_SESSION_TOKEN", sessionToken);
    m_proxy = std::make_unique<S3FaultProxy>("127.0.0.1", m_store.port());
    QVERIFY(m_proxy->port() > 0);
    // s3rver takes any signature; the proxy checks each one as S3 would.
    m_proxy->checkSignatures(TestObjectStore::accessKeyId().toStdString(),
        TestObjectStore::secretAccessKey().toStdString());
    const QStringList generous { u"--login-rate-address"_s, u"100000"_s, u"--login-rate-user"_s,
        u"100000"_s };
    m_a = startServer(u"a"_s, generous);
    m_b = startServer(u"b"_s, generous);
    QVERIFY(m_a && m_b);

    // nginx in front of both, with the balancer's own configuration.
    QFile templ(QStringLiteral(WRENLET_BALANCER_CONF));
    QVERIFY(templ.open(QIODevice::ReadOnly));
    QString conf = QString::fromUtf8(templ.readAll());
    const QString dir = m_home.path() + u"/nginx"_s;
    QDir().mkpath(dir);
    // A port nobody answers on now; nginx takes it a moment later.
    for (int port = 20000 + int(QCoreApplication::applicationPid() % 20000);; ++port) {
        RawConnection probe(port);
        if (!probe.connected()) {
            m_balancerPort = port;
            break;
        }
    }
    conf.replace(u"@DIR@"_s, dir);
    conf.replace(u"@PORT@"_s, QString::number(m_balancerPort));
    conf.replace(u"@UPSTREAMS@"_s,
        u"        server 127.0.0.1:%1;\n        server 127.0.0.1:%2;"_s.arg(m_a->port())
            .arg(m_b->port()));
    QFile out(dir + u"/nginx.conf"_s);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(conf.toUtf8());
    out.close();
    m_nginx.setProcessChannelMode(QProcess::MergedChannels);
    m_nginx.start(nginxBinary, { u"-p"_s, dir, u"-c"_s, dir + u"/nginx.conf"_s });
    QVERIFY(m_nginx.waitForStarted(10000));
    const ApiClient balancer(m_balancerPort);
    for (int i = 0; i < 100 && balancer.get("/healthz").status != 200; ++i)
        QThread::msleep(50);
    QCOMPARE(balancer.get("/healthz").status, 200);
}

void ServerClusterTest::cleanupTestCase()
{
    m_nginx.terminate();
    m_nginx.waitForFinished(5000);
    QVERIFY(m_a && m_b);
    QCOMPARE(m_a->stop(), 0);
    QCOMPARE(m_b->stop(), 0);
    QVERIFY(m_proxy->signaturesChecked() > 0);
    QVERIFY2(m_proxy->badSignatures() == 0, m_proxy->firstBadSignature().c_str());
    // Sent with every request to the store, never written out.
    QVERIFY(!m_a->output().contains(sessionToken));
    QVERIFY(!m_b->output().contains(sessionToken));
}

void ServerClusterTest::uploadsOfOneAccountThroughBoth()
{
    const ApiClient balancer(m_balancerPort);
    const Account account = registerAccount(balancer);
    QVERIFY(!account.token.isEmpty());
    // Through the balancer first: several parts, streamed through nginx.
    const QByteArray first = pseudoRandomBytes(17 * 1024 * 1024 + 5, 1);
    QCOMPARE(balancer.upload(first, account.token).status, 200);
    QVERIFY(m_store.object(recordedKey(account.id)) == first);

    // Then one upload through each process at once: each process allows its own, both are
    // stored, the commits take turns on the account's row and the last one stays.
    const QByteArray a = pseudoRandomBytes(20 * 1024 * 1024 + 1, 2);
    const QByteArray b = pseudoRandomBytes(18 * 1024 * 1024 + 3, 3);
    auto fa = std::async(
        std::launch::async, [&] { return ApiClient(m_a->port()).upload(a, account.token); });
    auto fb = std::async(
        std::launch::async, [&] { return ApiClient(m_b->port()).upload(b, account.token); });
    const Reply ra = fa.get(), rb = fb.get();
    QCOMPARE(ra.status, 200);
    QCOMPARE(rb.status, 200);

    const QJsonArray files
        = balancer.get("/api/uploads", account.token).json.value(u"files"_s).toArray();
    QCOMPARE(files.size(), 1);
    const QString name = files.first().toObject().value(u"name"_s).toString();
    const QByteArray &winner = name == ra.json.value(u"file"_s).toString() ? a : b;
    QVERIFY(
        name == ra.json.value(u"file"_s).toString() || name == rb.json.value(u"file"_s).toString());
    QCOMPARE(files.first().toObject().value(u"size"_s).toInteger(), winner.size());
    const Reply down = balancer.get("/api/download/" + name.toStdString(), account.token);
    QCOMPARE(down.status, 200);
    QVERIFY(down.body == winner);
    // The store holds that one object and nothing else of the account: the first and the
    // losing upload were deleted after their commits were overtaken.
    QCOMPARE(m_store.keys(accountPrefix(account.id)), QStringList { recordedKey(account.id) });
    QVERIFY(m_store.object(recordedKey(account.id)) == winner);
}

void ServerClusterTest::killedUploadsLeaveNoOrphan()
{
    const ApiClient balancer(m_balancerPort);
    const Account account = registerAccount(balancer);
    const QByteArray kept = pseudoRandomBytes(300 * 1024, 10);
    QCOMPARE(balancer.upload(kept, account.token).status, 200);
    const QString keptKey = recordedKey(account.id);

    // Killed while the body streams in: two parts stored, the upload never completed.
    {
        auto victim = startServer(u"victim1"_s, {});
        QVERIFY(victim);
        RawConnection c(victim->port());
        QVERIFY(c.send(uploadHead(account.token, 30 * 1024 * 1024)));
        QVERIFY(c.send(pseudoRandomBytes(20 * 1024 * 1024, 11)));
        QThread::msleep(300);
        victim->kill();
    }
    // Killed after the object was complete, before its record was committed: the test holds
    // the account's row, so the commit waits, and the process dies waiting.
    {
        // Its commit waits on the row lock as long as the test needs, not a statement's limit.
        auto victim = startServer(u"victim2"_s, { u"--db-statement-timeout"_s, u"300"_s });
        QVERIFY(victim);
        auto db = openDatabase(m_backend.databaseUrl(m_home.path()).toStdString(), 1);
        auto lease = db->acquire();
        lease->beginWrite();
        lease->query("SELECT id FROM users WHERE id = ? FOR UPDATE", { std::int64_t(account.id) });
        const QByteArray lost = pseudoRandomBytes(9 * 1024 * 1024, 12);
        auto upload = std::async(std::launch::async,
            [&] { return ApiClient(victim->port()).upload(lost, account.token); });
        QStringList keys;
        for (int i = 0; i < 100 && keys.size() < 2; ++i) {
            QThread::msleep(100);
            keys = m_store.keys(accountPrefix(account.id));
        }
        QCOMPARE(keys.size(), 2); // the kept backup and the unrecorded one
        victim->kill();
        lease->rollback();
        QCOMPARE(upload.get().status, -1);
    }
    QCOMPARE(recordedKey(account.id), keptKey);
    QCOMPARE(m_store.keys(accountPrefix(account.id)).size(), 2);

    // A process started with no age threshold sweeps at once: only the recorded object stays.
    auto sweeper = startServer(u"sweeper"_s, { u"--sweep-age"_s, u"0"_s });
    QVERIFY(sweeper);
    QVERIFY2(
        sweeper->waitForOutput("unrecorded objects removed", 20000), sweeper->output().constData());
    QVERIFY2(sweeper->output().contains(": 1 unrecorded objects removed"),
        sweeper->output().constData());
    QCOMPARE(m_store.keys(accountPrefix(account.id)), QStringList { keptKey });
    QVERIFY(balancer
                .get("/api/download/"
                        + balancer.get("/api/uploads", account.token)
                              .json.value(u"files"_s)
                              .toArray()
                              .first()
                              .toObject()
                              .value(u"name"_s)
                              .toString()
                              .toStdString(),
                    account.token)
                .body
        == kept);
    QCOMPARE(sweeper->stop(), 0);
}

void ServerClusterTest::storeFaults_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("times");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("stored");
    using F = S3FaultProxy::Fault;
    QTest::newRow("500 to every part")
        << int(F::Answer) << -1 << 500 << u"InternalError"_s << 0 << false;
    QTest::newRow("503 to every part")
        << int(F::Answer) << -1 << 503 << u"SlowDown"_s << 0 << false;
    QTest::newRow("503 once: the retry stores it")
        << int(F::Answer) << 1 << 503 << u"SlowDown"_s << 0 << true;
    QTest::newRow("slower than the request time limit")
        << int(F::Stall) << -1 << 0 << QString() << 5000 << false;
    QTest::newRow("connection dropped in the middle of every part")
        << int(F::DropMidBody) << -1 << 0 << QString() << 0 << false;
    QTest::newRow("connection dropped once: the retry stores it")
        << int(F::DropMidBody) << 1 << 0 << QString() << 0 << true;
}

void ServerClusterTest::storeFaults()
{
    QFETCH(int, fault);
    QFETCH(int, times);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(int, delayMs);
    QFETCH(bool, stored);
    const ApiClient api(m_a->port());
    const Account account = registerAccount(api);
    const QByteArray old = pseudoRandomBytes(200 * 1024, 20);
    QCOMPARE(api.upload(old, account.token).status, 200);
    const QString oldName = api.get("/api/uploads", account.token)
                                .json.value(u"files"_s)
                                .toArray()
                                .first()
                                .toObject()
                                .value(u"name"_s)
                                .toString();
    const QString oldKey = recordedKey(account.id);

    m_proxy->clearLog();
    m_proxy->arm(S3FaultProxy::Fault(fault), S3FaultProxy::Match::Parts, times, status,
        code.toStdString(), delayMs, 1024 * 1024);
    const QByteArray fresh = pseudoRandomBytes(12 * 1024 * 1024, 21);
    const Reply r = api.upload(fresh, account.token);
    m_proxy->disarm();
    QVERIFY(m_proxy->faulted() >= 1);

    const QJsonArray files
        = api.get("/api/uploads", account.token).json.value(u"files"_s).toArray();
    QCOMPARE(files.size(), 1);
    const QString name = files.first().toObject().value(u"name"_s).toString();
    if (stored) {
        QCOMPARE(r.status, 200);
        QCOMPARE(m_proxy->faulted(), 1);
        QCOMPARE(name, r.json.value(u"file"_s).toString());
        QVERIFY(api.get("/api/download/" + name.toStdString(), account.token).body == fresh);
        QVERIFY(m_store.object(recordedKey(account.id)) == fresh);
    } else {
        QCOMPARE(r.status, 500);
        QCOMPARE(r.error(), saveFailed);
        // The old backup stays, whole, and is still served.
        QCOMPARE(name, oldName);
        QCOMPARE(recordedKey(account.id), oldKey);
        const Reply down = api.get("/api/download/" + oldName.toStdString(), account.token);
        QCOMPARE(down.status, 200);
        QVERIFY(down.body == old);
        // The multipart upload it began was aborted, not left to the sweep.
        const auto aborted = [&] {
            for (const std::string &request : m_proxy->requests())
                if (request.rfind("DELETE /" + TestObjectStore::bucket().toStdString() + "/"
                            + accountPrefix(account.id).toStdString(),
                        0)
                        == 0
                    && request.find("?uploadId=") != std::string::npos)
                    return true;
            return false;
        };
        for (int i = 0; i < 100 && !aborted(); ++i)
            QThread::msleep(50);
        QVERIFY(aborted());
    }
    // No object beside the recorded one (s3rver keeps an aborted upload's parts out of
    // sight; a store that can abort is told to).
    QCOMPARE(m_store.keys(accountPrefix(account.id)), QStringList { recordedKey(account.id) });
}

void ServerClusterTest::sharedLimits()
{
    // Two more processes with small limits: six attempts a minute per address, three failed
    // logins per name, for both together.
    const QStringList small { u"--login-rate-address"_s, u"6"_s, u"--login-rate-user"_s, u"3"_s };
    auto e = startServer(u"limited1"_s, small);
    auto f = startServer(u"limited2"_s, small);
    QVERIFY(e && f);
    const auto attempt = [&](ServerProcess &server, const char *source, const QString &name) {
        ApiClient client(server.port());
        client.setSourceAddress(source);
        return client
            .post("/api/login",
                credentials(name, u"wrong-password"_s, deviceBlock(u"d"_s, u"d"_s, u"Linux"_s)))
            .status;
    };
    // The attempts of each round go out at once, half to each process: a bucket refills a
    // token every ten (address) or twenty (name) seconds, and one after the other they can
    // take that long on a loaded machine. At once, they also race for the bucket's row.
    const auto round = [&](int count, const std::function<const char *(int)> &source,
                           const std::function<QString(int)> &name) {
        std::vector<std::future<int>> answers;
        for (int i = 0; i < count; ++i)
            answers.push_back(std::async(std::launch::async,
                [&, i] { return attempt(i % 2 ? *f : *e, source(i), name(i)); }));
        QMap<int, int> statuses;
        for (auto &a : answers)
            ++statuses[a.get()];
        return statuses;
    };
    const QMap<int, int> threeFailures { { 401, 3 }, { 429, 2 } };
    const QMap<int, int> sixAttempts { { 401, 6 }, { 429, 2 } };
    // One name from ever new addresses, spread over both: refused after its third failure,
    // not its sixth.
    static const char *const addresses[]
        = { "127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4", "127.0.1.5" };
    QCOMPARE(round(
                 5, [](int i) { return addresses[i]; }, [](int) { return u"spread_name"_s; }),
        threeFailures);
    QCOMPARE(attempt(*f, "127.0.1.6", u"spread_name"_s), 429);
    // One address trying ever new names, spread over both: refused after its sixth attempt.
    QCOMPARE(round(
                 8, [](int) { return "127.0.2.1"; }, [](int i) { return u"spread_%1"_s.arg(i); }),
        sixAttempts);
    QCOMPARE(attempt(*e, "127.0.2.1", u"spread_8"_s), 429);
    // Another address is not held back.
    QCOMPARE(attempt(*f, "127.0.2.2", u"spread_9"_s), 401);
    QCOMPARE(e->stop(), 0);
    QCOMPARE(f->stop(), 0);
}

void ServerClusterTest::virtualHostAddressing()
{
    // The bucket in the host name, the key alone in the path: the store's host is
    // s3.localhost (libcurl resolves every *.localhost to loopback, and s3rver reads the bucket
    // from BUCKET.s3.localhost).
    auto server = startServer(u"virtual"_s,
        { u"--s3-endpoint"_s, u"http://s3.localhost:%1"_s.arg(m_proxy->port()),
            u"--s3-addressing"_s, u"virtual"_s });
    QVERIFY(server);
    const ApiClient api(server->port());
    const Account account = registerAccount(api);
    QVERIFY(!account.token.isEmpty());
    m_proxy->clearLog();
    // Two parts, so the multipart requests go this way too.
    const QByteArray data = pseudoRandomBytes(9 * 1024 * 1024 + 7, 30);
    const Reply r = api.upload(data, account.token);
    QCOMPARE(r.status, 200);
    const Reply down = api.get(
        "/api/download/" + r.json.value(u"file"_s).toString().toStdString(), account.token);
    QCOMPARE(down.status, 200);
    QVERIFY(down.body == data);
    const std::vector<std::string> requests = m_proxy->requests();
    QVERIFY(requests.size() >= 5); // start, two parts, complete, size, read
    for (const std::string &request : requests) {
        const std::string target = request.substr(request.find(' ') + 1);
        QVERIFY2(target.rfind("/cluster/backups/", 0) == 0, request.c_str());
    }
    QVERIFY(m_store.object(recordedKey(account.id)) == data);
    QCOMPARE(server->stop(), 0);
}

void ServerClusterTest::sweepTakesTurnsAndAbortsUnfinishedUploads()
{
    const ApiClient balancer(m_balancerPort);
    const Account account = registerAccount(balancer);
    QCOMPARE(balancer.upload(pseudoRandomBytes(100 * 1024, 40), account.token).status, 200);
    const QString keptKey = recordedKey(account.id);
    const QString prefix = accountPrefix(account.id);
    QVERIFY(m_store.put(prefix + u"orphan"_s, "left behind"));
    const qint64 orphanMade = QDateTime::currentSecsSinceEpoch();
    // Three unfinished uploads as a store lists them: one whose abort the store refuses
    // (listed first, so the sweep must go on past it), one begun long ago and one begun
    // after any cutoff.
    const auto upload = [&](const char *key, const char *id, const char *initiated) {
        return "<Upload><Key>" + prefix.toStdString() + key + "</Key><UploadId>" + id
            + "</UploadId><Initiated>" + initiated + "</Initiated></Upload>";
    };
    m_proxy->fakeUnfinishedUploads(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListMultipartUploadsResult>"
            + upload("stuck", "stuck-upload", "2020-01-01T00:00:00.000Z")
            + upload("abandoned", "abandoned-upload", "2020-01-01T00:00:00.000Z")
            + upload("young", "young-upload", "2999-01-01T00:00:00.000Z")
            + "<IsTruncated>false</IsTruncated></ListMultipartUploadsResult>",
        { "stuck-upload" });
    m_proxy->clearLog();

    // Another process holds the sweep's lock (the one Repository sweeps under): a process
    // that would sweep everything at once leaves it all alone.
    auto db = openDatabase(m_backend.databaseUrl(m_home.path()).toStdString(), 1);
    auto lease = db->acquire();
    QVERIFY(lease->tryLockSession(7309872));
    auto sweeper
        = startServer(u"turns"_s, { u"--sweep-age"_s, u"0"_s, u"--sweep-interval"_s, u"1"_s });
    QVERIFY(sweeper);
    QVERIFY2(sweeper->waitForOutput("sweep skipped: another server process is sweeping", 20000),
        sweeper->output().constData());
    QVERIFY(m_store.keys(prefix).contains(prefix + u"orphan"_s));
    for (const std::string &request : m_proxy->requests())
        QVERIFY2(request.rfind("DELETE ", 0) != 0, request.c_str());
    // The store's times are whole seconds: the sweep after the lock's release must come in a
    // later second than the orphan, or the orphan is not older than the cutoff.
    while (QDateTime::currentSecsSinceEpoch() <= orphanMade)
        QThread::msleep(20);
    lease->unlockSession(7309872);
    QVERIFY2(
        sweeper->waitForOutput("unrecorded objects removed", 20000), sweeper->output().constData());
    QVERIFY2(sweeper->output().contains(": 1 unrecorded objects removed, 1 unfinished uploads "
                                        "aborted, 1 left for the next sweep"),
        sweeper->output().constData());
    QCOMPARE(sweeper->stop(), 0);
    m_proxy->fakeUnfinishedUploads({});
    QCOMPARE(m_store.keys(prefix), QStringList { keptKey });
    QStringList aborts;
    for (const std::string &request : m_proxy->requests()) {
        const auto at = request.find("?uploadId=");
        if (request.rfind("DELETE ", 0) == 0 && at != std::string::npos)
            aborts << QString::fromStdString(request.substr(at + 10));
    }
    // The refused one tried as often as the servers try (--s3-attempts 2), the old one once,
    // the young one never.
    QCOMPARE(aborts, (QStringList { u"stuck-upload"_s, u"stuck-upload"_s, u"abandoned-upload"_s }));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString missing;
    if (qEnvironmentVariableIsEmpty("WRENLET_TEST_PG_URL")) {
        std::printf(
            "SKIPPED: needs WRENLET_TEST_PG_URL (scripts/pg-test-cluster start prints one)\n");
        return 77;
    }
    if (!TestObjectStore::available(&missing)) {
        std::printf("SKIPPED: %s\n", qPrintable(missing));
        return 77;
    }
    if (!QFileInfo(nginxBinary).isExecutable()) {
        std::printf("SKIPPED: nginx is not installed (bash scripts/deps)\n");
        return 77;
    }
    qputenv("WRENLET_TEST_BACKEND", "postgresql");
    ServerClusterTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_servercluster.moc"
