// Hostile bodies, slow clients, connection limits and byte ranges.
#include "httpprobe.h"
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

using namespace Qt::StringLiterals;

void ServerHostileTest::hostileBodies_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    const QByteArray login
        = "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
    const QByteArray upload
        = "POST /api/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\n";
    const QString lengthNeeded = u"请求需要 Content-Length"_s;
    const QString encoding = u"不支持的内容编码"_s;
    const QByteArray gz = readFile(QStringLiteral(WRENLET_TEST_DATA "/bomb-256M.gz"));
    const QByteArray br = readFile(QStringLiteral(WRENLET_TEST_DATA "/bomb-2G.br"));
    // The filler stands for a body of hundreds of megabytes that follows.
    QTest::newRow("login without a length") << login + "\r\n"
                                            << QByteArray() << 411 << lengthNeeded;
    QTest::newRow("login in Chunked pieces") << login + "Transfer-Encoding: Chunked\r\n\r\n"
                                             << QByteArray() << 411 << lengthNeeded;
    QTest::newRow("login in CHUNKED pieces") << login + "Transfer-Encoding: CHUNKED\r\n\r\n"
                                             << QByteArray() << 411 << lengthNeeded;
    QTest::newRow("login as a gzip bomb") << login
            + "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gz.size())
            + "\r\n\r\n" << gz << 415 << encoding;
    QTest::newRow("login as a brotli bomb") << login
            + "Content-Encoding: br\r\nContent-Length: " + QByteArray::number(br.size())
            + "\r\n\r\n" << br << 415 << encoding;
    QTest::newRow("login of 300 MB") << login + "Content-Length: 300000000\r\n\r\n"
                                     << QByteArray() << 413 << u"请求内容过大"_s;
    QTest::newRow("register with a doubled length")
        << QByteArray("POST /api/register HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n"
                      "Content-Length: 300000000\r\n\r\n")
        << QByteArray() << 400 << u"请求格式错误"_s;
    QTest::newRow("upload as a gzip bomb") << upload
            + "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gz.size())
            + "\r\n\r\n" << gz << 415 << encoding;
    QTest::newRow("upload in gzip chunks") << upload + "Transfer-Encoding: gzip, chunked\r\n\r\n"
                                           << QByteArray() << 415 << encoding;
    QTest::newRow("upload of 300 MB") << upload + "Content-Length: 300000000\r\n\r\n"
                                      << QByteArray() << 413 << u"备份文件过大（上限 1 MB）"_s;
    QTest::newRow("upload in chunks past the limit")
        << upload + "Transfer-Encoding: chunked\r\n\r\n"
        << QByteArray() << 413 << u"备份文件过大（上限 1 MB）"_s;
}

void ServerHostileTest::hostileBodies()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    head.replace("{token}", m_token.toUtf8());
    const qint64 before = m_main->residentKiB();
    QVERIFY(before > 0);
    // Three at once, each followed by 64 MiB more than it announced (chunks where it is
    // chunked), as an attacker would send.
    const QByteArray chunk
        = QByteArray::number(1024 * 1024, 16) + "\r\n" + QByteArray(1024 * 1024, 'a') + "\r\n";
    std::vector<std::future<QByteArray>> attacks;
    for (int i = 0; i < 3; ++i) {
        attacks.push_back(std::async(std::launch::async, [&] {
            RawConnection c(m_main->port());
            c.send(head + body);
            const bool chunked = head.toLower().contains("chunked");
            auto answer = std::async(std::launch::async, [&c] { return c.receive(8000); });
            for (int mb = 0; mb < 64; ++mb) {
                if (!c.send(chunked ? chunk : QByteArray(1024 * 1024, 'a')))
                    break;
            }
            return answer.get();
        }));
    }
    // Uploads of one account take turns: the others of the three hear so.
    const bool upload = head.startsWith("POST /api/upload");
    int asExpected = 0;
    for (auto &a : attacks) {
        const Reply r = replyFromRaw(a.get());
        QVERIFY(r.isJsonObject);
        if (upload && r.status == 409)
            continue;
        QCOMPARE(r.status, status);
        QCOMPARE(r.error(), error);
        ++asExpected;
    }
    QVERIFY(asExpected >= 1);
    const qint64 after = m_main->residentKiB();
    QVERIFY2(after - before < 8 * 1024,
        qPrintable(u"resident memory %1 KiB before, %2 KiB after"_s.arg(before).arg(after)));
    QVERIFY(leftovers(u"main"_s).isEmpty());
    QCOMPARE(ApiClient(m_main->port()).get("/api/devices", m_token).status, 200);
}

