// Limits, secrets at rest, the feed and pictures, unknown paths, the command line and TLS.
#include "serverapitest.h"

#include "httpprobe.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <sodium.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray chunked(const QByteArray &body)
{
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += 65536) {
        const QByteArray piece = body.mid(at, 65536);
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QString sha256Hex(const QByteArray &text)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(
        digest, reinterpret_cast<const unsigned char *>(text.constData()), quint64(text.size()));
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex());
}

} // namespace

void ServerApiTest::oversizedBodies_data()
{
    QTest::addColumn<bool>("limitedServer");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    const QByteArray json70k = "{\"username\":\"" + QByteArray(70000, 'a') + "\"}";
    QTest::newRow("login body of 70 KB") << false
                                         << "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                            "application/json\r\nContent-Length: "
            + QByteArray::number(json70k.size()) + "\r\n\r\n"
                                         << json70k << 413 << u"请求内容过大"_s;
    QTest::newRow("register body in chunks")
        << false
        << QByteArray(
               "POST /api/register HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n")
        << chunked("{\"username\":\"chunky\"}") << 411 << u"请求需要 Content-Length"_s;
    const QByteArray auth = "Authorization: Bearer {token}\r\n";
    const QByteArray overLimit(1024 * 1024 + 1, 'x');
    const QString tooLarge = u"备份文件过大（上限 1 MB）"_s;
    QTest::newRow("upload one byte over the limit") << true
                                                    << "POST /api/upload HTTP/1.1\r\nHost: x\r\n"
            + auth + "Content-Length: " + QByteArray::number(overLimit.size()) + "\r\n\r\n"
                                                    << overLimit << 413 << tooLarge;
    QTest::newRow("upload in chunks over the limit")
        << true
        << "POST /api/upload HTTP/1.1\r\nHost: x\r\n" + auth + "Transfer-Encoding: chunked\r\n\r\n"
        << chunked(overLimit) << 413 << tooLarge;
    const QByteArray atLimit(1024 * 1024, 'y');
    QTest::newRow("upload at the limit") << true
                                         << "POST /api/upload HTTP/1.1\r\nHost: x\r\n" + auth
            + "Content-Length: " + QByteArray::number(atLimit.size()) + "\r\n\r\n"
                                         << atLimit << 200 << QString();
    QTest::newRow("upload in chunks under the limit")
        << true
        << "POST /api/upload HTTP/1.1\r\nHost: x\r\n" + auth + "Transfer-Encoding: chunked\r\n\r\n"
        << chunked(QByteArray(150000, 'z')) << 200 << QString();
}

void ServerApiTest::oversizedBodies()
{
    QFETCH(bool, limitedServer);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    head.replace("{token}", m_limitedUser.token.toUtf8());
    const int port = limitedServer ? m_limited->port() : m_main->port();
    const Reply r = replyFromRaw(rawExchange(port, head + body));
    QCOMPARE(r.status, status);
    QVERIFY(r.isJsonObject);
    QCOMPARE(r.ok(), status == 200);
    QCOMPARE(r.error(), error);
    const ApiClient api(port);
    if (status == 200) {
        const QJsonObject entry = api.get("/api/uploads", m_limitedUser.token)
                                      .json.value(u"files"_s)
                                      .toArray()
                                      .first()
                                      .toObject();
        QCOMPARE(entry.value(u"name"_s).toString(), r.json.value(u"file"_s).toString());
        QCOMPARE(entry.value(u"size"_s).toInteger(), r.json.value(u"size"_s).toInteger());
    }
    QVERIFY(uploadLeftovers(m_home.path() + u"/limited"_s).isEmpty());
    // The server goes on answering.
    QCOMPARE(api.get("/wlt/public/appDatas.json").status, 200);
}

