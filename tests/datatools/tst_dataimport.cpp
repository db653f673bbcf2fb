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

/// Import of a data folder: sources, outcomes, older layouts, avatars, links, and a round trip.
class DataImportTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void importSource_data();
    void importSource();
    void importOutcomes_data();
    void importOutcomes();
    void importOfParentEqualsImportOfFolder();
    void olderFolderRebuildsChatsFromMessages();
    void avatarOfAnotherMachineBecomesLocal();
    void importReloadsTheStudentsInMemory();
    void linksInTheImportAreNotFollowed_data();
    void linksInTheImportAreNotFollowed();
    void importNeverLosesTheSourceChats_data();
    void importNeverLosesTheSourceChats();
    void roundTrip();
};

void DataImportTest::importSource_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("linkedWrenlet");
    QTest::addColumn<QString>("expected");
    QTest::newRow("parent of an exported folder") << QStringList({ "Wrenlet/x" }) << ""
                                                  << "Wrenlet";
    QTest::newRow("exported folder itself (settings)")
        << QStringList({ "Users/Settings.json" }) << ""
        << ".";
    QTest::newRow("older folder (chat list only)")
        << QStringList({ "ChatTiles/ChatTilesGroups.json" }) << ""
        << ".";
    QTest::newRow("unrelated folder") << QStringList({ "Users/other.json" }) << ""
                                      << "none";
    QTest::newRow("a link named Wrenlet is not a folder of the source") << QStringList() << "target"
                                                                        << "none";
    QTest::newRow("a linked marker file does not count")
        << QStringList({ "target/Settings.json" }) << "Users/Settings.json"
        << "none";
}

void DataImportTest::importSource()
{
    QFETCH(QStringList, files);
    QFETCH(QString, linkedWrenlet);
    QFETCH(QString, expected);
    TestHome home;
    const QString chosen = home.path() + "/chosen";
    QDir().mkpath(chosen);
    for (const QString &file : files)
        TestHome::writeFile(chosen + "/" + file, "{}");
    if (linkedWrenlet == "target") {
        QDir().mkpath(home.path() + "/elsewhere/Users");
        TestHome::writeFile(home.path() + "/elsewhere/Users/Settings.json", "{}");
        link(home.path() + "/elsewhere", chosen + "/Wrenlet");
    } else if (!linkedWrenlet.isEmpty()) {
        link(chosen + "/target/Settings.json", chosen + "/" + linkedWrenlet);
    }
    const auto source = DataTools::importSource(chosen);
    if (expected == "none") {
        QVERIFY(!source);
    } else {
        QVERIFY(source);
        QCOMPARE(QDir::cleanPath(source->path()), QDir::cleanPath(chosen + "/" + expected));
    }
}

void DataImportTest::importOutcomes_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QVariantList>("answers");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<int>("themeIndex");

    const QStringList both { "pickFolder:选择Wrenlet文件夹（或所在目录）", WarningTitle,
        SettingsTitle, "message:完成" };
    QTest::newRow("settings imported")
        << "with settings" << QVariantList { true, true } << both
        << "完成/导入完成（3 个文件），设置及聊天记录重启后生效" << 7;
    QTest::newRow("settings kept") << "with settings" << QVariantList { true, false } << both
                                   << "完成/导入完成（3 个文件），设置未被覆盖" << 1;
    QTest::newRow("older format: no settings question")
        << "without settings" << QVariantList { true }
        << QStringList({ both[0], WarningTitle, "message:完成" })
        << "完成/导入完成（2 个文件，老版本数据格式）" << 1;
    QTest::newRow("one file cannot replace a local folder")
        << "one conflict" << QVariantList { true, false } << both
        << "完成/部分导入完成（2 个文件成功，1 个失败），重启后生效" << 1;
    QTest::newRow("nothing could be copied")
        << "all conflict" << QVariantList { true }
        << QStringList({ both[0], WarningTitle, "message:完成" })
        << "完成/导入失败：未能复制任何文件，请检查文件权限" << 1;
    QTest::newRow("warning declined: nothing copied")
        << "with settings" << QVariantList { false } << QStringList({ both[0], WarningTitle }) << ""
        << 1;
    QTest::newRow("no data in the chosen folder")
        << "empty" << QVariantList {} << QStringList({ both[0] }) << "" << 1;
}

