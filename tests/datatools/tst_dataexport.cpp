#include "datafixture.h"

#include "app/appcontext.h"
#include "app/startup.h"

#include "base/filetree.h"
#include "base/json.h"
#include "datatools/diyavatars.h"
#include "support/logcapture.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QCoroTask>

#include <sys/stat.h>
#include <unistd.h>

/// Export of the data folder: overwriting, folders inside the data folder, edge cases, a responsive
/// window.
class DataExportTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void exportTwiceOverwritesAndKeepsLocallyDeletedFiles();
    void exportIntoAFolderInsideTheDataFolder_data();
    void exportIntoAFolderInsideTheDataFolder();
    void exportEdges_data();
    void exportEdges();
    void exportKeepsTheWindowResponsive();
    void exportAsksBeforeIncludingKeys_data();
    void exportAsksBeforeIncludingKeys();
};

void DataExportTest::exportTwiceOverwritesAndKeepsLocallyDeletedFiles()
{
    TestHome home;
    DataHome data(home.path());
    const QString chosen = home.path() + "/backup";
    QDir().mkpath(chosen);
    data.folder = chosen;
    data.put("AIChat/c1.json", "[\"first\"]");
    data.put("Messages/old.json", legacyConversation(2));
    data.put("Resources/students.json", "{}");
    QCOMPARE(QCoro::waitFor(data.store.setInt("themeIndex", 3)), true);

    QSignalSpy busy(&data.ui, &Interaction::busyChanged);
    QCoro::waitFor(data.tools.exportFlow());
    QCOMPARE(data.toasts, QStringList({ "开始导出数据...", "导出完成" }));
    QCOMPARE(busy.count(), 2);
    QVERIFY(!data.ui.busy());
    QCOMPARE(data.questionTitles(), QStringList({ "pickFolder:选择导出目录" }));

    const QString exported = chosen + "/Wrenlet";
    QCOMPARE(TestHome::readFile(exported + "/AIChat/c1.json"), QByteArray("[\"first\"]"));
    QCOMPARE(TestHome::readFile(exported + "/Resources/students.json"), QByteArray("{}"));
    QCOMPARE(
        TestHome::readFile(exported + "/Users/Settings.json"), data.store.exportSettingsJson());
    QVERIFY(TestHome::readFile(exported + "/Users/Settings.json").contains("\"themeIndex\":3"));
    // The snapshot holds the keys: only the owner reads it, and the export folder too.
    QCOMPARE(modeOf(exported + "/Users/Settings.json"), 0600);
    QCOMPARE(modeOf(exported), 0700);
    // Every file of the data folder is in the export (the snapshot is the only addition).
    QMap<QString, QByteArray> expected = treeOf(data.root());
    expected.insert("Users/Settings.json", data.store.exportSettingsJson());
    QCOMPARE(treeOf(exported), expected);

    data.put("AIChat/c1.json", "[\"second\"]");
    QVERIFY(QFile::remove(data.root() + "/Messages/old.json"));
    data.toasts.clear();
    QCoro::waitFor(data.tools.exportFlow());
    QCOMPARE(data.toasts, QStringList({ "开始导出数据...", "导出完成" }));
    QCOMPARE(TestHome::readFile(exported + "/AIChat/c1.json"), QByteArray("[\"second\"]"));
    QCOMPARE(TestHome::readFile(exported + "/Messages/old.json"), legacyConversation(2));
    QVERIFY(!QFileInfo::exists(chosen + "/Wrenlet/Wrenlet"));
    const QStringList leftovers = QDir(exported + "/AIChat").entryList(QDir::Hidden | QDir::Files);
    QCOMPARE(leftovers, QStringList({ "c1.json" }));
}

void DataExportTest::exportAsksBeforeIncludingKeys_data()
{
    QTest::addColumn<bool>("withKeys");
    QTest::addColumn<QVariantList>("answers");
    QTest::addColumn<bool>("included");
    QTest::newRow("no keys: nothing to ask") << false << QVariantList() << false;
    QTest::newRow("keys, yes: included") << true << QVariantList { true } << true;
    QTest::newRow("keys, no: left out") << true << QVariantList { false } << false;
}

void DataExportTest::exportAsksBeforeIncludingKeys()
{
    QFETCH(bool, withKeys);
    QFETCH(QVariantList, answers);
    QFETCH(bool, included);
    TestHome home;
    DataHome data(home.path());
    data.folder = home.path() + "/backup";
    QDir().mkpath(data.folder);
    data.answers = answers;
    if (withKeys) {
        QVERIFY(QCoro::waitFor(data.store.setString("accountToken", "tok-export")));
        QVERIFY(QCoro::waitFor(data.store.setString(
            "aiProviderConfigs", R"({"openai":{"apiKey":"sk-export","model":"m"}})")));
    }
    QCoro::waitFor(data.tools.exportFlow());
    QStringList asked { "pickFolder:选择导出目录" };
    if (withKeys)
        asked << "confirm:导出密钥";
    QCOMPARE(data.questionTitles(), asked);

    const QString file = data.folder + "/Wrenlet/Users/Settings.json";
    const QByteArray settings = TestHome::readFile(file);
    QCOMPARE(settings.contains("tok-export"), included);
    QCOMPARE(settings.contains("sk-export"), included);
    if (withKeys && !included) {
        // The provider entry stays, without its key.
        const QString configs
            = QJsonDocument::fromJson(settings).object().value("aiProviderConfigs").toString();
        QCOMPARE(configs, QString(R"({"openai":{"model":"m"}})"));
    }
    QCOMPARE(modeOf(file), 0600);
}

