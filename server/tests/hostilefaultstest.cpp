// Forwarded addresses, lockout, uploads under contention and limits, a lost COMMIT answer,
// the operator's paths, a graceful stop and the service manager's notifications.
#include "httpprobe.h"
#include "pgcommitproxy.h"
#include "rawconnection.h"
#include "serverhostiletest.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <future>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace Qt::StringLiterals;

void ServerHostileTest::forwardedAddresses_data()
{
    QTest::addColumn<QList<QByteArray>>("first");
    QTest::addColumn<QList<QByteArray>>("second");
    QTest::addColumn<bool>("sameBucket");
    // Each list is the X-Forwarded-For lines of one request; the balancer appends its entry
    // to the last one.
    using L = QList<QByteArray>;
    QTest::newRow("one client, two requests")
        << L { "198.51.100.1" } << L { "198.51.100.1" } << true;
    QTest::newRow("two clients") << L { "198.51.100.1" } << L { "198.51.100.2" } << false;
    QTest::newRow("a forged first entry")
        << L { "198.51.100.3" } << L { "203.0.113.99, 198.51.100.3" } << true;
    QTest::newRow("a forged line before the balancer's")
        << L { "198.51.100.4" } << L { "203.0.113.98", "198.51.100.4" } << true;
    QTest::newRow("a forged line after is the balancer's to drop")
        << L { "198.51.100.5" } << L { "198.51.100.5", "203.0.113.97" } << false;
    QTest::newRow("two hosts of one IPv6 /64")
        << L { "2001:db8:1:2::10" } << L { "2001:db8:1:2:ffff::1" } << true;
    QTest::newRow("two IPv6 /64 networks")
        << L { "2001:db8:1:2::10" } << L { "2001:db8:1:3::10" } << false;
    QTest::newRow("an IPv4 client written as IPv6")
        << L { "198.51.100.6" } << L { "::ffff:198.51.100.6" } << true;
}

void ServerHostileTest::forwardedAddresses()
{
    QFETCH(QList<QByteArray>, first);
    QFETCH(QList<QByteArray>, second);
    QFETCH(bool, sameBucket);
    // One attempt a minute per address: the second request is refused only when it counts
    // against the first one's address.
    const auto server = startServer(u"forwarded"_s,
        { u"--login-rate-address"_s, u"1"_s, u"--trusted-proxy"_s, u"127.0.0.0/8"_s });
    QVERIFY(server);
    const ApiClient balancer(server->port());
    const auto attempt = [&](const QList<QByteArray> &lines) {
        Headers headers { { "Content-Type", "application/json" } };
        for (const QByteArray &line : lines)
            headers.emplace_back("X-Forwarded-For", line.toStdString());
        return balancer
            .request(
                "POST", "/api/login", headers, "{\"username\":\"ghost_x\",\"password\":\"x1x1x1\"}")
            .status;
    };
    QCOMPARE(attempt(first), 401);
    QCOMPARE(attempt(second), sameBucket ? 429 : 401);
    QCOMPARE(server->stop(), 0);
}

void ServerHostileTest::lockout()
{
    const auto server = startServer(
        u"lockout"_s, { u"--login-rate-user"_s, u"3"_s, u"--login-rate-address"_s, u"1000"_s });
    QVERIFY(server);
    const ApiClient api(server->port());
    const Reply reg = api.post("/api/register",
        credentials(u"owner"_s, u"right-password"_s, deviceBlock(u"pc"_s, u"PC"_s, u"Linux"_s),
            u"o@example.org"_s));
    QVERIFY(reg.ok());
    const auto loginAs = [&](const char *password, const char *from) {
        ApiClient client(server->port());
        client.setSourceAddress(from);
        return client.post("/api/login",
            credentials(u"OWNER"_s, QString::fromLatin1(password),
                deviceBlock(u"phone"_s, u"Phone"_s, u"Android"_s)));
    };
    // A guesser from elsewhere spends the name's failures...
    for (int i = 0; i < 3; ++i)
        QCOMPARE(loginAs("wrong-guess", "127.0.0.5").status, 401);
    const Reply refused = loginAs("wrong-guess", "127.0.0.5");
    QCOMPARE(refused.status, 429);
    QCOMPARE(refused.error(), u"尝试次数过多，请稍后再试"_s);
    QCOMPARE(loginAs("another-guess", "127.0.0.6").status, 429);
    // ... and the owner still gets in with the right password, from anywhere.
    QCOMPARE(loginAs("right-password", "127.0.0.7").status, 200);
    QCOMPARE(loginAs("right-password", "127.0.0.5").status, 200);
    QCOMPARE(server->stop(), 0);
    QVERIFY(server->output().contains("audit event=login_failed user=owner"));
}

