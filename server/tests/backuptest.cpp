// One backup per account: upload, list, download, and what no one else may reach.
#include "serverapitest.h"

#include "httpprobe.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <future>
#include <set>

using namespace Qt::StringLiterals;

namespace {

const QString notFound = u"备份不存在"_s;

QJsonArray filesOf(const ApiClient &api, const QString &token)
{
    return api.get("/api/uploads", token).json.value(u"files"_s).toArray();
}

QByteArray uploadHead(const QString &token, qint64 length)
{
    return "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toUtf8()
        + "\r\nContent-Type: application/octet-stream\r\nContent-Length: "
        + QByteArray::number(length) + "\r\n\r\n";
}

int zipFiles(const QString &dataDir)
{
    return int(QDir(dataDir + u"/backups"_s).entryList({ u"*.zip"_s }, QDir::Files).size());
}

} // namespace

void ServerApiTest::backupRoundTripAndReplace()
{
    bool ok = false;
    const Session account = registerAccount(m_api, &ok);
    QVERIFY(ok);
    QCOMPARE(m_api.get("/api/uploads", account.token).json.value(u"files"_s).toArray().size(), 0);

    const QByteArray first = pseudoRandomBytes(3 * 1024 * 1024 + 17, 1);
    const Reply up = m_api.upload(first, account.token);
    QCOMPARE(up.status, 200);
    QVERIFY(up.ok());
    QCOMPARE(up.json.value(u"size"_s).toInteger(), first.size());
    const QString name = up.json.value(u"file"_s).toString();
    static const QRegularExpression nameForm(u"^wrenlet_\\d{14}_[0-9a-f]{8}\\.zip$"_s);
    QVERIFY2(nameForm.match(name).hasMatch(), qPrintable(name));

    const Reply list = m_api.get("/api/uploads", account.token);
    QCOMPARE(list.status, 200);
    QVERIFY(list.ok());
    const QJsonArray files = list.json.value(u"files"_s).toArray();
    QCOMPARE(files.size(), 1);
    const QJsonObject entry = files.first().toObject();
    QCOMPARE(entry.value(u"name"_s).toString(), name);
    QCOMPARE(entry.value(u"size"_s).toInteger(), first.size());
    static const QRegularExpression timeForm(
        u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"_s);
    QVERIFY2(timeForm.match(entry.value(u"time"_s).toString()).hasMatch(),
        qPrintable(entry.value(u"time"_s).toString()));

    const Reply down = m_api.get("/api/download/" + name.toStdString(), account.token);
    QCOMPARE(down.status, 200);
    QCOMPARE(down.contentType, std::string("application/zip"));
    QVERIFY(down.body == first);
    const int filesBefore = zipFiles(mainDataDir());

    // A second upload replaces the first: one entry, one file, the old name gone.
    const QByteArray second = pseudoRandomBytes(200 * 1024, 2);
    const Reply again = m_api.upload(second, account.token);
    QVERIFY(again.ok());
    const QString secondName = again.json.value(u"file"_s).toString();
    QVERIFY(secondName != name);
    const QJsonArray after = filesOf(m_api, account.token);
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.first().toObject().value(u"name"_s).toString(), secondName);
    QCOMPARE(after.first().toObject().value(u"size"_s).toInteger(), second.size());
    const Reply old = m_api.get("/api/download/" + name.toStdString(), account.token);
    QCOMPARE(old.status, 404);
    QCOMPARE(old.error(), notFound);
    QVERIFY(m_api.get("/api/download/" + secondName.toStdString(), account.token).body == second);
    QCOMPARE(zipFiles(mainDataDir()), filesBefore);
    QVERIFY(uploadLeftovers(mainDataDir()).isEmpty());

    const Reply empty = m_api.upload(QByteArray(), account.token);
    QCOMPARE(empty.status, 400);
    QCOMPARE(empty.error(), u"备份文件为空"_s);
    QCOMPARE(
        filesOf(m_api, account.token).first().toObject().value(u"name"_s).toString(), secondName);
}