void DataImportTest::importOutcomes()
{
    QFETCH(QString, source);
    QFETCH(QVariantList, answers);
    QFETCH(QStringList, questions);
    QFETCH(QString, dialog);
    QFETCH(int, themeIndex);

    TestHome home;
    DataHome data(home.path());
    QVERIFY(QCoro::waitFor(data.store.setInt("themeIndex", 1)));
    const QString from = home.path() + "/from";
    QDir().mkpath(from);
    const bool settings = source == "with settings" || source == "one conflict";
    if (source != "empty" && source != "all conflict") {
        TestHome::writeFile(
            from + "/ChatTiles/ChatTilesGroups.json", chatListText({ { "默认分组", { "x1" } } }));
        TestHome::writeFile(from + "/AIChat/x1.json", "[]");
    }
    if (settings)
        TestHome::writeFile(from + "/Users/Settings.json", R"({"themeIndex":7})");
    if (source == "one conflict")
        QDir().mkpath(data.root() + "/AIChat/x1.json");
    if (source == "all conflict") {
        TestHome::writeFile(from + "/ChatTiles/ChatTilesGroups.json", "[]");
        QVERIFY(QFile::remove(data.paths.chatListFile()));
        QDir().mkpath(data.paths.chatListFile());
    }
    data.folder = from;
    data.answers = answers;
    const QMap<QString, QByteArray> before = treeOf(data.root());
    LogCapture log;
    QCoro::waitFor(data.tools.importFlow());
    data.settle();

    QCOMPARE(data.questionTitles(), questions);
    QCOMPARE(data.lastMessage(), dialog);
    QCOMPARE(data.store.getInt("themeIndex").value_or(-1), qint64(themeIndex));
    if (dialog.isEmpty()) {
        QCOMPARE(treeOf(data.root()), before);
        QCOMPARE(data.toasts,
            source == "empty" ? QStringList({ "所选目录下未找到Wrenlet数据，请重新选择" })
                              : QStringList());
        return;
    }
    QCOMPARE(data.toasts, QStringList({ "开始导入数据..." }));
    QVERIFY(!data.ui.busy());
    if (source == "one conflict")
        QVERIFY(log.hasPrefix("文件复制失败(跳过): " + from + "/AIChat/x1.json"));
    if (source != "all conflict")
        QCOMPARE(tileIds(data.chatList), QStringList({ "默认分组:x1" }));
}