void ServerHostileTest::twoUploadsOfOneAccount()
{
    const ApiClient api(m_main->port());
    const QString token = registerAccount(api, u"twice"_s);
    const QByteArray archive = pseudoRandomBytes(600 * 1024, 5);
    // The first upload is under way: the server took it (it asks for the body) and half
    // the body is in.
    RawConnection first(m_main->port());
    QVERIFY(first.send("POST /api/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
        + token.toUtf8() + "\r\nExpect: 100-continue\r\nContent-Length: "
        + QByteArray::number(archive.size()) + "\r\n\r\n"));
    QVERIFY(first.continued());
    QVERIFY(first.send(archive.left(300 * 1024)));
    const Reply second = api.upload(pseudoRandomBytes(1000, 6), token);
    QCOMPARE(second.status, 409);
    QCOMPARE(second.error(), u"已有备份正在上传，请等它完成后再试"_s);
    // Uploads of other accounts go on.
    QCOMPARE(api.upload(pseudoRandomBytes(1000, 7), m_token).status, 200);
    QVERIFY(first.send(archive.mid(300 * 1024)));
    const Reply done = replyFromRaw(first.receive());
    QCOMPARE(done.status, 200);
    const QJsonArray files = api.get("/api/uploads", token).json.value(u"files"_s).toArray();
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.first().toObject().value(u"name"_s), done.json.value(u"file"_s));
    QVERIFY(
        api.get("/api/download/" + done.json.value(u"file"_s).toString().toStdString(), token).body
        == archive);
    // Once it is over, the account may upload again.
    QCOMPARE(api.upload(pseudoRandomBytes(1000, 8), token).status, 200);
}

void ServerHostileTest::slowUploadIsDropped()
{
    const auto server = startServer(
        u"slowupload"_s, { u"--min-upload-rate"_s, u"64K"_s, u"--upload-rate-window"_s, u"2"_s });
    QVERIFY(server);
    const ApiClient api(server->port());
    const QString token = registerAccount(api, u"trickle"_s);
    RawConnection c(server->port());
    QVERIFY(c.send("POST /api/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token.toUtf8()
        + "\r\nContent-Length: 1000000\r\n\r\n"));
    // 16 KiB every 0.5 s: 32 KiB a second, half the rate asked for.
    QByteArray answer;
    for (int i = 0; i < 20 && answer.isEmpty(); ++i) {
        if (!c.send(QByteArray(16 * 1024, 'q')))
            break;
        pollfd p { -1, 0, 0 };
        Q_UNUSED(p);
        QThread::msleep(500);
    }
    answer = c.receive(3000);
    const Reply r = replyFromRaw(answer);
    QVERIFY2(r.status == 408 || answer.isEmpty(), answer.left(200).constData());
    if (r.status == 408)
        QCOMPARE(r.error(), u"上传速度过慢，已中断"_s);
    QTRY_VERIFY(leftovers(u"slowupload"_s).isEmpty());
    QCOMPARE(api.get("/api/uploads", token).json.value(u"files"_s).toArray().size(), 0);
    QCOMPARE(server->stop(), 0);
    QVERIFY(server->output().contains("audit event=backup_dropped"));
}

void ServerHostileTest::fullStorage()
{
    // Its own database: the sizes below count every backup recorded in it.
    const auto server = startServer(u"full"_s,
        { u"--max-storage"_s, u"1M"_s, u"--login-rate-address"_s, u"1000"_s },
        u"sqlite:"_s + dataDir(u"full"_s) + u"/wrenlet.db"_s);
    QVERIFY(server);
    const ApiClient api(server->port());
    const QString a = registerAccount(api, u"fill_a"_s), b = registerAccount(api, u"fill_b"_s),
                  c = registerAccount(api, u"fill_c"_s);
    QCOMPARE(api.upload(pseudoRandomBytes(400 * 1024, 1), a).status, 200);
    // An upload under way holds its space: 400 KiB stored + 500 KiB reserved.
    RawConnection running(server->port());
    QVERIFY(running.send("POST /api/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
        + b.toUtf8() + "\r\nExpect: 100-continue\r\nContent-Length: 512000\r\n\r\n"));
    QVERIFY(running.continued()); // asked for the body: its space is reserved
    QVERIFY(running.send(QByteArray(1000, 'r')));
    const Reply full = api.upload(pseudoRandomBytes(200 * 1024, 2), c);
    QCOMPARE(full.status, 507);
    QCOMPARE(full.error(), u"服务器存储空间不足，请稍后再试"_s);
    QVERIFY(running.send(QByteArray(512000 - 1000, 'r')));
    QCOMPARE(replyFromRaw(running.receive()).status, 200);
    // Stored: 900 KiB; 100 KiB fit, 200 KiB do not.
    QCOMPARE(api.upload(pseudoRandomBytes(200 * 1024, 3), c).status, 507);
    QCOMPARE(api.upload(pseudoRandomBytes(100 * 1024, 4), c).status, 200);
    QVERIFY(leftovers(u"full"_s).isEmpty());
    QCOMPARE(server->stop(), 0);
}