void ServerApiTest::olderBackupFileIsServedThenReplaced()
{
    bool ok = false;
    const Session account = registerAccount(m_api, &ok);
    QVERIFY(ok);
    const QByteArray first = pseudoRandomBytes(40 * 1024, 21);
    const Reply up = m_api.upload(first, account.token);
    QVERIFY(up.ok());
    const QString name = up.json.value(u"file"_s).toString();
    // An older version kept the account's backup as "<account>.zip".
    const QString folder = mainDataDir() + u"/backups/"_s;
    const QString id = QString::number(userId(mainDataDir(), account.username));
    QVERIFY(QFile::rename(folder + id + u"-"_s + name, folder + id + u".zip"_s));
    QVERIFY(m_api.get("/api/download/" + name.toStdString(), account.token).body == first);

    const QByteArray second = pseudoRandomBytes(30 * 1024, 22);
    const Reply again = m_api.upload(second, account.token);
    QVERIFY(again.ok());
    const QString secondName = again.json.value(u"file"_s).toString();
    QVERIFY(m_api.get("/api/download/" + secondName.toStdString(), account.token).body == second);
    QCOMPARE(QDir(folder).entryList({ id + u"-*"_s, id + u".zip"_s }, QDir::Files),
        QStringList { id + u"-"_s + secondName });
}

void ServerApiTest::backupBelongsToItsAccount()
{
    bool ok = false;
    const Session owner = registerAccount(m_api, &ok);
    const Session stranger = registerAccount(m_api, &ok);
    QVERIFY(ok);
    const QByteArray archive = pseudoRandomBytes(64 * 1024, 3);
    const QString name = m_api.upload(archive, owner.token).json.value(u"file"_s).toString();
    QVERIFY(!name.isEmpty());

    QCOMPARE(filesOf(m_api, stranger.token).size(), 0);
    const Reply theft = m_api.get("/api/download/" + name.toStdString(), stranger.token);
    QCOMPARE(theft.status, 404);
    QCOMPARE(theft.error(), notFound);
    QVERIFY(!theft.body.contains(archive.left(32)));

    // The stranger's own backup does not open the owner's either.
    const QString own
        = m_api.upload(pseudoRandomBytes(1000, 4), stranger.token).json.value(u"file"_s).toString();
    QVERIFY(m_api.get("/api/download/" + own.toStdString(), stranger.token).body != archive);
    QVERIFY(m_api.get("/api/download/" + name.toStdString(), owner.token).body == archive);
}

void ServerApiTest::downloadNamesAreNeverPaths_data()
{
    QTest::addColumn<QByteArray>("target");
    // {name} is the caller's own backup name, {id} the caller's account number (its file on
    // disk is "{id}-{name}", an older version's "{id}.zip"), {other} another account's
    // backup name.
    QTest::newRow("parent segments, encoded slashes")
        << QByteArray("/api/download/..%2F..%2Fwrenlet.db");
    QTest::newRow("lower-case encoded slashes") << QByteArray("/api/download/..%2f..%2fwrenlet.db");
    QTest::newRow("plain parent segments") << QByteArray("/api/download/../../wrenlet.db");
    QTest::newRow("encoded dots and slash") << QByteArray("/api/download/%2e%2e%2fwrenlet.db");
    QTest::newRow("absolute path, encoded") << QByteArray("/api/download/%2Fetc%2Fpasswd");
    QTest::newRow("absolute path, doubled slash") << QByteArray("/api/download//etc/passwd");
    QTest::newRow("the file's name on disk") << QByteArray("/api/download/{id}-{name}");
    QTest::newRow("an older version's name on disk") << QByteArray("/api/download/{id}.zip");
    QTest::newRow("the backup folder and the file")
        << QByteArray("/api/download/backups%2F{id}-{name}");
    QTest::newRow("own name behind a parent segment") << QByteArray("/api/download/..%2F{name}");
    QTest::newRow("own name in a sub-path") << QByteArray("/api/download/x/..%2F{name}");
    QTest::newRow("own name with a NUL") << QByteArray("/api/download/{name}%00");
    QTest::newRow("own name with a trailing slash") << QByteArray("/api/download/{name}/");
    QTest::newRow("own name in upper case") << QByteArray("/api/download/{NAME}");
    QTest::newRow("another account's name") << QByteArray("/api/download/{other}");
    QTest::newRow("empty name") << QByteArray("/api/download/");
    QTest::newRow("a dot") << QByteArray("/api/download/.");
}