void DataImportTest::importOfParentEqualsImportOfFolder()
{
    TestHome home;
    const QString out = home.path() + "/out";
    {
        DataHome origin(home.path() + "/a");
        origin.put("ChatTiles/ChatTilesGroups.json", chatListText({ { "组", { "c1", "c2" } } }));
        origin.put("AIChat/c1.json", "[]");
        origin.put("Messages/c2.json", legacyConversation(4));
        origin.put("PictureCache/Messages/c1/p.png", "png");
        origin.put("PictureCache/DIY/face.png", "face");
        origin.put("Users/DIY.json", diyText(origin.root() + "/PictureCache/DIY/face.png"));
        QVERIFY(QCoro::waitFor(origin.store.setString("accountUsername", "老师")));
        QDir().mkpath(out);
        origin.folder = out;
        QCoro::waitFor(origin.tools.exportFlow());
        QCOMPARE(origin.toasts.last(), "导出完成");
    }
    DataHome viaParent(home.path() + "/b");
    viaParent.folder = out;
    viaParent.answers = { true, true };
    QCoro::waitFor(viaParent.tools.importFlow());
    DataHome viaFolder(home.path() + "/c");
    viaFolder.folder = out + "/Wrenlet";
    viaFolder.answers = { true, true };
    QCoro::waitFor(viaFolder.tools.importFlow());
    viaParent.settle();
    viaFolder.settle();

    QVERIFY(viaParent.lastMessage().startsWith("完成/导入完成（"));
    QCOMPARE(viaParent.lastMessage(), viaFolder.lastMessage());
    QCOMPARE(viaParent.questionTitles().mid(1), viaFolder.questionTitles().mid(1));
    QCOMPARE(treeOf(viaParent.root()), treeOf(viaFolder.root()));
    QCOMPARE(tileIds(viaParent.chatList), tileIds(viaFolder.chatList));
    QCOMPARE(tileIds(viaParent.chatList), QStringList({ "组:c1,c2" }));
    QCOMPARE(viaParent.store.getString("accountUsername").value_or(""), "老师");
    QCOMPARE(viaFolder.store.getString("accountUsername").value_or(""), "老师");
}

void DataImportTest::olderFolderRebuildsChatsFromMessages()
{
    TestHome home;
    DataHome data(home.path());
    const QString from = home.path() + "/older";
    TestHome::writeFile(from + "/ChatTiles/ChatTilesGroups.json", "");
    TestHome::writeFile(from + "/Messages/m1.json", legacyConversation(2));
    TestHome::writeFile(from + "/Messages/m2.json", legacyConversation(5));
    data.folder = from;
    data.answers = { true };
    QCoro::waitFor(data.tools.importFlow());
    data.settle();

    QCOMPARE(data.questionTitles(),
        QStringList(
            { "pickFolder:选择Wrenlet文件夹（或所在目录）", WarningTitle, "message:完成" }));
    QCOMPARE(data.lastMessage(), "完成/导入完成（3 个文件，老版本数据格式）");
    QCOMPARE(tileIds(data.chatList), QStringList({ "默认分组:m1,m2" }));
    QCOMPARE(data.chatList.groups().at(0).chatTiles.at(1).tileSubtitle, "第4句");
    // The rebuilt list is stored, and the figures count the older files.
    QVERIFY(data.get("ChatTiles/ChatTilesGroups.json").contains("\"m2\""));
    QCoro::waitFor(data.tools.recomputeStatistics());
    QCOMPARE(data.tools.chatCount(), 2);
    QCOMPARE(data.tools.messageCount(), 7);
}

void DataImportTest::avatarOfAnotherMachineBecomesLocal()
{
    TestHome home;
    DataHome data(home.path());
    const QString from = home.path() + "/from/Wrenlet";
    TestHome::writeFile(from + "/ChatTiles/ChatTilesGroups.json", "[]");
    TestHome::writeFile(
        from + "/Users/DIY.json", diyText("/home/other/.wrenlet-ai/PictureCache/DIY/face.png"));
    TestHome::writeFile(from + "/PictureCache/DIY/face.png", "the picture");
    data.folder = home.path() + "/from";
    data.answers = { true };
    QCoro::waitFor(data.tools.importFlow());
    data.settle();

    QCOMPARE(avatarIn(data.get("Users/DIY.json")), "NIY://face.png");
    QCOMPARE(data.get("PictureCache/DIY/face.png"), QByteArray("the picture"));
    // Nothing else in the record changed.
    QJsonObject record
        = QJsonDocument::fromJson(data.get("Users/DIY.json")).array().at(0).toObject();
    record.insert("avatar", "/home/other/.wrenlet-ai/PictureCache/DIY/face.png");
    QCOMPARE(QJsonDocument(QJsonArray { record }).toJson(QJsonDocument::Compact),
        QJsonDocument::fromJson(diyText("/home/other/.wrenlet-ai/PictureCache/DIY/face.png"))
            .toJson(QJsonDocument::Compact));
}

