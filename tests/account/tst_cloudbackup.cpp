// The cloud backup against the real account server: manual backup and restore (a table of
// data folders that must come back byte for byte), the automatic backup, revocation during
// a backup, the secrets kept out of the archive and out of the settings file, and the
// private temporary folders.
#include "accountfixture.h"

#include "account/cloudbackup.h"
#include "account/privatefolder.h"
#include "fakehttpserver.h"
#include "storage/secretvault.h"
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

QMap<QString, QByteArray> filesBelow(const QString &root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(QDir(root).relativeFilePath(path), TestHome::readFile(path));
    }
    return tree;
}

/// Every file below `root` but Resources (which a backup leaves out).
QMap<QString, QByteArray> backedUpFiles(const QString &root)
{
    QMap<QString, QByteArray> tree = filesBelow(root);
    for (const QString &key : tree.keys())
        if (key.startsWith("Resources/"))
            tree.remove(key);
    return tree;
}

unsigned modeOf(const QString &path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

/// A keyring in memory: what it holds is what the device's secrets went to.
class MemoryVault : public SecretVault
{
public:
    QMap<QString, QString> secrets;
    QCoro::Task<Result<std::optional<QString>>> read(QString name) override
    {
        if (!secrets.contains(name))
            co_return std::optional<QString>();
        co_return std::optional<QString>(secrets.value(name));
    }
    QCoro::Task<Result<>> write(QString name, QString secret) override
    {
        secrets.insert(name, secret);
        co_return Result<>::success();
    }
    QCoro::Task<Result<>> remove(QString name) override
    {
        secrets.remove(name);
        co_return Result<>::success();
    }
};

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

/// A device with a data folder of its own and the backup over it.
struct BackupDevice {
    BackupDevice(const QString &home, const QString &baseUrl)
        : paths(DataPaths::forHome(home))
        , device(home, baseUrl)
        , backup(*device.client, device.settings, device.ui, paths)
    {
        device.ui.setResponder([this](const QString &kind, const QVariantMap &params) {
            asked.append(kind + ":" + params.value("title").toString());
            if (kind == "choose")
                return QVariant(0);
            return QVariant(true);
        });
        QObject::connect(&device.ui, &Interaction::progressChanged, &device.ui, [this] {
            if (device.ui.progressShown()) {
                progress.append(device.ui.progressValue());
                messages.append(device.ui.progressMessage());
            }
        });
    }
    DataPaths paths;
    TestDevice device;
    CloudBackup backup;
    QStringList asked;
    QList<double> progress;
    QStringList messages;
};

class CloudBackupTest : public QObject
{
    Q_OBJECT

private:
    TestHome m_home;
    AccountServer m_server;
    int m_users = 0;

    QString newHome(const QString &name)
    {
        const QString path = m_home.path() + "/" + name;
        QDir().mkpath(path);
        return path;
    }
    static void seed(const DataPaths &paths)
    {
        TestHome::writeFile(paths.chatListFile(), R"({"groups":[{"name":"默认"}]})");
        TestHome::writeFile(paths.conversationFile("c1"), R"([{"content":"你好"}])");
        TestHome::writeFile(paths.senseiAvatarFile(), TestHome::png(Qt::green, QSize(16, 16)));
        TestHome::writeFile(paths.catalogueCacheFile(), R"({"students":[]})");
        TestHome::writeFile(paths.root() + "/AIWorkspace/c1/notes.md", "# notes");
    }

    QString m_tmp;

    /// What is in the temporary folder now (the backups' private folders, if any remain).
    QStringList temporaryFiles() const
    {
        return QDir(m_tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    /// Registers a new account on a device of `home` seeded by `seed`, backs it up by hand,
    /// and restores it on a second device with an empty data folder; both data folders.
    void roundTrip(const std::function<void(const QString &root)> &seed, QString *from, QString *to,
        QStringList *toasts = nullptr, BackupArchive::ReadChunk read = {})
    {
        const QString user = QString("table_%1").arg(++m_users);
        BackupDevice a(newHome(user + "A"), m_server.baseUrl());
        a.backup.setPackReader(std::move(read));
        QDir().mkpath(a.paths.root());
        seed(a.paths.root());
        QVERIFY(a.device.signIn(user, "secret1"));
        QCoro::waitFor(a.backup.manualBackup());
        QVERIFY2(a.device.toasts.last().startsWith("备份成功（已替换上一次备份）："),
            qPrintable(a.device.toasts.join('|')));
        QCOMPARE(temporaryFiles(), QStringList());

        BackupDevice b(newHome(user + "B"), m_server.baseUrl());
        QDir().mkpath(b.paths.root());
        QVERIFY(b.device.signIn(user, "secret1", true));
        QCoro::waitFor(b.backup.restoreFromServer());
        QCOMPARE(b.device.toasts.last(), QString("恢复完成，请重启应用生效"));
        QCOMPARE(temporaryFiles(), QStringList());
        *from = a.paths.root();
        *to = b.paths.root();
        if (toasts)
            *toasts = a.device.toasts;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        // The backups' own temporary folder, so that what they leave there can be seen.
        m_tmp = m_home.path() + "/tmp";
        QVERIFY(QDir().mkpath(m_tmp));
        qputenv("TMPDIR", QFile::encodeName(m_tmp));
    }

    // Whatever a data folder holds comes back byte for byte on a second device (Resources
    // apart, which is downloaded again).
    void restoresWhatWasBackedUp_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("workspace files that are not JSON") << "workspace";
        QTest::newRow("a broken chat list") << "brokenList";
        QTest::newRow("stores with a byte-order mark") << "bom";
        QTest::newRow("20,000 small pictures") << "pictures";
        QTest::newRow("names with spaces and CJK characters") << "names";
        QTest::newRow("an empty folder") << "empty";
    }
    void restoresWhatWasBackedUp()
    {
        QFETCH(QString, kind);
        const auto seed = [&](const QString &root) {
            const auto put = [&root](const QString &name, const QByteArray &bytes) {
                QVERIFY(TestHome::writeFile(root + "/" + name, bytes));
            };
            put("Resources/students.json", "{\"cache\":1}");
            if (kind == "workspace") {
                put("ChatTiles/ChatTilesGroups.json",
                    R"([{"groupName":"默认分组","chatTiles":[]}])");
                put("AIWorkspace/c1/notes.json", "# 笔记\n这不是 JSON，只是名字像");
                put("AIWorkspace/c1/plan.md", "- 写作业\n- 复习");
                put("AIWorkspace/c1/raw.bin", QByteArray("\0\x01\x02\xFF", 4));
                put("Messages/legacy.json", "{not json at all");
            } else if (kind == "brokenList") {
                put("ChatTiles/ChatTilesGroups.json", R"([{"groupName":"默认分组","chatTiles":[)");
                put("AIChat/c1.json", R"([{"senderId":1,"messageContentList":["你好"]}])");
            } else if (kind == "bom") {
                put("Users/NickName.json", "\xEF\xBB\xBF{\"100\":[\"小遥\"]}");
                put("Users/DIY.json", "\xEF\xBB\xBF[]");
                put("AIChat/c1_key.json", "\xEF\xBB\xBF{\"model\":\"m\"}");
            } else if (kind == "pictures") {
                const QByteArray picture = TestHome::png(Qt::magenta, QSize(4, 4));
                for (int i = 0; i < 20000; ++i)
                    put(QString("PictureCache/Messages/c%1/%2.png").arg(i % 40).arg(i), picture);
            } else if (kind == "names") {
                put("AIWorkspace/我的 笔记/第 1 章.md", "一");
                put("Users/头像 备份.png", TestHome::png(Qt::cyan, QSize(6, 6)));
                put("DIYemotion/100001/开心 😀 (2).png", TestHome::png(Qt::yellow, QSize(5, 5)));
                put(" leading and trailing .txt ", "spaces");
            } else if (kind == "empty") {
                QVERIFY(QDir().mkpath(root + "/AIWorkspace/empty"));
            }
        };
        QString from;
        QString to;
        roundTrip(seed, &from, &to);
        if (QTest::currentTestFailed())
            return;
        const QMap<QString, QByteArray> expected = backedUpFiles(from);
        QCOMPARE(filesBelow(to), expected);
        QCOMPARE(expected.isEmpty(), kind == "empty");
    }

    // A file that cannot be read is left out, named in the result, and the rest comes back.
    void unreadableFilesAreLeftOutAndNamed()
    {
        QString from;
        QString to;
        QStringList toasts;
        roundTrip(
            [](const QString &root) {
                QVERIFY(TestHome::writeFile(root + "/AIWorkspace/c1/ok.txt", "ok"));
                QVERIFY(TestHome::writeFile(root + "/AIWorkspace/c1/secret.txt", "x"));
            },
            &from, &to, &toasts,
            [](QFile &file, const QString &relative, char *into, qint64 max) {
                return relative.endsWith("secret.txt") ? qint64(-1) : file.read(into, max);
            });
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(toasts.last().endsWith("；1 个文件无法读取，未备份：AIWorkspace/c1/secret.txt"),
            qPrintable(toasts.last()));
        QCOMPARE(TestHome::readFile(to + "/AIWorkspace/c1/ok.txt"), QByteArray("ok"));
        QCOMPARE(QDir(to + "/AIWorkspace/c1").entryList(QDir::Files), QStringList { "ok.txt" });
    }

    void temporaryFoldersArePrivateAndGo()
    {
        const QString user = QString("private_%1").arg(++m_users);
        BackupDevice a(newHome("privateA"), m_server.baseUrl());
        seed(a.paths);
        QVERIFY(a.device.signIn(user, "secret1"));
        // Looked at while the archive is being made and while it is being restored.
        QStringList seen;
        const auto look = [&](BackupDevice &device, const QString &message) {
            QObject::connect(&device.device.ui, &Interaction::progressChanged, &device.device.ui,
                [&seen, &device, message, this] {
                    if (!device.device.ui.progressMessage().startsWith(message) || !seen.isEmpty())
                        return;
                    for (const QString &folder : temporaryFiles()) {
                        const QString path = m_tmp + "/" + folder;
                        seen << folder.left(15) + QString(" %1").arg(modeOf(path), 0, 8);
                        for (const QString &file : QDir(path).entryList(QDir::Files | QDir::Hidden))
                            if (file.endsWith(".zip"))
                                seen << QString("zip %1").arg(modeOf(path + "/" + file), 0, 8);
                    }
                });
        };
        look(a, "正在上传数据...");
        QCoro::waitFor(a.backup.manualBackup());
        QCOMPARE(seen, (QStringList { "wrenlet-backup- 700", "zip 600" }));
        QCOMPARE(temporaryFiles(), QStringList());

        seen.clear();
        BackupDevice b(newHome("privateB"), m_server.baseUrl());
        QVERIFY(b.device.signIn(user, "secret1", true));
        look(b, "正在恢复数据...");
        QCoro::waitFor(b.backup.restoreFromServer());
        QCOMPARE(seen, (QStringList { "wrenlet-backup- 700", "zip 600" }));
        QCOMPARE(temporaryFiles(), QStringList());
        // Nothing of the restore's own work is left beside the data folder either.
        QCOMPARE(QDir(newHome("privateB"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                     .filter(".restore-"),
            QStringList());
    }

    // What a run that ended abruptly left goes at the next start; what a running backup
    // holds and what a cut-short restore replaced stay.
    void leftoversGoAtTheNextStart()
    {
        const QString home = newHome("leftovers");
        const DataPaths paths = DataPaths::forHome(home);
        QVERIFY(QDir().mkpath(paths.root()));
        // A crashed backup: its folder with its lock file, nobody holding it.
        QVERIFY(TestHome::writeFile(m_tmp + "/wrenlet-backup-dead01/.lock", ""));
        QVERIFY(TestHome::writeFile(m_tmp + "/wrenlet-backup-dead01/wrenlet_1.zip", "zip"));
        // A backup running right now.
        auto running = PrivateFolder::create(m_tmp, CloudBackup::temporaryPrefix());
        QVERIFY(running);
        // Two restores cut short: one before it moved anything, one while moving.
        const QString prefix = home + "/" + BackupArchive::restoreWorkPrefix(paths.root());
        QVERIFY(TestHome::writeFile(prefix + "early1/.lock", ""));
        QVERIFY(TestHome::writeFile(prefix + "early1/files/AIChat/1.json", "[]"));
        QVERIFY(TestHome::writeFile(prefix + "moving/.lock", ""));
        QVERIFY(TestHome::writeFile(prefix + "moving/replaced/0", "the user's old file"));

        CloudBackup::removeLeftovers(paths.root());
        QVERIFY(!QFile::exists(m_tmp + "/wrenlet-backup-dead01"));
        QVERIFY(QFile::exists((*running)->path()));
        QVERIFY(!QFile::exists(prefix + "early1"));
        QCOMPARE(
            TestHome::readFile(prefix + "moving/replaced/0"), QByteArray("the user's old file"));
        running = Error {};
        QCOMPARE(temporaryFiles(), QStringList());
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
        BackupDevice a(newHome("secretsA"), m_server.baseUrl());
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

        BackupDevice b(newHome("secretsB"), m_server.baseUrl());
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
        const QString user = QString("backup_%1").arg(++m_users);
        BackupDevice a(newHome("roundA"), m_server.baseUrl());
        seed(a.paths);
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
        QCOMPARE(BackupArchive::temporaryFolder(), m_tmp);
        QCOMPARE(temporaryFiles(), QStringList());
        // Packing ends at 0.3, and the upload starts there with its own message.
        const qsizetype uploading = a.messages.indexOf("正在上传数据...");
        QVERIFY(uploading > 0);
        QVERIFY(a.messages.at(uploading - 1).startsWith("正在打包数据... ("));
        QCOMPARE(a.progress.at(uploading - 1), 0.3);
        QCOMPARE(a.progress.at(uploading), 0.3);

        // A second device of the same account restores it.
        BackupDevice b(newHome("roundB"), m_server.baseUrl());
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
        const QString user = QString("auto_%1").arg(++m_users);
        BackupDevice a(newHome("auto"), m_server.baseUrl());
        seed(a.paths);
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
        const QString user = QString("revoked_%1").arg(++m_users);
        BackupDevice a(newHome("revokedA"), m_server.baseUrl());
        BackupDevice b(newHome("revokedB"), m_server.baseUrl());
        seed(a.paths);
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
                revoked = revokeOthersNow(m_server.baseUrl(), b.device.settings.accountToken());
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
        BackupDevice a(newHome("mismatch"), fake.baseUrl());
        seed(a.paths);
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
        BackupDevice a(newHome("unchecked"), fake.baseUrl());
        seed(a.paths);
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
        QCOMPARE(temporaryFiles(), QStringList());
    }

    // With a keyring holding this device's keys and token, a restore never writes them into
    // the settings file, not for a moment; the device keeps them.
    void restoreKeepsTheKeyringsSecretsOutOfTheFile()
    {
        const QString user = QString("keys_%1").arg(++m_users);
        BackupDevice a(newHome("keysA"), m_server.baseUrl());
        seed(a.paths);
        QVERIFY(a.device.signIn(user, "secret1"));
        QCoro::waitFor(a.device.settings.setAndStore(
            "aiProviderConfigs", R"({"openai":{"apiKey":"sk-a","model":"m1"}})"));
        QCoro::waitFor(a.backup.manualBackup());

        BackupDevice b(newHome("keysB"), m_server.baseUrl());
        MemoryVault vault;
        b.device.settings.secrets().setVault(&vault);
        QVERIFY(b.device.signIn(user, "secret1", true));
        QCoro::waitFor(b.device.settings.setAndStore(
            "aiProviderConfigs", R"({"openai":{"apiKey":"sk-b-local","model":"x"}})"));
        const QString token = b.device.settings.accountToken();
        QCOMPARE(vault.secrets.value("apiKey/openai"), QString("sk-b-local"));
        QCOMPARE(vault.secrets.value("accountToken"), token);
        const QString file = b.device.store.filePath();
        QStringList leaked;
        QObject::connect(&b.device.store, &SettingsStore::flushed, &b.device.store, [&] {
            const QByteArray text = TestHome::readFile(file);
            if (text.contains("sk-b-local") || text.contains(token.toUtf8()))
                leaked << "at a write";
        });
        QVERIFY(!TestHome::readFile(file).contains("sk-b-local"));

        QCoro::waitFor(b.backup.restoreFromServer());
        QCOMPARE(b.device.toasts.last(), QString("恢复完成，请重启应用生效"));
        QCOMPARE(leaked, QStringList());
        const QByteArray text = TestHome::readFile(file);
        QVERIFY(!text.contains("sk-b-local"));
        QVERIFY(!text.contains("sk-a"));
        QVERIFY2(
            text.contains("m1"), text.constData()); // the archive's provider settings did arrive
        QCOMPARE(vault.secrets.value("apiKey/openai"), QString("sk-b-local"));
        // Read again from the store, the values keep this device's key and token.
        b.device.settings.reloadValues();
        QVERIFY(b.device.settings.aiProviderConfigs().contains("sk-b-local"));
        QVERIFY(b.device.settings.aiProviderConfigs().contains("m1"));
        QCOMPARE(b.device.settings.accountToken(), token);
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
        BackupDevice a(newHome("twice"), fake.baseUrl());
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
        BackupDevice a(newHome("download"), fake.baseUrl());
        QCoro::waitFor(a.device.client->saveLogin("", "tok", "ann"));
        const QString folder = newHome("tmp");
        const QJsonObject got
            = QCoro::waitFor(a.device.client->downloadBackup("../../a/b.zip", folder));
        QVERIFY(got.value("ok").toBool());
        QCOMPARE(got.value("path").toString(), folder + "/b.zip");
        QCOMPARE(TestHome::readFile(folder + "/b.zip"), QByteArray("zipbytes"));
        QCOMPARE(fake.requests().last().path, QString("/api/download/..%2F..%2Fa%2Fb.zip"));
        const QStringList around
            = QDir(m_home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const QJsonObject dots = QCoro::waitFor(a.device.client->downloadBackup("..", folder));
        QVERIFY(!dots.value("ok").toBool());
        QCOMPARE(QDir(m_home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), around);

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