void ServerHostileTest::slowClients_data()
{
    QTest::addColumn<QString>("attack");
    QTest::newRow("slow heads") << u"-H"_s;
    QTest::newRow("slow bodies") << u"-B"_s;
    QTest::newRow("500 idle TLS connections") << u"tls"_s;
}

void ServerHostileTest::slowClients()
{
    QFETCH(QString, attack);
    const bool tls = attack == u"tls"_s;
    QStringList extra { u"--max-connections-per-address"_s, u"5000"_s, u"--metrics-from"_s,
        u"127.0.0.1"_s, u"--threads"_s, u"1"_s };
    QString cert, key;
    if (tls) {
        cert = m_home.path() + u"/cert.pem"_s;
        key = m_home.path() + u"/key.pem"_s;
        if (!QFile::exists(cert)) {
            QProcess make;
            make.start(u"openssl"_s,
                { u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                    u"ec_paramgen_curve:P-256"_s, u"-nodes"_s, u"-keyout"_s, key, u"-out"_s, cert,
                    u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=127.0.0.1"_s });
            QVERIFY(make.waitForFinished(30000));
            QCOMPARE(make.exitCode(), 0);
        }
        extra << u"--tls-cert"_s << cert << u"--tls-key"_s << key;
    }
    const auto server = startServer(u"slow"_s + attack.mid(1, 1), extra);
    QVERIFY(server);
    const ApiClient api(server->port(), tls);
    QVERIFY(api.post("/api/register",
                   credentials(u"slow_user"_s, u"secret-password"_s,
                       deviceBlock(u"pc"_s, u"PC"_s, u"Linux"_s), u"s@example.org"_s))
                .ok());

    QProcess slow;
    std::vector<std::unique_ptr<RawConnection>> idle;
    if (tls) {
        for (int i = 0; i < 500; ++i)
            idle.push_back(std::make_unique<RawConnection>(server->port()));
    } else {
        const QString exe = QStandardPaths::findExecutable(u"slowhttptest"_s);
        if (exe.isEmpty())
            QSKIP("slowhttptest is not installed (bash scripts/deps)");
        slow.setProcessChannelMode(QProcess::MergedChannels);
        slow.start(exe,
            { attack, u"-c"_s, u"300"_s, u"-r"_s, u"300"_s, u"-i"_s, u"2"_s, u"-l"_s, u"8"_s,
                u"-s"_s, u"8192"_s, u"-t"_s, u"POST"_s, u"-p"_s, u"3"_s, u"-u"_s,
                u"http://127.0.0.1:%1/api/login"_s.arg(server->port()) });
        QVERIFY(slow.waitForStarted());
    }
    // The attack holds its connections open...
    const ApiClient plain(server->port());
    QDeadlineTimer deadline(6000);
    double open = 0;
    while (!deadline.hasExpired()) {
        const Reply m = tls ? api.get("/metrics") : plain.get("/metrics");
        open = metric(m.body, "wrenlet_open_connections");
        if (open >= 250)
            break;
        QThread::msleep(100);
    }
    QVERIFY2(open >= 250, qPrintable(QString::number(open)));
    // ... while a login and a device list are answered (the generous time-out only tells a
    // hang from an answer; speed is the benchmark's matter).
    const Reply login = api.request("POST", "/api/login",
        { { "Content-Type", "application/json" } },
        QJsonDocument(
            credentials(u"slow_user"_s, u"secret-password"_s, deviceBlock(u"x"_s, u"x"_s, u"x"_s)))
            .toJson(QJsonDocument::Compact),
        true, 10000);
    QCOMPARE(login.status, 200);
    const Reply devices = api.request("GET", "/api/devices",
        { { "Authorization", "Bearer " + login.json.value(u"token"_s).toString().toStdString() } },
        {}, false, 10000);
    QCOMPARE(devices.status, 200);
    if (!tls) {
        slow.terminate();
        slow.waitForFinished(10000);
    }
    idle.clear();
    QCOMPARE(server->stop(), 0);
}

void ServerHostileTest::connectionLimits()
{
    const auto server = startServer(u"limits"_s,
        { u"--max-connections-per-address"_s, u"4"_s, u"--max-connections"_s, u"6"_s });
    QVERIFY(server);
    const int port = server->port();
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(std::make_unique<RawConnection>(port));
    // Connections are counted once accepted: a request on each proves they are.
    for (auto &c : held) {
        QVERIFY(c->send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
        QCOMPARE(rawStatus(c->receive(5000)), 200);
    }
    // A fifth from the same address is refused at once, with a reason.
    RawConnection fifth(port);
    const Reply refused = replyFromRaw(fifth.receive(5000));
    QCOMPARE(refused.status, 503);
    QCOMPARE(refused.error(), u"服务器繁忙，请稍后再试"_s);
    // Another address still gets in, up to the total.
    ApiClient other(port);
    other.setSourceAddress("127.0.0.2");
    QCOMPARE(other.get("/healthz").status, 200);
    // The server lets go of that connection only after the client has read its answer, so
    // the last place up to the total may take a moment to come free.
    const auto admitted = [&] {
        QDeadlineTimer deadline(5000);
        for (;;) {
            auto c = std::make_unique<RawConnection>(port, "127.0.0.3");
            if (c->send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
                && rawStatus(c->receive(5000)) == 200)
                return c;
            if (deadline.hasExpired())
                return std::unique_ptr<RawConnection>();
            QTest::qWait(20);
        }
    };
    const auto a = admitted();
    QVERIFY(a);
    const auto b = admitted();
    QVERIFY(b);
    RawConnection beyond(port, "127.0.0.4");
    QCOMPARE(rawStatus(beyond.receive(5000)), 503);
    held.clear();
    QCOMPARE(server->stop(), 0);
}

void ServerHostileTest::ranges_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("length");
    const int size = int(ApiClient(m_main->port()).get("/wlt/assets/NoneAvatar.jpg").body.size());
    QVERIFY(size > 1000);
    QTest::newRow("none") << QByteArray() << 200 << 0 << size;
    QTest::newRow("the first ten bytes") << QByteArray("bytes=0-9") << 206 << 0 << 10;
    QTest::newRow("from an offset on") << QByteArray("bytes=1000-") << 206 << 1000 << size - 1000;
    QTest::newRow("the last five bytes") << QByteArray("bytes=-5") << 206 << size - 5 << 5;
    QTest::newRow("an end past the size")
        << QByteArray("bytes=10-99999999") << 206 << 10 << size - 10;
    QTest::newRow("two ranges") << QByteArray("bytes=0-0,5-9") << 200 << 0 << size;
    QByteArray many = "bytes=0-";
    for (int i = 0; i < 2000; ++i)
        many += ",0-";
    QTest::newRow("two thousand ranges") << many << 200 << 0 << size;
    QTest::newRow("not bytes") << QByteArray("lines=0-9") << 200 << 0 << size;
    QTest::newRow("backwards") << QByteArray("bytes=9-0") << 200 << 0 << size;
    QTest::newRow("past the end") << QByteArray("bytes=99999999-") << 416 << 0 << -1;
}

void ServerHostileTest::ranges()
{
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(int, first);
    QFETCH(int, length);
    const ApiClient api(m_main->port());
    const QByteArray whole = api.get("/wlt/assets/NoneAvatar.jpg").body;
    Headers headers;
    if (!range.isEmpty())
        headers.emplace_back("Range", range.toStdString());
    const Reply r = api.request("GET", "/wlt/assets/NoneAvatar.jpg", headers);
    QCOMPARE(r.status, status);
    if (status == 416) {
        QCOMPARE(r.header("content-range"), "bytes */" + std::to_string(whole.size()));
        QVERIFY(r.isJsonObject);
        return;
    }
    QVERIFY(r.body == whole.mid(first, length));
    if (status == 206)
        QCOMPARE(r.header("content-range"),
            "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + "/"
                + std::to_string(whole.size()));
}
