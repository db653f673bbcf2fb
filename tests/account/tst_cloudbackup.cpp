// The cloud backup against the real account server: manual backup and restore, the
// automatic backup, revocation during a backup, the checks of an upload, and the secrets
// kept out of the archive. (What a restore takes and keeps is in tst_cloudrestore.)
#include "cloudfixture.h"

#include "account/cloudbackup.h"
#include "fakehttpserver.h"
#include "support/testhome.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTest>

#include <QCoroTask>

#include <sys/stat.h>
#include <unistd.h>

namespace {

/// Logs out every other device of `token` with blocking socket calls: the event loop does
/// not run meanwhile, so the test's other device cannot move on before the server has it.
bool revokeOthersNow(const QString &baseUrl, const QString &token)
{
    const QUrl base(baseUrl);
    QTcpSocket socket;
    socket.connectToHost(base.host(), quint16(base.port()));
    if (!socket.waitForConnected(5000))
        return false;
    const QByteArray body = R"({"all":true})";
    socket.write("POST /api/devices/revoke HTTP/1.1\r\nHost: " + base.host().toUtf8()
        + "\r\nAuthorization: Bearer " + token.toUtf8()
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body);
    if (!socket.waitForBytesWritten(5000))
        return false;
    QByteArray answer;
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    return answer.startsWith("HTTP/1.1 200");
}

} // namespace