void DataImportTest::importReloadsTheStudentsInMemory()
{
    TestHome home;
    const DataPaths paths = home.dataPaths();
    {
        LogCapture quiet;
        QVERIFY(Startup::prepareFolders(paths));
    }
    TestHome::writeFile(paths.storePath("Users", "DIY.json"), diyText(""));
    AppContext context(paths, home.settingsFile());
    QVERIFY(QCoro::waitFor(context.loadSettings()));
    QVERIFY(QCoro::waitFor(context.studentFiles().loadCustomStudents()).ok());
    QVERIFY(QCoro::waitFor(context.studentFiles().loadNicknames()).ok());
    QVERIFY(context.catalogue().customStudents().contains(100001));

    const QString from = home.path() + "/from/Wrenlet";
    const QJsonObject newcomer = EStudent::custom(
        200002, QString(), "新人", "/home/other/.wrenlet-ai/PictureCache/DIY/face.png")
                                     .toRecordJson();
    TestHome::writeFile(from + "/Users/DIY.json",
        Json::compact(QJsonArray { newcomer }, Json::KeyOrder(EStudent::recordKeyOrder())));
    TestHome::writeFile(from + "/Users/NickName.json", R"({"150":{"0":"小五"}})");
    TestHome::writeFile(from + "/PictureCache/DIY/face.png", "the picture");
    TestHome::writeFile(from + "/ChatTiles/ChatTilesGroups.json", "[]");
    QStringList asked;
    context.ui().setResponder([&](const QString &kind, const QVariantMap &params) -> QVariant {
        asked.append(kind + ":" + params.value("text").toString());
        return kind == "pickFolder" ? QVariant(home.path() + "/from") : QVariant(true);
    });
    QSignalSpy changedStudents(&context.catalogue(), &StudentCatalogue::studentsChanged);
    QCoro::waitFor(context.dataTools().importFlow());
    context.shutdown();

    QCOMPARE(asked.last(), "message:导入完成（4 个文件，老版本数据格式）");
    QVERIFY(changedStudents.count() >= 1);
    const StudentMap &custom = context.catalogue().customStudents();
    QCOMPARE(custom.ids(), QList<qint64>({ 200002 }));
    QCOMPARE(custom.find(200002)->avatar, "NIY://face.png");
    const AvatarSource avatar = context.catalogue().avatarSource(200002);
    QCOMPARE(avatar.kind, AvatarSource::File);
    QVERIFY2(avatar.url.contains("/.wrenlet-ai/PictureCache/DIY/face.png"), qPrintable(avatar.url));
    QCOMPARE(context.catalogue().displayName(150, 0), "小五");
}

void DataImportTest::linksInTheImportAreNotFollowed_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("a file link pointing outside") << "file link"
                                                  << "完成/导入完成（1 个文件，老版本数据格式）";
    QTest::newRow("a folder link pointing outside") << "folder link"
                                                    << "完成/导入完成（1 个文件，老版本数据格式）";
    QTest::newRow("the source's picture folder is a link")
        << "picture link"
        << "完成/导入完成（1 个文件，老版本数据格式）";
    QTest::newRow("a local folder the import writes into is a link")
        << "local link"
        << "完成/部分导入完成（1 个文件成功，1 个失败），重启后生效";
}