void ServerApiTest::expectContinue()
{
    const QByteArray head = "POST /api/upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                            "Content-Type: application/octet-stream\r\n";
    // Refused before the body is sent: no token, or a size past the limit.
    const Reply noToken
        = replyFromRaw(rawExchange(m_limited->port(), head + "Content-Length: 10\r\n\r\n"));
    QCOMPARE(noToken.status, 401);
    QCOMPARE(noToken.error(), u"请先登录账号"_s);
    const QByteArray auth = "Authorization: Bearer " + m_limitedUser.token.toUtf8() + "\r\n";
    const Reply tooLarge = replyFromRaw(rawExchange(m_limited->port(),
        head + auth + "Content-Length: " + QByteArray::number(2 * 1024 * 1024) + "\r\n\r\n"));
    QCOMPARE(tooLarge.status, 413);
    QCOMPARE(tooLarge.error(), u"备份文件过大（上限 1 MB）"_s);
    // Accepted: "100 Continue" first, then the body, then the answer.
    const QByteArray interim
        = rawExchange(m_limited->port(), head + auth + "Content-Length: 4\r\n\r\n", 1000);
    QVERIFY2(interim.startsWith("HTTP/1.1 100 Continue\r\n"), interim.constData());
}

void ServerApiTest::rateLimits()
{
    const auto server = startServer(m_home.path() + u"/ratelimited"_s,
        { u"--login-rate-address"_s, u"4"_s, u"--login-rate-user"_s, u"2"_s });
    QVERIFY(server);
    const ApiClient api(server->port());
    const auto attempt = [&](const QString &name) {
        return api.post("/api/login",
            credentials(name, u"wrong-password"_s, deviceBlock(u"d"_s, u"d"_s, u"Linux"_s)));
    };
    // Per name: two attempts a minute; per address: four.
    QCOMPARE(attempt(u"ghost_a"_s).status, 401);
    QCOMPARE(attempt(u"Ghost_A"_s).status, 401);
    const Reply third = attempt(u"ghost_a"_s);
    QCOMPARE(third.status, 429);
    QCOMPARE(third.error(), u"尝试次数过多，请稍后再试"_s);
    QCOMPARE(third.json.value(u"ok"_s), QJsonValue(false));
    QCOMPARE(attempt(u"ghost_b"_s).status, 401);
    QCOMPARE(attempt(u"ghost_c"_s).status, 429);
    // Register shares the limits, and a forwarded-for header from an untrusted peer changes
    // nothing.
    const Reply reg = api.post("/api/register",
        credentials(u"fresh_name"_s, u"secret1"_s, deviceBlock(u"d"_s, u"d"_s, u"Linux"_s),
            u"f@example.org"_s));
    QCOMPARE(reg.status, 429);
    const Reply forwarded = api.request("POST", "/api/login",
        { { "X-Forwarded-For", "203.0.113.9" }, { "Content-Type", "application/json" } },
        "{\"username\":\"ghost_d\",\"password\":\"x1x1x1\"}");
    QCOMPARE(forwarded.status, 429);
    // Other paths are not limited.
    QCOMPARE(api.get("/wlt/public/appDatas.json").status, 200);
    QCOMPARE(server->stop(), 0);

    // Behind a trusted balancer each forwarded client address has a bucket of its own.
    const auto proxied = startServer(m_home.path() + u"/proxied"_s,
        { u"--login-rate-address"_s, u"1"_s, u"--trusted-proxy"_s, u"127.0.0.1"_s });
    QVERIFY(proxied);
    const ApiClient balancer(proxied->port());
    const auto from = [&](const char *address, const char *name) {
        return balancer
            .request("POST", "/api/login",
                { { "X-Forwarded-For", address }, { "Content-Type", "application/json" } },
                QByteArray("{\"username\":\"") + name + "\",\"password\":\"x1x1x1\"}")
            .status;
    };
    QCOMPARE(from("198.51.100.1", "ghost_e"), 401);
    QCOMPARE(from("spoofed, 198.51.100.2", "ghost_f"), 401);
    QCOMPARE(from("198.51.100.1", "ghost_g"), 429);
    QCOMPARE(proxied->stop(), 0);
}