void DataExportTest::exportIntoAFolderInsideTheDataFolder_data()
{
    QTest::addColumn<QString>("inside");
    QTest::newRow("a sub-folder of the data folder") << "/Users";
    QTest::newRow("the data folder itself") << "";
}

void DataExportTest::exportIntoAFolderInsideTheDataFolder()
{
    QFETCH(QString, inside);
    TestHome home;
    DataHome data(home.path());
    data.put("AIChat/c1.json", "[]");
    const QString chosen = data.root() + inside;
    data.folder = chosen;
    for (int round = 0; round < 2; ++round) {
        data.toasts.clear();
        QCoro::waitFor(data.tools.exportFlow());
        QCOMPARE(data.toasts.last(), "导出完成");
        QCOMPARE(TestHome::readFile(chosen + "/Wrenlet/AIChat/c1.json"), QByteArray("[]"));
        // The export never copies itself, not even on the second round.
        QVERIFY(!QFileInfo::exists(chosen + "/Wrenlet" + inside + "/Wrenlet"));
    }
}

void DataExportTest::exportEdges_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QStringList>("toasts");
    QTest::addColumn<bool>("exportExists");
    QTest::newRow("cancelled chooser: nothing happens") << "cancel" << QStringList() << false;
    QTest::newRow("data folder gone: the copy says so, the snapshot is still written")
        << "no data" << QStringList({ "开始导出数据...", "源目录不存在！", "导出完成" }) << true;
    QTest::newRow("export folder name taken by a file: every file fails")
        << "blocked"
        << QStringList({ "开始导出数据...", "导出失败：未能复制任何文件，请检查文件权限" })
        << false;
    QTest::newRow("one folder cannot be created: the rest is exported")
        << "partly blocked"
        << QStringList({ "开始导出数据...", "部分导出完成（3 个文件成功，2 个失败）" }) << true;
}

void DataExportTest::exportEdges()
{
    QFETCH(QString, situation);
    QFETCH(QStringList, toasts);
    QFETCH(bool, exportExists);
    TestHome home;
    DataHome data(home.path());
    const QString chosen = home.path() + "/backup";
    QDir().mkpath(chosen);
    data.folder = situation == "cancel" ? QString() : chosen;
    if (situation == "no data") {
        QVERIFY(QDir(data.root()).removeRecursively());
    } else if (situation == "blocked") {
        TestHome::writeFile(chosen + "/Wrenlet", "a file");
    } else if (situation == "partly blocked") {
        // The data folder holds 3 seed files outside AIChat; AIChat holds two files and
        // cannot be made in the export because a file has its name.
        QCOMPARE(treeOf(data.root()).size(), 3);
        data.put("AIChat/a.json", "[]");
        data.put("AIChat/b.json", "[]");
        TestHome::writeFile(chosen + "/Wrenlet/AIChat", "a file");
    }
    LogCapture log;
    QCoro::waitFor(data.tools.exportFlow());
    QCOMPARE(data.toasts, toasts);
    QCOMPARE(QFileInfo(chosen + "/Wrenlet").isDir(), exportExists);
    if (situation == "partly blocked")
        QVERIFY(log.hasPrefix("文件同步失败(跳过): " + data.root() + "/AIChat/a.json"));
}

void DataExportTest::exportKeepsTheWindowResponsive()
{
    TestHome home;
    DataHome data(home.path());
    for (int i = 0; i < 8; ++i)
        data.put(
            QString("PictureCache/Messages/p%1.png").arg(i), QByteArray(4 << 20, char('a' + i)));
    data.folder = home.path() + "/backup";
    QDir().mkpath(data.folder);

    int ticks = 0;
    int ticksWhileBusy = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        if (data.ui.busy())
            ++ticksWhileBusy;
    });
    timer.start(0);
    QCoro::waitFor(data.tools.exportFlow());
    timer.stop();
    // The copy ran while the event loop went on serving the window.
    QVERIFY2(ticksWhileBusy > 0, qPrintable(QString::number(ticks)));
    QCOMPARE(treeOf(data.folder + "/Wrenlet").size(), treeOf(data.root()).size() + 1);
}

QTEST_GUILESS_MAIN(DataExportTest)
#include "tst_dataexport.moc"