void ServerHostileTest::lostCommitAnswer()
{
    if (!m_backend.isPostgres())
        QSKIP("the COMMIT's answer is lost between the server and PostgreSQL");
    const QUrl direct(m_backend.databaseUrl({}));
    PgCommitProxy proxy(direct.host().toStdString(), direct.port());
    QVERIFY(proxy.port() > 0);
    QUrl relayed = direct;
    relayed.setPort(proxy.port());
    relayed.setQuery(u"sslmode=disable&gssencmode=disable"_s);
    const auto server = startServer(u"lostcommit"_s, {}, relayed.toString());
    QVERIFY(server);
    const ApiClient api(server->port());
    const QString token = registerAccount(api, u"committed"_s);
    const QByteArray old = pseudoRandomBytes(50 * 1024, 1);
    QCOMPARE(api.upload(old, token).status, 200);

    const QByteArray archive = pseudoRandomBytes(200 * 1024, 2);
    proxy.dropNextCommitAnswer();
    const Reply up = api.upload(archive, token);
    QCOMPARE(proxy.dropped(), 1);
    // The commit happened; the server, reading the record again, kept the file it names.
    QCOMPARE(up.status, 200);
    const QJsonArray files = api.get("/api/uploads", token).json.value(u"files"_s).toArray();
    QCOMPARE(files.size(), 1);
    const QString name = files.first().toObject().value(u"name"_s).toString();
    QCOMPARE(name, up.json.value(u"file"_s).toString());
    const Reply down = api.get("/api/download/" + name.toStdString(), token);
    QCOMPARE(down.status, 200);
    QVERIFY(down.body == archive);
    QCOMPARE(files.first().toObject().value(u"size"_s).toInteger(), down.body.size());
    // The lost connection was replaced: everything else goes on.
    QCOMPARE(api.get("/api/devices", token).status, 200);
    QCOMPARE(server->stop(), 0);
}

void ServerHostileTest::operatorPaths()
{
    const auto server = startServer(u"operator"_s, { u"--metrics-from"_s, u"127.0.0.2"_s });
    QVERIFY(server);
    const ApiClient api(server->port());
    const Reply health = api.get("/healthz");
    QCOMPARE(health.status, 200);
    QVERIFY(health.ok());
    const Reply ready = api.get("/readyz");
    QCOMPARE(ready.status, 200);
    QCOMPARE(ready.json.value(u"database"_s).toBool(), true);
    QCOMPARE(ready.json.value(u"storage"_s).toBool(), true);
    // The metrics are for the named address only.
    QCOMPARE(api.get("/metrics").status, 404);
    const QString password = u"audit-me-not-73"_s;
    const Reply reg = api.post("/api/register",
        credentials(
            u"audited"_s, password, deviceBlock(u"pc"_s, u"PC"_s, u"Linux"_s), u"a@example.org"_s));
    const QString token = reg.json.value(u"token"_s).toString();
    api.post("/api/login",
        credentials(u"audited"_s, u"wrong-one-1"_s, deviceBlock(u"pc"_s, u"PC"_s, u"Linux"_s)));
    api.post(
        "/api/login", credentials(password, password, deviceBlock(u"pc"_s, u"PC"_s, u"Linux"_s)));
    QCOMPARE(api.upload(pseudoRandomBytes(1000, 1), token).status, 200);
    QCOMPARE(
        api.post("/api/devices/revoke", QJsonObject { { u"all"_s, true } }, token).status, 200);
    ApiClient scraper(server->port());
    scraper.setSourceAddress("127.0.0.2");
    const Reply m = scraper.get("/metrics");
    QCOMPARE(m.status, 200);
    QVERIFY(m.contentType.starts_with("text/plain"));
    QVERIFY(m.body.contains("wrenlet_http_requests_total{route=\"register\",status=\"200\"} 1"));
    QVERIFY(m.body.contains("wrenlet_http_requests_total{route=\"login\",status=\"401\"} 2"));
    QVERIFY(m.body.contains(
        "wrenlet_http_request_duration_seconds_bucket{route=\"upload\",le=\"+Inf\"} 1"));
    QCOMPARE(metric(m.body, "wrenlet_uploads_total{result=\"stored\"}"), 1.0);
    QCOMPARE(metric(m.body, "wrenlet_upload_bytes_total"), 1000.0);
    QVERIFY(metric(m.body, "wrenlet_open_connections") >= 1);
    QVERIFY(metric(m.body, "wrenlet_hash_queued") >= 0);
    QCOMPARE(server->stop(), 0);
    // One line per event; never the password (also not one typed as a name) or the token.
    const QByteArray out = server->output();
    for (const char *event :
        { "event=register user=audited", "event=login_failed user=audited",
            "event=login_failed user=-", "event=backup user=audited", "event=revoke user=audited" })
        QVERIFY2(out.contains(event), event);
    QVERIFY(!out.contains(password.toUtf8()));
    QVERIFY(!out.contains(token.toUtf8()));
}