void DataImportTest::linksInTheImportAreNotFollowed()
{
    QFETCH(QString, where);
    QFETCH(QString, dialog);
    TestHome home;
    DataHome data(home.path());
    const QString outside = home.path() + "/outside";
    TestHome::writeFile(outside + "/secret.txt", "secret");
    const QString from = home.path() + "/from";
    TestHome::writeFile(from + "/ChatTiles/ChatTilesGroups.json", "[]");
    if (where == "file link")
        link(outside + "/secret.txt", from + "/Users/NickName.json");
    else if (where == "folder link")
        link(outside, from + "/AIWorkspace");
    else if (where == "picture link")
        link(outside, from + "/PictureCache/Messages");
    if (where == "local link") {
        TestHome::writeFile(from + "/DIYemotion/100001/d.png", "diff");
        QVERIFY(QDir(data.root() + "/DIYemotion").removeRecursively());
        link(outside, data.root() + "/DIYemotion");
    }
    const QMap<QString, QByteArray> outsideBefore = treeOf(outside);
    data.folder = from;
    data.answers = { true };
    QCoro::waitFor(data.tools.importFlow());
    data.settle();

    QCOMPARE(data.lastMessage(), dialog);
    QCOMPARE(treeOf(outside), outsideBefore);
    for (const QByteArray &bytes : treeOf(data.root()))
        QVERIFY(!bytes.contains("secret"));
    QVERIFY(!QFileInfo(data.root() + "/Users/NickName.json").isSymLink());
    QVERIFY(!QFileInfo::exists(data.root() + "/AIWorkspace"));
    QVERIFY(!QFileInfo::exists(data.root() + "/PictureCache/Messages/secret.txt"));
}

void DataImportTest::importNeverLosesTheSourceChats_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QStringList>("chats");
    QTest::newRow("a save of the old list is still queued when the import starts")
        << "queued save" << QStringList({ "新:n1,n2" });
    QTest::newRow("the old list is saved as the import starts")
        << "save during import" << QStringList({ "新:n1,n2" });
    QTest::newRow("a list with a broken chat keeps everything else and a copy")
        << "broken second group" << QStringList({ "新:n1,n2", "坏:" });
}

void DataImportTest::importNeverLosesTheSourceChats()
{
    QFETCH(QString, situation);
    QFETCH(QStringList, chats);
    TestHome home;
    DataHome data(home.path());
    data.put("ChatTiles/ChatTilesGroups.json", chatListText({ { "旧", { "o1" } } }));
    data.chatList.reloadChatList();
    const QString from = home.path() + "/from";
    QByteArray list = chatListText({ { "新", { "n1", "n2" } } });
    if (situation == "broken second group")
        list = list.chopped(1) + R"(,{"groupName":"坏","chatTiles":[{"senderId":"x"}]}])";
    TestHome::writeFile(from + "/ChatTiles/ChatTilesGroups.json", list);
    data.folder = from;
    data.answers = { true };
    QMetaObject::Connection saver;
    if (situation == "queued save") {
        data.chatList.saveInBackground();
        data.chatList.saveInBackground();
    } else if (situation == "save during import") {
        // The old list is saved again the moment the busy overlay shows.
        saver = connect(&data.ui, &Interaction::busyChanged, &data.chatList, [&] {
            if (data.ui.busy())
                data.chatList.saveInBackground();
        });
    }
    LogCapture log;
    QCoro::waitFor(data.tools.importFlow());
    disconnect(saver);
    data.settle();

    QCOMPARE(tileIds(data.chatList), chats);
    if (situation == "broken second group") {
        QCOMPARE(TestHome::readFile(data.paths.chatListFile() + ".corrupt"), list);
        QVERIFY(log.hasPrefix("重新载入聊天列表失败: "));
    } else {
        QCOMPARE(data.get("ChatTiles/ChatTilesGroups.json"), list);
    }
    // What is read back survives the next save.
    QCoro::waitFor(data.chatList.saveChatList());
    data.chatList.reloadChatList();
    QCOMPARE(tileIds(data.chatList), chats);
}