class CloudBackupTest : public QObject
{
    Q_OBJECT

private:
    CloudFixture m_cloud;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_cloud.start(&error), qPrintable(error));
    }

    void dueRule_data()
    {
        QTest::addColumn<qint64>("last");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<bool>("due");
        QTest::newRow("never") << qint64(0) << qint64(5) << true;
        QTest::newRow("negative") << qint64(-1) << qint64(5) << true;
        QTest::newRow("a day later") << qint64(1000) << qint64(1000 + 86400000) << true;
        QTest::newRow("a moment short of a day")
            << qint64(1000) << qint64(1000 + 86399999) << false;
    }
    void dueRule()
    {
        QFETCH(qint64, last);
        QFETCH(qint64, now);
        QFETCH(bool, due);
        QCOMPARE(CloudBackup::isDue(last, now), due);
    }

    void secretsStayOutAndLocalValuesStay()
    {
        BackupDevice a(m_cloud.newHome("secretsA"), m_cloud.server.baseUrl());
        QCoro::waitFor(a.device.settings.setAndStore("accountToken", "secret-token"));
        QCoro::waitFor(a.device.settings.setAndStore("aiProviderApiKey", "old-key"));
        QCoro::waitFor(a.device.settings.setAndStore("aiProviderConfigs",
            R"({"openai":{"apiKey":"sk-a","model":"m1"},"deepseek":{"apiKey":"sk-b","model":"m2"}})"));
        QCoro::waitFor(a.device.settings.setAndStore("themeIndex", 99));
        QCoro::waitFor(a.device.settings.setAndStore("boxRadius", 6.0));
        const QByteArray archived = a.backup.settingsForArchive();
        // A Double keeps its fraction on the way out.
        QVERIFY2(archived.contains(R"("boxRadius":6.0)"), archived.constData());
        QVERIFY(!archived.contains("secret-token"));
        QVERIFY(!archived.contains("sk-a"));
        QVERIFY(!archived.contains("old-key"));
        const QJsonObject settings = QJsonDocument::fromJson(archived).object();
        QVERIFY(!settings.contains("accountToken"));
        QCOMPARE(settings.value("themeIndex").toInt(), 99);
        QCOMPARE(settings.value("deviceId").toString(), a.device.settings.deviceId());
        const QJsonObject configs
            = QJsonDocument::fromJson(settings.value("aiProviderConfigs").toString().toUtf8())
                  .object();
        QCOMPARE(configs.value("openai").toObject(), QJsonObject({ { "model", "m1" } }));

        BackupDevice b(m_cloud.newHome("secretsB"), m_cloud.server.baseUrl());
        QCoro::waitFor(b.device.settings.setAndStore("accountToken", "b-token"));
        QCoro::waitFor(b.device.settings.setAndStore(
            "aiProviderConfigs", R"({"openai":{"apiKey":"sk-local","model":"x"}})"));
        const Result<QCborMap> ready = b.backup.settingsToApply(archived);
        QVERIFY(ready.ok());
        const QJsonObject applied = ready->toJsonObject();
        QVERIFY(!applied.contains("accountToken"));
        QVERIFY(!applied.contains("deviceId"));
        QVERIFY(!applied.contains("deviceName"));
        const QJsonObject appliedConfigs
            = QJsonDocument::fromJson(applied.value("aiProviderConfigs").toString().toUtf8())
                  .object();
        QCOMPARE(appliedConfigs.value("openai").toObject().value("apiKey").toString(),
            QString("sk-local"));
        QCOMPARE(
            appliedConfigs.value("openai").toObject().value("model").toString(), QString("m1"));
        QVERIFY(!appliedConfigs.value("deepseek").toObject().contains("apiKey"));
        // ...and stays a Double when applied.
        QVERIFY(b.device.store.applySettings(*ready, SettingsStore::ApplyMode::Restore).ok());
        QCOMPARE(b.device.store.kindOf("boxRadius"), SettingsStore::Kind::Double);
    }

    void manualBackupAndRestoreRoundTrip()
    {
        const QString user = QString("backup_%1").arg(++m_cloud.users);
        BackupDevice a(m_cloud.newHome("roundA"), m_cloud.server.baseUrl());
        CloudFixture::seed(a.paths);
        QVERIFY(a.device.signIn(user, "secret1"));
        QCoro::waitFor(a.device.settings.setAndStore("themeIndex", 99));
        QCoro::waitFor(a.device.settings.setAndStore(
            "aiProviderConfigs", R"({"openai":{"apiKey":"sk-a","model":"m1"}})"));

        QCoro::waitFor(a.backup.reload());
        QCOMPARE(a.backup.statusText(), QString("点击备份 / 恢复备份"));
        QCoro::waitFor(a.backup.manualBackup());
        QVERIFY2(a.device.toasts.last().startsWith("备份成功（已替换上一次备份）："),
            qPrintable(a.device.toasts.join('|')));
        QVERIFY(a.device.settings.lastAutoBackup() > 0);
        QVERIFY(a.backup.hasBackup());
        QVERIFY(a.backup.statusText().startsWith("已有备份："));
        QVERIFY(!a.device.ui.progressShown());
        QVERIFY(!a.progress.isEmpty());
        QCOMPARE(a.progress.last(), 1.0);
        QVERIFY2(std::is_sorted(a.progress.begin(), a.progress.end()),
            qPrintable(QStringList(a.messages).join('|') + QString::number(a.progress.size())));
        // The archive was deleted from the temporary folder, with its private folder.
        QCOMPARE(BackupArchive::temporaryFolder(), m_cloud.tmp);
        QCOMPARE(m_cloud.temporaryFiles(), QStringList());
        // Packing ends at 0.3, and the upload starts there with its own message.
        const qsizetype uploading = a.messages.indexOf("正在上传数据...");
        QVERIFY(uploading > 0);
        QVERIFY(a.messages.at(uploading - 1).startsWith("正在打包数据... ("));
        QCOMPARE(a.progress.at(uploading - 1), 0.3);
        QCOMPARE(a.progress.at(uploading), 0.3);

        // A second device of the same account restores it.
        BackupDevice b(m_cloud.newHome("roundB"), m_cloud.server.baseUrl());
        QVERIFY(b.device.signIn(user, "secret1", true));
        QCoro::waitFor(b.device.settings.setAndStore(
            "aiProviderConfigs", R"({"openai":{"apiKey":"sk-b","model":"x"}})"));
        TestHome::writeFile(b.paths.root() + "/OnlyB/kept.txt", "b");
        const QString tokenB = b.device.settings.accountToken();
        QCoro::waitFor(b.backup.restoreFromServer());
        QCOMPARE(b.device.toasts.last(), QString("恢复完成，请重启应用生效"));
        QVERIFY(b.asked.contains("confirm:恢复备份"));

        QMap<QString, QByteArray> expected = filesBelow(a.paths.root());
        for (const QString &key : expected.keys())
            if (key.startsWith("Resources/"))
                expected.remove(key);
        QMap<QString, QByteArray> restored = filesBelow(b.paths.root());
        QCOMPARE(restored.take("OnlyB/kept.txt"), QByteArray("b"));
        QCOMPARE(restored, expected);

        // Settings: applied to the store (taking effect at the next start), secrets and the
        // device identity kept.
        QCOMPARE(b.device.store.getInt("themeIndex").value_or(0), 99);
        QCOMPARE(b.device.store.getString("accountToken").value_or(""), tokenB);
        QCOMPARE(b.device.store.getString("deviceId").value_or(""), b.device.settings.deviceId());
        QVERIFY(b.device.store.getString("aiProviderConfigs").value_or("").contains("sk-b"));
    }

    void automaticBackupDueAndNotDue()
    {
        const QString user = QString("auto_%1").arg(++m_cloud.users);
        BackupDevice a(m_cloud.newHome("auto"), m_cloud.server.baseUrl());
        CloudFixture::seed(a.paths);
        QVERIFY(a.device.signIn(user, "secret1"));

        // Switched off: nothing happens.
        QCoro::waitFor(a.backup.autoBackupAtStart(0));
        QCOMPARE(a.device.settings.lastAutoBackup(), qint64(0));
        QCOMPARE(QCoro::waitFor(a.backup.runBackup(false)).value("error").toString(),
            QString("未开启自动备份"));

        QCoro::waitFor(a.device.settings.setAndStore("autoBackup", true));
        QCoro::waitFor(a.backup.autoBackupAtStart(0));
        QVERIFY(a.device.toasts.last().startsWith("自动备份完成（"));
        const qint64 first = a.device.settings.lastAutoBackup();
        QVERIFY(first > 0);
        QCoro::waitFor(a.backup.reload());
        QVERIFY(a.backup.hasBackup());
        const QString file = a.backup.current().value("name").toString();

        // The same day: skipped without a message.
        const int toasts = a.device.toasts.size();
        QCoro::waitFor(a.backup.autoBackupAtStart(0));
        QCOMPARE(a.device.toasts.size(), toasts);
        QCOMPARE(a.device.settings.lastAutoBackup(), first);
        const QJsonObject skipped = QCoro::waitFor(a.backup.runBackup(false));
        QCOMPARE(skipped.value("skipped").toBool(), true);
        QCOMPARE(skipped.value("error").toString(), QString("未到备份间隔"));
        QCoro::waitFor(a.backup.reload());
        QCOMPARE(a.backup.current().value("name").toString(), file);

        // A day later it is due again.
        QCoro::waitFor(
            a.device.settings.setAndStore("lastAutoBackup", first - CloudBackup::IntervalMs));
        QCoro::waitFor(a.backup.autoBackupAtStart(0));
        QVERIFY(a.device.settings.lastAutoBackup() >= first);
        QCoro::waitFor(a.backup.reload());
        QVERIFY(a.backup.current().value("name").toString() != file);
    }

    void revokedTokenDuringBackupLogsOutWithOneMessage_data()
    {
        QTest::addColumn<bool>("beforeStart");
        QTest::newRow("revoked before the backup") << true;
        QTest::newRow("revoked while packing") << false;
    }
    void revokedTokenDuringBackupLogsOutWithOneMessage()
    {
        QFETCH(bool, beforeStart);
        const QString user = QString("revoked_%1").arg(++m_cloud.users);
        BackupDevice a(m_cloud.newHome("revokedA"), m_cloud.server.baseUrl());
        BackupDevice b(m_cloud.newHome("revokedB"), m_cloud.server.baseUrl());
        CloudFixture::seed(a.paths);
        QVERIFY(a.device.signIn(user, "secret1"));
        QVERIFY(b.device.signIn(user, "secret1", true));
        // B logs out A while A packs.
        bool revoked = false;
        if (beforeStart) {
            QCoro::waitFor(b.device.client->revokeOtherDevices());
            revoked = true;
        }
        QObject::connect(&a.device.ui, &Interaction::progressChanged, &a.device.ui, [&] {
            if (!revoked && a.device.ui.progressMessage().startsWith("正在打包数据... (")) {
                revoked
                    = revokeOthersNow(m_cloud.server.baseUrl(), b.device.settings.accountToken());
                QVERIFY(revoked);
            }
        });
        QCoro::waitFor(a.backup.manualBackup());
        QVERIFY(revoked);
        QVERIFY(!a.device.settings.loggedIn());
        QCOMPARE(a.device.toasts, QStringList { "该设备已被退出登录，请重新登录" });
        QVERIFY(!a.device.ui.progressShown());
    }

    void verifiedSizeMismatchFails()
    {
        // A server that stores something else than it was sent.
        FakeHttpServer fake;
        QVERIFY(fake.listen());
        fake.setHandler([](const FakeRequest &request) {
            if (request.path == "/api/upload")
                return FakeResponse::json(R"({"ok":true,"size":3,"file":"wrenlet_x.zip"})");
            return FakeResponse::json(
                R"({"ok":true,"files":[{"name":"wrenlet_x.zip","size":3,"time":"2026-01-01T10:00:00.123+08:00"}]})");
        });
        BackupDevice a(m_cloud.newHome("mismatch"), fake.baseUrl());
        CloudFixture::seed(a.paths);
        QCoro::waitFor(a.device.client->saveLogin("", "tok", "ann"));
        const QJsonObject result = QCoro::waitFor(a.backup.runBackup(true));
        QCOMPARE(result.value("ok").toBool(), false);
        QVERIFY(result.value("error").toString().startsWith("备份校验失败"));
        QCOMPARE(a.device.settings.lastAutoBackup(), qint64(0));
        const FakeRequest upload = fake.requestsTo("/api/upload").first();
        QCOMPARE(upload.header("content-type"), QByteArray("application/octet-stream"));
        QCOMPARE(upload.header("content-length").toLongLong(), qint64(upload.body.size()));
        QCoro::waitFor(a.backup.reload());
        QCOMPARE(a.backup.statusText(), QString("已有备份：2026-01-01 10:00:00 · 0.0 MB"));
    }

    // The upload went through and only the check could not be made: that is no failure.
    void uploadWithoutCheckStillCounts()
    {
        FakeHttpServer fake;
        QVERIFY(fake.listen());
        fake.setHandler([](const FakeRequest &request) {
            if (request.path == "/api/upload")
                return FakeResponse::json(R"({"ok":true,"size":300,"file":"wrenlet_x.zip"})");
            FakeResponse r = FakeResponse::bytes("<html/>", "text/html");
            r.status = 502;
            return r;
        });
        BackupDevice a(m_cloud.newHome("unchecked"), fake.baseUrl());
        CloudFixture::seed(a.paths);
        QCoro::waitFor(a.device.client->saveLogin("", "tok", "ann"));
        QCoro::waitFor(a.backup.manualBackup());
        QCOMPARE(a.device.toasts.last(), QString("备份已上传，校验未完成"));
        QVERIFY(a.device.settings.lastAutoBackup() > 0);
        QVERIFY(a.device.settings.loggedIn());

        QCoro::waitFor(a.device.settings.setAndStore("lastAutoBackup", 0));
        const QJsonObject result = QCoro::waitFor(a.backup.runBackup(true));
        QCOMPARE(result.value("ok").toBool(), true);
        QCOMPARE(result.value("verified").toBool(true), false);
        QVERIFY(a.device.settings.lastAutoBackup() > 0);
        QCOMPARE(m_cloud.temporaryFiles(), QStringList());
    }

    void listTriesTwice()
    {
        FakeHttpServer fake;
        QVERIFY(fake.listen());
        fake.setHandler([](const FakeRequest &) {
            FakeResponse r = FakeResponse::bytes("<html/>", "text/html");
            r.status = 502;
            return r;
        });
        BackupDevice a(m_cloud.newHome("twice"), fake.baseUrl());
        QCoro::waitFor(a.device.client->saveLogin("", "tok", "ann"));
        const QJsonObject result = QCoro::waitFor(a.device.client->listBackups());
        QCOMPARE(result.value("error").toString(), QString("获取失败：服务器响应异常（502）"));
        QCOMPARE(fake.requestsTo("/api/uploads").size(), 2);
        QCoro::waitFor(a.device.client->clearLogin());
        QCOMPARE(QCoro::waitFor(a.device.client->listBackups()).value("error").toString(),
            QString("请先登录账号"));
        QCOMPARE(fake.requestsTo("/api/uploads").size(), 2);
    }

    void downloadKeepsToTheTemporaryFolder()
    {
        FakeHttpServer fake;
        QVERIFY(fake.listen());
        fake.setHandler([](const FakeRequest &request) {
            if (request.path.startsWith("/api/download/"))
                return FakeResponse::bytes("zipbytes", "application/zip");
            return FakeResponse::json("{}", 404);
        });
        BackupDevice a(m_cloud.newHome("download"), fake.baseUrl());
        QCoro::waitFor(a.device.client->saveLogin("", "tok", "ann"));
        const QString folder = m_cloud.newHome("tmp");
        const QJsonObject got
            = QCoro::waitFor(a.device.client->downloadBackup("../../a/b.zip", folder));
        QVERIFY(got.value("ok").toBool());
        QCOMPARE(got.value("path").toString(), folder + "/b.zip");
        QCOMPARE(TestHome::readFile(folder + "/b.zip"), QByteArray("zipbytes"));
        QCOMPARE(fake.requests().last().path, QString("/api/download/..%2F..%2Fa%2Fb.zip"));
        const QStringList around
            = QDir(m_cloud.home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const QJsonObject dots = QCoro::waitFor(a.device.client->downloadBackup("..", folder));
        QVERIFY(!dots.value("ok").toBool());
        QCOMPARE(
            QDir(m_cloud.home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), around);

        fake.setHandler(
            [](const FakeRequest &) { return FakeResponse::json(R"({"ok":false})", 404); });
        const QJsonObject missing
            = QCoro::waitFor(a.device.client->downloadBackup("x.zip", folder));
        QCOMPARE(missing.value("error").toString(), QString("下载失败（404）"));
        QVERIFY(!QFile::exists(folder + "/x.zip"));
    }
};

QTEST_MAIN(CloudBackupTest)
#include "tst_cloudbackup.moc"