void ServerApiTest::downloadNamesAreNeverPaths()
{
    QFETCH(QByteArray, target);
    // Two accounts with a backup each, made for the first row and kept for the others.
    BackupPair &f = m_backupPair;
    if (f.owner.token.isEmpty()) {
        bool ok = false;
        f.owner = registerAccount(m_api, &ok);
        f.other = registerAccount(m_api, &ok);
        QVERIFY(ok);
        f.archive = pseudoRandomBytes(4096, 5);
        f.name = m_api.upload(f.archive, f.owner.token).json.value(u"file"_s).toString();
        f.otherName = m_api.upload(pseudoRandomBytes(4096, 6), f.other.token)
                          .json.value(u"file"_s)
                          .toString();
        QVERIFY(!f.name.isEmpty() && !f.otherName.isEmpty());
    }
    const Session &owner = f.owner;
    const QByteArray &archive = f.archive;
    target.replace("{name}", f.name.toUtf8());
    target.replace("{NAME}", f.name.toUpper().toUtf8());
    target.replace("{other}", f.otherName.toUtf8());
    target.replace("{id}", QByteArray::number(userId(mainDataDir(), owner.username)));

    const QByteArray raw = rawExchange(m_main->port(),
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
            + owner.token.toUtf8() + "\r\nConnection: close\r\n\r\n");
    const Reply r = replyFromRaw(raw);
    QVERIFY2(r.status == 404 || r.status == 400, raw.left(200).constData());
    QVERIFY(r.isJsonObject);
    QCOMPARE(r.json.value(u"ok"_s), QJsonValue(false));
    QVERIFY(!r.body.contains("SQLite format"));
    QVERIFY(!r.body.contains(archive.left(64)));
    QVERIFY(!r.body.contains("root:"));
}

void ServerApiTest::incompleteUploadsLeaveNothing()
{
    bool ok = false;
    const Session account = registerAccount(m_api, &ok);
    QVERIFY(ok);
    const QByteArray kept = pseudoRandomBytes(10000, 7);
    const QString keptName = m_api.upload(kept, account.token).json.value(u"file"_s).toString();

    // The client stops sending after 100 KB of a declared megabyte.
    const QByteArray answer
        = sendTruncatedUpload(m_main->port(), uploadHead(account.token, 1024 * 1024), 100 * 1024);
    QCOMPARE(rawStatus(answer), 400);
    QVERIFY(uploadLeftovers(mainDataDir()).isEmpty());
    const QJsonArray files = filesOf(m_api, account.token);
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.first().toObject().value(u"name"_s).toString(), keptName);
    QVERIFY(m_api.get("/api/download/" + keptName.toStdString(), account.token).body == kept);
}

