// Restores against the real account server: a table of data folders that must come back
// byte for byte on a second device, files that cannot be read left out and named, the
// private temporary folders and what a crash leaves there, and the secrets of a keyring
// kept out of the settings file.
#include "cloudfixture.h"

#include "account/privatefolder.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <QCoroTask>

class CloudRestoreTest : public QObject
{
    Q_OBJECT

private:
    CloudFixture m_cloud;

    /// Registers a new account on a device of `home` seeded by `seed`, backs it up by hand,
    /// and restores it on a second device with an empty data folder; both data folders.
    void roundTrip(const std::function<void(const QString &root)> &seed, QString *from, QString *to,
        QStringList *toasts = nullptr, BackupArchive::ReadChunk read = {})
    {
        const QString user = QString("table_%1").arg(++m_cloud.users);
        BackupDevice a(m_cloud.newHome(user + "A"), m_cloud.server.baseUrl());
        a.backup.setPackReader(std::move(read));
        QDir().mkpath(a.paths.root());
        seed(a.paths.root());
        QVERIFY(a.device.signIn(user, "secret1"));
        QCoro::waitFor(a.backup.manualBackup());
        QVERIFY2(a.device.toasts.last().startsWith("备份成功（已替换上一次备份）："),
            qPrintable(a.device.toasts.join('|')));
        QCOMPARE(m_cloud.temporaryFiles(), QStringList());

        BackupDevice b(m_cloud.newHome(user + "B"), m_cloud.server.baseUrl());
        QDir().mkpath(b.paths.root());
        QVERIFY(b.device.signIn(user, "secret1", true));
        QCoro::waitFor(b.backup.restoreFromServer());
        QCOMPARE(b.device.toasts.last(), QString("恢复完成，请重启应用生效"));
        QCOMPARE(m_cloud.temporaryFiles(), QStringList());
        *from = a.paths.root();
        *to = b.paths.root();
        if (toasts)
            *toasts = a.device.toasts;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_cloud.start(&error), qPrintable(error));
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
        const QString user = QString("private_%1").arg(++m_cloud.users);
        BackupDevice a(m_cloud.newHome("privateA"), m_cloud.server.baseUrl());
        CloudFixture::seed(a.paths);
        QVERIFY(a.device.signIn(user, "secret1"));
        // Looked at while the archive is being made and while it is being restored.
        QStringList seen;
        const auto look = [&](BackupDevice &device, const QString &message) {
            QObject::connect(&device.device.ui, &Interaction::progressChanged, &device.device.ui,
                [&seen, &device, message, this] {
                    if (!device.device.ui.progressMessage().startsWith(message) || !seen.isEmpty())
                        return;
                    for (const QString &folder : m_cloud.temporaryFiles()) {
                        const QString path = m_cloud.tmp + "/" + folder;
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
        QCOMPARE(m_cloud.temporaryFiles(), QStringList());

        seen.clear();
        BackupDevice b(m_cloud.newHome("privateB"), m_cloud.server.baseUrl());
        QVERIFY(b.device.signIn(user, "secret1", true));
        look(b, "正在恢复数据...");
        QCoro::waitFor(b.backup.restoreFromServer());
        QCOMPARE(seen, (QStringList { "wrenlet-backup- 700", "zip 600" }));
        QCOMPARE(m_cloud.temporaryFiles(), QStringList());
        // Nothing of the restore's own work is left beside the data folder either.
        QCOMPARE(QDir(m_cloud.newHome("privateB"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                     .filter(".restore-"),
            QStringList());
    }

    // What a run that ended abruptly left goes at the next start; what a running backup
    // holds and what a cut-short restore replaced stay.
    void leftoversGoAtTheNextStart()
    {
        const QString home = m_cloud.newHome("leftovers");
        const DataPaths paths = DataPaths::forHome(home);
        QVERIFY(QDir().mkpath(paths.root()));
        // A crashed backup: its folder with its lock file, nobody holding it.
        QVERIFY(TestHome::writeFile(m_cloud.tmp + "/wrenlet-backup-dead01/.lock", ""));
        QVERIFY(TestHome::writeFile(m_cloud.tmp + "/wrenlet-backup-dead01/wrenlet_1.zip", "zip"));
        // A backup running right now.
        auto running = PrivateFolder::create(m_cloud.tmp, CloudBackup::temporaryPrefix());
        QVERIFY(running);
        // Two restores cut short: one before it moved anything, one while moving.
        const QString prefix = home + "/" + BackupArchive::restoreWorkPrefix(paths.root());
        QVERIFY(TestHome::writeFile(prefix + "early1/.lock", ""));
        QVERIFY(TestHome::writeFile(prefix + "early1/files/AIChat/1.json", "[]"));
        QVERIFY(TestHome::writeFile(prefix + "moving/.lock", ""));
        QVERIFY(TestHome::writeFile(prefix + "moving/replaced/0", "the user's old file"));

        CloudBackup::removeLeftovers(paths.root());
        QVERIFY(!QFile::exists(m_cloud.tmp + "/wrenlet-backup-dead01"));
        QVERIFY(QFile::exists((*running)->path()));
        QVERIFY(!QFile::exists(prefix + "early1"));
        QCOMPARE(
            TestHome::readFile(prefix + "moving/replaced/0"), QByteArray("the user's old file"));
        running = Error {};
        QCOMPARE(m_cloud.temporaryFiles(), QStringList());
    }

    // With a keyring holding this device's keys and token, a restore never writes them into
    // the settings file, not for a moment; the device keeps them.
    void restoreKeepsTheKeyringsSecretsOutOfTheFile()
    {
        const QString user = QString("keys_%1").arg(++m_cloud.users);
        BackupDevice a(m_cloud.newHome("keysA"), m_cloud.server.baseUrl());
        CloudFixture::seed(a.paths);
        QVERIFY(a.device.signIn(user, "secret1"));
        QCoro::waitFor(a.device.settings.setAndStore(
            "aiProviderConfigs", R"({"openai":{"apiKey":"sk-a","model":"m1"}})"));
        QCoro::waitFor(a.backup.manualBackup());

        BackupDevice b(m_cloud.newHome("keysB"), m_cloud.server.baseUrl());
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
};

QTEST_MAIN(CloudRestoreTest)
#include "tst_cloudrestore.moc"