void ServerApiTest::noSecretsAtRest()
{
    const QString name = newName(u"secretive"_s);
    const QString password = u"Pw-unique-73915-口令"_s;
    const Reply reg = m_api.post("/api/register",
        credentials(name, password, deviceBlock(u"pc"_s, u"PC"_s, u"Linux"_s), u"s@example.org"_s));
    QVERIFY(reg.ok());
    const QString token = reg.json.value(u"token"_s).toString();
    const Reply second = m_api.post("/api/login",
        credentials(name, password, deviceBlock(u"phone"_s, u"Phone"_s, u"Android"_s)));
    const QString revokedToken = second.json.value(u"token"_s).toString();
    QVERIFY(m_api.post("/api/devices/revoke", QJsonObject { { u"all"_s, true } }, token).ok());
    QVERIFY(m_api.upload(pseudoRandomBytes(1000, 11), token).ok());
    const QList<QByteArray> secrets { password.toUtf8(), token.toUtf8(), revokedToken.toUtf8() };

    // Every byte the server keeps in its data folder (for SQLite the database and its log).
    QDirIterator it(mainDataDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray bytes = readFile(path);
        ++files;
        for (const QByteArray &secret : secrets)
            QVERIFY2(!bytes.contains(secret), qPrintable(path));
    }
    QVERIFY(files >= 2);
    if (m_backend.isPostgres()) {
        for (const char *table : { "users", "devices", "revoked_tokens", "backups" }) {
            for (const SqlRow &row : m_backend.query(
                     mainDataDir(), std::string("SELECT t::text FROM ") + table + " t")) {
                for (const QByteArray &secret : secrets)
                    QVERIFY2(!QByteArray::fromStdString(row.text(0)).contains(secret), table);
            }
        }
    }
    // What is kept instead: the SHA-256 of each token and an argon2id hash of the password.
    const SqlRows device = m_backend.query(mainDataDir(),
        "SELECT token_hash FROM devices d JOIN users u ON u.id = d.user_id WHERE u.username = ?",
        { name.toStdString() });
    QCOMPARE(int(device.size()), 1);
    QCOMPARE(QString::fromStdString(device.front().text(0)), sha256Hex(token.toUtf8()));
    QCOMPARE(int(m_backend
                     .query(mainDataDir(), "SELECT 1 FROM revoked_tokens WHERE token_hash = ?",
                         { sha256Hex(revokedToken.toUtf8()).toStdString() })
                     .size()),
        1);
    const SqlRows user = m_backend.query(mainDataDir(),
        "SELECT password_hash FROM users WHERE username = ?", { name.toStdString() });
    QVERIFY(QString::fromStdString(user.front().text(0))
                .startsWith(u"$argon2id$v=19$m=65536,t=2,p=1$"_s));
}

void ServerApiTest::weakHashUpgradedAtLogin()
{
    // An account whose hash was made with lower limits than today's.
    QVERIFY(sodium_init() >= 0);
    const QByteArray password = "upgrade-me-please";
    char weak[crypto_pwhash_STRBYTES];
    QCOMPARE(crypto_pwhash_str(weak, password.constData(), quint64(password.size()),
                 crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN),
        0);
    const QString name = newName(u"weak"_s);
    m_backend.query(mainDataDir(),
        "INSERT INTO users (username, name_key, email, password_hash, created_at) VALUES (?, ?, ?, "
        "?, ?)",
        { name.toStdString(), name.toLower().toStdString(), std::string("w@example.org"),
            std::string(weak), std::int64_t(0) });

    const auto loginReply = [&] {
        return m_api.post("/api/login",
            credentials(
                name, QString::fromUtf8(password), deviceBlock(u"d"_s, u"D"_s, u"Linux"_s)));
    };
    QCOMPARE(loginReply().status, 200);
    const std::string stored
        = m_backend
              .query(mainDataDir(), "SELECT password_hash FROM users WHERE username = ?",
                  { name.toStdString() })
              .front()
              .text(0);
    QVERIFY(stored != weak);
    QCOMPARE(crypto_pwhash_str_needs_rehash(stored.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                 crypto_pwhash_MEMLIMIT_INTERACTIVE),
        0);
    QCOMPARE(loginReply().status, 200);
}