void ServerApiTest::concurrentUploads()
{
    bool ok = false;
    const Session account = registerAccount(m_api, &ok);
    QVERIFY(ok);
    constexpr int parallel = 16;
    std::vector<QByteArray> archives;
    for (int i = 0; i < parallel; ++i)
        archives.push_back(pseudoRandomBytes(256 * 1024 + i * 1000, quint32(100 + i)));
    std::vector<std::future<Reply>> uploads;
    for (int i = 0; i < parallel; ++i)
        uploads.push_back(std::async(std::launch::async,
            [&, i] { return m_api.upload(archives[std::size_t(i)], account.token); }));
    // Other accounts keep being answered meanwhile.
    for (int i = 0; i < 8; ++i)
        QCOMPARE(m_api.get("/api/devices", m_fixture.token).status, 200);
    // One upload of an account at a time: the others are told to wait for it.
    std::set<qint64> storedSizes;
    for (auto &f : uploads) {
        const Reply r = f.get();
        QVERIFY2(r.status == 200 || r.status == 409, r.body.constData());
        if (r.status == 200)
            storedSizes.insert(r.json.value(u"size"_s).toInteger());
        else
            QCOMPARE(r.error(), u"已有备份正在上传，请等它完成后再试"_s);
    }
    QVERIFY(!storedSizes.empty());

    // One backup remains, and its record, its bytes and one of the accepted uploads agree.
    const QJsonArray files = filesOf(m_api, account.token);
    QCOMPARE(files.size(), 1);
    const qint64 size = files.first().toObject().value(u"size"_s).toInteger();
    const QByteArray stored
        = m_api
              .get("/api/download/"
                      + files.first().toObject().value(u"name"_s).toString().toStdString(),
                  account.token)
              .body;
    QCOMPARE(stored.size(), size);
    QVERIFY(storedSizes.count(size));
    const int index = int((size - 256 * 1024) / 1000);
    QVERIFY(index >= 0 && index < parallel);
    QVERIFY(stored == archives[std::size_t(index)]);
    QVERIFY(uploadLeftovers(mainDataDir()).isEmpty());
}

void ServerApiTest::twoProcessesShareDatabaseAndFolder()
{
    // A second process on the main server's database and data folder, as behind a load
    // balancer.
    QString error;
    ServerProcess second;
    QVERIFY2(second.start(
                 { u"--data"_s, mainDataDir(), u"--database"_s,
                     m_backend.databaseUrl(mainDataDir()), u"--login-rate-address"_s, u"100000"_s },
                 &error),
        qPrintable(error));
    const ApiClient api2(second.port());
    bool ok = false;
    const Session pc = registerAccount(m_api, &ok);
    QVERIFY(ok);
    const Session phone = login(api2, pc, u"phone"_s, &ok);
    QVERIFY(ok);
    QCOMPARE(m_api.get("/api/devices", phone.token).status, 200);

    const QByteArray archive = pseudoRandomBytes(500 * 1024, 8);
    const QString name = m_api.upload(archive, pc.token).json.value(u"file"_s).toString();
    QVERIFY(api2.get("/api/download/" + name.toStdString(), phone.token).body == archive);

    // Uploads through both processes at once still leave one consistent backup.
    const QByteArray a = pseudoRandomBytes(700 * 1024, 9), b = pseudoRandomBytes(900 * 1024, 10);
    auto fa = std::async(std::launch::async, [&] { return m_api.upload(a, pc.token); });
    auto fb = std::async(std::launch::async, [&] { return api2.upload(b, phone.token); });
    QCOMPARE(fa.get().status, 200);
    QCOMPARE(fb.get().status, 200);
    const QJsonObject entry = filesOf(api2, phone.token).first().toObject();
    const QByteArray stored
        = m_api.get("/api/download/" + entry.value(u"name"_s).toString().toStdString(), pc.token)
              .body;
    QCOMPARE(stored.size(), entry.value(u"size"_s).toInteger());
    QVERIFY(stored == a || stored == b);

    // A revocation through one process is seen by the other at once.
    QVERIFY(api2.post("/api/devices/revoke", QJsonObject { { u"id"_s, pc.deviceId } }, phone.token)
                .ok());
    QCOMPARE(m_api.get("/api/devices", pc.token).code(), u"REVOKED"_s);
    QCOMPARE(second.stop(), 0);
}
