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

/// Deleting a chat, clearing all messages and resetting the settings.
class DataClearTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void deleteChat_data();
    void deleteChat();
    void clearAll_data();
    void clearAll();
    void clearAllBeforeTheListLoadedDoesNotRun();
    void resetSettings_data();
    void resetSettings();
};

void DataClearTest::deleteChat_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<int>("shownAt");
    QTest::addColumn<bool>("pictureFolderIsLink");
    QTest::newRow("confirmed") << true << 1 << false;
    QTest::newRow("declined") << false << 1 << false;
    QTest::newRow("the row moved while asking: found by its id") << true << 0 << false;
    QTest::newRow("a linked picture folder: the link goes, its target stays") << true << 1 << true;
}

void DataClearTest::deleteChat()
{
    QFETCH(bool, confirmed);
    QFETCH(int, shownAt);
    QFETCH(bool, pictureFolderIsLink);
    TestHome home;
    DataHome data(home.path());
    data.put("ChatTiles/ChatTilesGroups.json", chatListText({ { "组", { "k1", "d1" } } }));
    data.chatList.reloadChatList();
    data.put("Messages/d1.json", legacyConversation(3));
    data.put("AIChat/d1.json", "[]");
    data.put("AIChat/k1.json", "[]");
    data.put("PictureCache/Messages/k1/keep.png", "keep");
    data.put("PictureCache/Messages/top.png", "top");
    const QString outside = home.path() + "/outside";
    TestHome::writeFile(outside + "/mine.png", "mine");
    if (pictureFolderIsLink)
        link(outside, data.root() + "/PictureCache/Messages/d1");
    else
        data.put("PictureCache/Messages/d1/sub/p.png", "p");
    QCoro::waitFor(data.tools.recomputeStatistics());
    QCOMPARE(data.tools.messageCount(), 3);

    data.answers = { confirmed };
    QCoro::waitFor(data.tools.deleteChatFlow("d1", 0, shownAt));
    data.settle();

    QCOMPARE(data.questionTitles(), QStringList({ "confirm:删除聊天" }));
    QCOMPARE(data.asked.at(0).text, "确定删除该聊天及其所有消息记录吗？");
    QCOMPARE(tileIds(data.chatList), QStringList({ confirmed ? "组:k1" : "组:k1,d1" }));
    QCOMPARE(data.toasts, confirmed ? QStringList({ "已删除" }) : QStringList());
    QCOMPARE(data.has("Messages/d1.json"), !confirmed);
    QCOMPARE(data.has("AIChat/d1.json"), !confirmed);
    QCOMPARE(QFileInfo(data.root() + "/PictureCache/Messages/d1").exists()
            || QFileInfo(data.root() + "/PictureCache/Messages/d1").isSymLink(),
        !confirmed);
    QVERIFY(data.has("PictureCache/Messages/k1/keep.png"));
    QVERIFY(data.has("PictureCache/Messages/top.png"));
    QVERIFY(data.has("AIChat/k1.json"));
    QCOMPARE(TestHome::readFile(outside + "/mine.png"), QByteArray("mine"));
    if (confirmed) {
        QCOMPARE(data.tools.chatCount(), 1);
        QCOMPARE(data.tools.messageCount(), 0);
        QVERIFY(data.get("ChatTiles/ChatTilesGroups.json").contains("k1"));
        QVERIFY(!data.get("ChatTiles/ChatTilesGroups.json").contains("d1"));
    }
}

void DataClearTest::clearAll_data()
{
    QTest::addColumn<QVariantList>("answers");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<bool>("cleared");
    const QStringList both { "confirm:清空所有消息", "confirm:再次确认" };
    QTest::newRow("both confirmed") << QVariantList { true, true } << both << true;
    QTest::newRow("second declined") << QVariantList { true, false } << both << false;
    QTest::newRow("first declined: no second question")
        << QVariantList { false } << QStringList({ both[0] }) << false;
}

void DataClearTest::clearAllBeforeTheListLoadedDoesNotRun()
{
    TestHome home;
    DataHome data(home.path());
    data.put("ChatTiles/ChatTilesGroups.json", chatListText({ { "一", { "c1" } } }));
    data.put("AIChat/c1.json", "[]");
    data.put("Messages/c1.json", legacyConversation(2));
    data.answers = { true, true };
    // Start-up has not read the list yet.
    ChatListStore unloaded(data.paths, data.writer, data.ui, data.catalogue);
    DataTools tools(data.paths, data.writer, data.settings, data.ui, unloaded, data.catalogue);
    QCoro::waitFor(tools.clearAllFlow());
    data.settle();
    QVERIFY(data.asked.isEmpty());
    QCOMPARE(data.toasts, QStringList({ "聊天列表尚未载入，未清空，请稍后再试" }));
    QVERIFY(data.has("AIChat/c1.json"));
    QVERIFY(data.has("Messages/c1.json"));
}