void ServerApiTest::feedAndPictures()
{
    const Reply builtin = m_api.get("/wlt/public/appDatas.json");
    QCOMPARE(builtin.status, 200);
    QCOMPARE(builtin.contentType, std::string("application/json; charset=utf-8"));
    QCOMPARE(builtin.body, readFile(QStringLiteral(WRENLET_FEED_ASSET)));
    QVERIFY(builtin.json.value(u"schoolList"_s).isArray());

    const QString own = mainDataDir() + u"/public/appDatas.json"_s;
    const QByteArray ownFeed
        = "{\"schoolList\":[\"我们的学校\"],\"adtitle\":null,\"adcontent\":null,\"adimage\":null}";
    QVERIFY(writeFile(own, ownFeed));
    QCOMPARE(m_api.get("/wlt/public/appDatas.json").body, ownFeed);
    // A broken file in the data folder falls back to the built-in feed.
    QVERIFY(writeFile(own, "{ not json"));
    QCOMPARE(m_api.get("/wlt/public/appDatas.json").body, builtin.body);
    QFile::remove(own);

    const QList<std::tuple<std::string, std::string, QByteArray>> pictures {
        { "/wlt/assets/images/icon/unkown.webp", "image/webp", "RIFF" },
        { "/wlt/assets/NoneAvatar.jpg", "image/jpeg", "\xFF\xD8\xFF" },
        { "/wlt/assets/images/icon/sensei.jpg", "image/jpeg", "\xFF\xD8\xFF" },
    };
    for (const auto &[path, type, magic] : pictures) {
        const Reply r = m_api.get(path);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.contentType, type);
        QVERIFY2(r.body.startsWith(magic) && r.body.size() > 1000, path.c_str());
    }
    QVERIFY(m_api.get("/wlt/assets/images/icon/unkown.webp").body.mid(8, 4) == "WEBP");
}

void ServerApiTest::picturesFromDataFolder()
{
    const QList<QPair<std::string, QString>> pictures {
        { "/wlt/assets/images/icon/unkown.webp", u"/assets/images/icon/unkown.webp"_s },
        { "/wlt/assets/NoneAvatar.jpg", u"/assets/NoneAvatar.jpg"_s },
        { "/wlt/assets/images/icon/sensei.jpg", u"/assets/images/icon/sensei.jpg"_s },
    };
    for (const auto &[path, file] : pictures) {
        const QByteArray builtin = m_api.get(path).body;
        const QByteArray own = "own picture " + QByteArray::fromStdString(path);
        QVERIFY(writeFile(mainDataDir() + file, own));
        QCOMPARE(m_api.get(path).body, own);
        QFile::remove(mainDataDir() + file);
        QCOMPARE(m_api.get(path).body, builtin);
    }
}

void ServerApiTest::requestHeadsAreBounded_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<char>("filler");
    QTest::newRow("a request line without end") << QByteArray("GET /") << 'a';
    QTest::newRow("a header without end") << QByteArray("GET / HTTP/1.1\r\nX-Long: ") << 'a';
    // Lines of 64 bytes, each ending in a line feed: a header list that never ends.
    QTest::newRow("headers without end") << QByteArray("GET / HTTP/1.1\r\n") << '\n';
    QTest::newRow("a chunk size line without end")
        << QByteArray("POST /api/upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1") << '0';
}