void DataImportTest::roundTrip()
{
    TestHome home;
    const QString out = home.path() + "/usb";
    QDir().mkpath(out);
    QMap<QString, QByteArray> originalTree;
    QByteArray originalSettings;
    QList<ChatTileGroup> originalGroups;
    QString originalRoot;
    {
        DataHome origin(home.path() + "/old");
        originalRoot = origin.root();
        origin.put("ChatTiles/ChatTilesGroups.json",
            chatListText({ { "默认分组", { "c1", "c2" } }, { "空组", {} } }, { { "c2", 100001 } }));
        origin.put("AIChat/c1.json", R"([{"senderId":1,"messageContentList":["老师好"]}])");
        origin.put("AIChat/c1_key.json", R"({"provider":"deepseek"})");
        origin.put("Messages/c2.json", legacyConversation(2));
        origin.put("PictureCache/Messages/c1/a.png", "chat picture");
        origin.put("PictureCache/Messages/top.png", "sent picture");
        origin.put("PictureCache/DIY/face.png", "custom face");
        origin.put("DIYemotion/100001/smile.png", "diff image");
        origin.put("Users/DIY.json", diyText(origin.root() + "/PictureCache/DIY/face.png"));
        origin.put("Users/NickName.json", R"({"150":{"0":"小五","1":"泳装"}})");
        origin.put("Users/Sensei.png", "teacher");
        origin.put("AIWorkspace/c1/notes.txt", "workspace");
        QVERIFY(QCoro::waitFor(origin.store.setInt("themeIndex", 3)));
        QVERIFY(QCoro::waitFor(origin.store.setDouble("boxRadius", 6.0)));
        QVERIFY(QCoro::waitFor(origin.store.setBool("applyLandscape", false)));
        QVERIFY(QCoro::waitFor(origin.store.setStringList("normalBoxColor", { "1", "2", "3" })));
        QVERIFY(QCoro::waitFor(origin.store.setString("customGreetContent", "早上好")));
        origin.chatList.reloadChatList();
        originalGroups = origin.chatList.groups();
        originalSettings = origin.store.exportSettingsJson();
        originalTree = treeOf(origin.root());

        origin.folder = out;
        QCoro::waitFor(origin.tools.exportFlow());
        QCOMPARE(origin.toasts.last(), "导出完成");
    }
    // The old data folder and settings are gone; a fresh home imports the export.
    QVERIFY(QDir(home.path() + "/old").removeRecursively());

    DataHome fresh(home.path() + "/new");
    QVERIFY(fresh.store.keys().isEmpty());
    fresh.folder = out;
    fresh.answers = { true, true };
    QCoro::waitFor(fresh.tools.importFlow());
    fresh.settle();

    QCOMPARE(fresh.lastMessage(),
        QString("完成/导入完成（%1 个文件），设置及聊天记录重启后生效")
            .arg(originalTree.size() + 1));
    QCOMPARE(fresh.store.exportSettingsJson(), originalSettings);
    QCOMPARE(fresh.store.kindOf("boxRadius"), SettingsStore::Kind::Double);
    QCOMPARE(fresh.chatList.groups(), originalGroups);

    const QMap<QString, QByteArray> tree = treeOf(fresh.root());
    for (auto it = originalTree.cbegin(); it != originalTree.cend(); ++it) {
        if (it.key() == "Users/DIY.json")
            continue;
        QCOMPARE(tree.value(it.key()), it.value());
    }
    // The custom student's avatar now names its picture portably, and the picture is there.
    QByteArray diy = tree.value("Users/DIY.json");
    QCOMPARE(avatarIn(diy), "NIY://face.png");
    QCOMPARE(tree.value("PictureCache/DIY/face.png"), QByteArray("custom face"));
    diy.replace("NIY://face.png", (originalRoot + "/PictureCache/DIY/face.png").toUtf8());
    QCOMPARE(QJsonDocument::fromJson(diy),
        QJsonDocument::fromJson(originalTree.value("Users/DIY.json")));

    QCoro::waitFor(fresh.tools.recomputeStatistics());
    QCOMPARE(fresh.tools.chatCount(), 2);
    QCOMPARE(fresh.tools.messageCount(), 2);
}

QTEST_GUILESS_MAIN(DataImportTest)
#include "tst_dataimport.moc"
