// The server as anyone on the internet may reach it: hostile bodies, slow clients, byte
// ranges, forwarded addresses, lockout, concurrent and oversized uploads, a lost COMMIT
// answer, the operator's paths and a graceful stop. Each runs against the real executable.
#include "apiclient.h"
#include "httpprobe.h"
#include "pgcommitproxy.h"
#include "serverprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

/// One raw connection for requests sent in pieces.
class RawConnection
{
public:
    explicit RawConnection(int port, const char *source = nullptr)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (source) {
            sockaddr_in local {};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &local.sin_addr);
            ::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
        }
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawConnection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool connected() const { return m_fd >= 0; }
    /// False once the server stopped taking bytes.
    bool send(const QByteArray &bytes)
    {
        qsizetype at = 0;
        while (at < bytes.size()) {
            const ssize_t n
                = ::send(m_fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += n;
        }
        return true;
    }
    /// True once the server said "100 Continue" (for a request sent with Expect).
    bool continued(int ms = 10000)
    {
        QByteArray out;
        while (!out.contains("\r\n\r\n")) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, ms) <= 0)
                return false;
            char c;
            if (::recv(m_fd, &c, 1, 0) != 1)
                return false;
            out += c;
        }
        return out.startsWith("HTTP/1.1 100 ");
    }
    /// Everything until the server closes or falls quiet for `quietMs`.
    QByteArray receive(int quietMs = 5000)
    {
        QByteArray out;
        for (;;) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, quietMs) <= 0)
                break;
            char buffer[65536];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            out.append(buffer, n);
            if (rawStatus(out) >= 200 && out.contains("\r\n\r\n")
                && rawBody(out).size() >= replyFromRaw(out).body.size()
                && out.size() >= out.indexOf("\r\n\r\n") + 4 + rawBody(out).size()
                && !rawBody(out).isEmpty())
                break;
        }
        return out;
    }

private:
    int m_fd = -1;
};

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// A metric's value from the text /metrics answers, or -1.
double metric(const QByteArray &text, const QByteArray &name)
{
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(name + ' '))
            return line.mid(name.size() + 1).toDouble();
    }
    return -1;
}

} // namespace

class ServerHostileTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void hostileBodies_data();
    void hostileBodies();
    void slowClients_data();
    void slowClients();
    void connectionLimits();
    void ranges_data();
    void ranges();
    void forwardedAddresses_data();
    void forwardedAddresses();
    void lockout();
    void twoUploadsOfOneAccount();
    void slowUploadIsDropped();
    void fullStorage();
    void lostCommitAnswer();
    void operatorPaths();
    void gracefulStop_data();
    void gracefulStop();
    void serviceManagerIsTold();

private:
    std::unique_ptr<ServerProcess> startServer(
        const QString &name, const QStringList &extra, const QString &databaseUrl = {});
    QString registerAccount(const ApiClient &api, const QString &name);
    QStringList leftovers(const QString &name) const;
    QString dataDir(const QString &name) const { return m_home.path() + u"/"_s + name; }

    QTemporaryDir m_home;
    TestBackend m_backend;
    std::unique_ptr<ServerProcess> m_main;
    QString m_token;
    int m_names = 0;
};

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
    RawConnection a(port, "127.0.0.3"), b(port, "127.0.0.3");
    QVERIFY(a.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    QCOMPARE(rawStatus(a.receive(5000)), 200);
    QVERIFY(b.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    QCOMPARE(rawStatus(b.receive(5000)), 200);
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

#include "tst_serverhostile.moc"