void ServerHostileTest::gracefulStop_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("finishes");
    QTest::newRow("during an upload") << QByteArray("/api/upload") << true;
    QTest::newRow("during a login") << QByteArray("/api/login") << true;
    QTest::newRow("an upload that never ends") << QByteArray("/api/upload") << false;
}

void ServerHostileTest::gracefulStop()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, finishes);
    const auto server = startServer(u"stop"_s, { u"--shutdown-grace"_s, u"3"_s });
    QVERIFY(server);
    const ApiClient api(server->port());
    const QString token = registerAccount(api, u"stopper"_s);
    const bool upload = path == "/api/upload";
    const QByteArray body = upload
        ? pseudoRandomBytes(300 * 1024, 9)
        : QJsonDocument(credentials(u"stopper"_s + QString::number(m_names), u"secret-password"_s,
                            deviceBlock(u"pc"_s, u"PC"_s, u"Linux"_s)))
              .toJson(QJsonDocument::Compact);
    RawConnection c(server->port());
    QVERIFY(c.send("POST " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
        + token.toUtf8() + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
        + body.left(body.size() / 2)));
    // The request is under way (its head read) before the signal.
    QTest::qWait(300);
    server->terminate();
    QTRY_VERIFY(server->output().contains("stopping")
        || ApiClient(server->port()).get("/healthz").status == -1);
    QTRY_COMPARE(ApiClient(server->port()).get("/healthz").status, -1);
    if (finishes) {
        QVERIFY(c.send(body.mid(body.size() / 2)));
        const Reply r = replyFromRaw(c.receive());
        QCOMPARE(r.status, 200);
        QVERIFY(r.ok());
    }
    QVERIFY(server->waitForEnd(10000));
    QCOMPARE(server->exitCode(), 0);
    QVERIFY(leftovers(u"stop"_s).isEmpty());
}

void ServerHostileTest::serviceManagerIsTold()
{
    // A service manager's notification socket, as systemd gives a Type=notify service.
    const QString path = m_home.path() + u"/notify.sock"_s;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.toLocal8Bit().constData(), sizeof addr.sun_path - 1);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    const auto next = [fd](int ms) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, ms) <= 0)
            return QByteArray();
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
    };
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(u"NOTIFY_SOCKET"_s, path);
    env.insert(u"WATCHDOG_USEC"_s, u"300000"_s);
    ServerProcess server;
    server.setEnvironment(env);
    QString error;
    QVERIFY2(server.start({ u"--data"_s, dataDir(u"notified"_s), u"--database"_s,
                              u"sqlite:"_s + dataDir(u"notified"_s) + u"/wrenlet.db"_s },
                 &error),
        qPrintable(error));
    QCOMPARE(next(5000), QByteArray("READY=1"));
    // Every event loop answered within the watchdog's period.
    QCOMPARE(next(2000), QByteArray("WATCHDOG=1"));
    server.terminate();
    QByteArray said;
    do {
        said = next(5000);
    } while (said == "WATCHDOG=1");
    QCOMPARE(said, QByteArray("STOPPING=1"));
    QVERIFY(server.waitForEnd(10000));
    QCOMPARE(server.exitCode(), 0);
    ::close(fd);
}