void DataClearTest::clearAll()
{
    QFETCH(QVariantList, answers);
    QFETCH(QStringList, questions);
    QFETCH(bool, cleared);
    TestHome home;
    DataHome data(home.path());
    data.put("ChatTiles/ChatTilesGroups.json",
        chatListText({ { "一", { "c1" } }, { "二", { "c2", "c3" } }, { "空", {} } }));
    data.chatList.reloadChatList();
    data.put("Messages/c1.json", legacyConversation(2));
    data.put("Messages/stray.json", legacyConversation(1));
    data.put("Messages/sub/kept.json", "[]");
    data.put("AIChat/c2.json", "[]");
    data.put("AIChat/c2_key.json", "{}");
    data.put("AIChat/other.json", "[]");
    data.put("PictureCache/Messages/top.png", "top");
    data.put("PictureCache/Messages/c2/p.png", "p");
    data.put("PictureCache/DIY/face.png", "face");

    data.answers = answers;
    QCoro::waitFor(data.tools.clearAllFlow());
    data.settle();

    QCOMPARE(data.questionTitles(), questions);
    QCOMPARE(data.asked.at(0).text, "确定清空所有聊天记录？此操作不可恢复！");
    if (questions.size() > 1)
        QCOMPARE(data.asked.at(1).text, "真的要清空所有消息吗？所有聊天和图片都会被删除！");
    if (!cleared) {
        QCOMPARE(tileIds(data.chatList), QStringList({ "一:c1", "二:c2,c3", "空:" }));
        QVERIFY(data.has("Messages/c1.json"));
        QVERIFY(data.toasts.isEmpty());
        return;
    }
    QCOMPARE(data.toasts, QStringList({ "已清空所有消息" }));
    QCOMPARE(tileIds(data.chatList), QStringList({ "一:", "二:", "空:" }));
    data.chatList.reloadChatList();
    QCOMPARE(tileIds(data.chatList), QStringList({ "一:", "二:", "空:" }));
    QVERIFY(!data.has("Messages/c1.json"));
    QVERIFY(!data.has("Messages/stray.json"));
    QVERIFY(data.has("Messages/sub/kept.json"));
    QVERIFY(!data.has("AIChat/c2.json"));
    QVERIFY(data.has("AIChat/c2_key.json"));
    QVERIFY(data.has("AIChat/other.json"));
    QVERIFY(QFileInfo(data.root() + "/PictureCache/Messages").isDir());
    QCOMPARE(QDir(data.root() + "/PictureCache/Messages")
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());
    QVERIFY(data.has("PictureCache/DIY/face.png"));
    QCOMPARE(data.tools.chatCount(), 0);
    QCOMPARE(data.tools.messageCount(), 0);
}

void DataClearTest::resetSettings_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<bool>("storeBroken");
    QTest::addColumn<QStringList>("toasts");
    QTest::newRow("confirmed") << true << false << QStringList({ "配置已重置, 重启后生效" });
    QTest::newRow("declined") << false << false << QStringList();
    QTest::newRow("the store cannot be written")
        << true << true << QStringList({ "配置重置失败, 重启后生效" });
}

void DataClearTest::resetSettings()
{
    QFETCH(bool, confirmed);
    QFETCH(bool, storeBroken);
    QFETCH(QStringList, toasts);
    TestHome home;
    DataHome data(home.path());
    QVERIFY(QCoro::waitFor(data.store.setInt("themeIndex", 3)));
    if (storeBroken) {
        const QString folder = QFileInfo(data.store.filePath()).absolutePath();
        QVERIFY(QDir(folder).removeRecursively());
        TestHome::writeFile(folder, "not a folder");
    }
    data.answers = { confirmed };
    QCoro::waitFor(data.tools.resetFlow());
    QCOMPARE(data.questionTitles(), QStringList({ "confirm:重置配置文件" }));
    QCOMPARE(data.asked.at(0).text, "确定重置所有设置？此操作不可恢复！");
    QCOMPARE(data.toasts, toasts);
    QCOMPARE(data.store.contains("themeIndex"), !confirmed);
    if (confirmed && !storeBroken) {
        SettingsStore reread(data.store.filePath());
        QVERIFY(reread.load());
        QVERIFY(reread.keys().isEmpty());
    }
}

QTEST_GUILESS_MAIN(DataClearTest)
#include "tst_dataclear.moc"