void ServerApiTest::requestHeadsAreBounded()
{
    QFETCH(QByteArray, prefix);
    QFETCH(char, filler);
    // A client that keeps sending one line is cut off long before the server would have to
    // hold it all; 64 MiB is far beyond what socket buffers take up on their own.
    constexpr qint64 attempt = 64ll * 1024 * 1024;
    const qint64 sent = sendUntilRefused(m_main->port(), prefix, filler, attempt);
    QVERIFY2(sent < attempt, qPrintable(QString::number(sent)));
    QCOMPARE(m_api.get("/wlt/public/appDatas.json").status, 200);
}

void ServerApiTest::pipelinedRequests()
{
    // Three requests in one write on one connection: an upload, the list, the feed.
    const QByteArray archive = pseudoRandomBytes(300 * 1024, 12);
    const QByteArray token = m_fixture.token.toUtf8();
    const QByteArray requests = "POST /api/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
        + token + "\r\nContent-Length: " + QByteArray::number(archive.size()) + "\r\n\r\n" + archive
        + "GET /api/uploads HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n"
        + "GET /wlt/public/appDatas.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    QByteArray raw = rawExchangeAll(m_main->port(), requests);
    QList<Reply> replies;
    while (rawStatus(raw) > 0) {
        const Reply r = replyFromRaw(raw);
        replies.append(r);
        raw = raw.mid(raw.indexOf("\r\n\r\n") + 4 + r.body.size());
    }
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies[0].status, 200);
    QCOMPARE(replies[0].json.value(u"size"_s).toInteger(), archive.size());
    QCOMPARE(replies[1].json.value(u"files"_s).toArray().first().toObject().value(u"name"_s),
        replies[0].json.value(u"file"_s));
    QVERIFY(replies[2].json.value(u"schoolList"_s).isArray());
}

void ServerApiTest::unknownPaths_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    const QString missing = u"接口不存在"_s;
    QTest::newRow("unknown API path")
        << QByteArray("GET /api/nothing HTTP/1.1\r\nHost: x\r\n\r\n") << 404 << missing;
    QTest::newRow("GET on a POST path")
        << QByteArray("GET /api/login HTTP/1.1\r\nHost: x\r\n\r\n") << 404 << missing;
    QTest::newRow("POST on a GET path")
        << QByteArray("POST /api/devices HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}") << 404
        << missing;
    QTest::newRow("the root") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << 404 << missing;
    QTest::newRow("a file beside the pictures")
        << QByteArray("GET /wlt/assets/../wrenlet.db HTTP/1.1\r\nHost: x\r\n\r\n") << 404
        << missing;
    QTest::newRow("the database by name")
        << QByteArray("GET /wrenlet.db HTTP/1.1\r\nHost: x\r\n\r\n") << 404 << missing;
    QTest::newRow("a broken request line")
        << QByteArray("HELLO\r\n\r\n") << 400 << u"请求格式错误"_s;
}

void ServerApiTest::unknownPaths()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QString, error);
    const QByteArray raw = rawExchange(m_main->port(), request);
    const Reply r = replyFromRaw(raw);
    QCOMPARE(r.status, status);
    QVERIFY2(r.isJsonObject, raw.constData());
    QCOMPARE(r.json.value(u"ok"_s), QJsonValue(false));
    QCOMPARE(r.error(), error);
}

void ServerApiTest::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    const QString data = m_home.path() + u"/cli"_s;
    QTest::newRow("help") << QStringList { u"--help"_s } << 0 << u"Usage: wrenlet-server"_s;
    QTest::newRow("unknown flag") << QStringList { u"--frobnicate"_s, u"1"_s } << 2
                                  << u"unknown setting"_s;
    QTest::newRow("listen without a port")
        << QStringList { u"--listen"_s, u"localhost"_s } << 2 << u"invalid value for listen"_s;
    QTest::newRow("port out of range") << QStringList { u"--listen"_s, u"127.0.0.1:70000"_s } << 2
                                       << u"invalid value for listen"_s;
    QTest::newRow("upload limit not a size")
        << QStringList { u"--max-upload"_s, u"lots"_s } << 2 << u"invalid value for max-upload"_s;
    QTest::newRow("flag without value") << QStringList { u"--data"_s } << 2 << u"needs a value"_s;
    QTest::newRow("certificate without key")
        << QStringList { u"--tls-cert"_s, u"c.pem"_s } << 2 << u"go together"_s;
    QTest::newRow("missing config file")
        << QStringList { u"--config"_s, u"/nonexistent/wrenlet.conf"_s } << 2
        << u"cannot read the config file"_s;
    QTest::newRow("unsupported database") << QStringList { u"--data"_s, data, u"--database"_s,
        u"mysql://x"_s } << 1 << u"unsupported database URL"_s;
    // The name is another host's; the address (where nothing listens) is this one's.
    QTest::newRow("remote database without certificate checks") << QStringList { u"--data"_s, data,
        u"--database"_s, u"postgresql://wrenlet@db.internal:1/wrenlet?hostaddr=127.0.0.1"_s,
        u"--db-connect-timeout"_s,
        u"2"_s } << 1 << u"reached without checking its certificate; add sslmode=verify-full"_s;
    QTest::newRow("port already taken") << QStringList { u"--data"_s, data, u"--listen"_s,
        u"127.0.0.1:{port}"_s } << 1 << u"cannot listen"_s;
    QTest::newRow("certificate that does not load") << QStringList { u"--data"_s, data,
        u"--listen"_s, u"127.0.0.1:0"_s, u"--tls-cert"_s, u"/nonexistent.pem"_s, u"--tls-key"_s,
        u"/nonexistent.key"_s } << 1 << u"cannot load the TLS certificate"_s;
}

void ServerApiTest::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    arguments.replaceInStrings(u"{port}"_s, QString::number(m_main->port()));
    QByteArray output;
    QCOMPARE(runServerToEnd(arguments, &output), exitCode);
    QVERIFY2(output.contains(says.toUtf8()), output.constData());
}

void ServerApiTest::servesTls()
{
    const QString openssl = QStandardPaths::findExecutable(u"openssl"_s);
    if (openssl.isEmpty())
        QSKIP("the openssl command is needed to make a test certificate");
    const QString cert = m_home.path() + u"/cert.pem"_s, key = m_home.path() + u"/key.pem"_s;
    QProcess make;
    make.start(openssl,
        { u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:P-256"_s,
            u"-nodes"_s, u"-keyout"_s, key, u"-out"_s, cert, u"-days"_s, u"2"_s, u"-subj"_s,
            u"/CN=127.0.0.1"_s });
    QVERIFY(make.waitForFinished(30000));
    QCOMPARE(make.exitCode(), 0);

    const auto server
        = startServer(m_home.path() + u"/tls"_s, { u"--tls-cert"_s, cert, u"--tls-key"_s, key });
    QVERIFY(server);
    QVERIFY(server->output().contains("listening on https://127.0.0.1:"));
    const ApiClient client(server->port(), true);
    const Reply feed = client.get("/wlt/public/appDatas.json");
    QCOMPARE(feed.status, 200);
    QVERIFY(feed.isJsonObject);
    QCOMPARE(client.get("/api/devices").status, 401);

    // A backup goes up and comes back through TLS unchanged.
    const Reply reg = client.postBytes("/api/register",
        "{\"username\":\"tls_user\",\"password\":\"secret1\",\"email\":\"t@example.org\"}");
    const QString token = reg.json.value(u"token"_s).toString();
    QVERIFY(!token.isEmpty());
    const QByteArray archive = pseudoRandomBytes(3 * 1024 * 1024 + 5, 13);
    const Reply up = client.upload(archive, token);
    QCOMPARE(up.status, 200);
    const QString name = up.json.value(u"file"_s).toString();
    QVERIFY(client.get("/api/download/" + name.toStdString(), token).body == archive);
    // Plain HTTP on the TLS port gets no answer.
    QCOMPARE(ApiClient(server->port()).get("/wlt/public/appDatas.json").status, -1);
    QCOMPARE(server->stop(), 0);
}
