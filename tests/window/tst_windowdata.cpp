// The data tools in the real window: export into a folder chosen in the platform's folder
// chooser, clear every message, import the export back, then close the window and start
// again: everything is as it was left.
#include "windowfixture.h"
#include "windowtestmain.h"

#include "fakemodelservice.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>

using namespace WindowFixture;

class WindowDataTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exportClearImportRestart();
};

namespace {

const QByteArray ChatList
    = R"json([{"groupName":"默认分组","chatTiles":[{"senderId":301,"chatTileUID":"chat1",
"chatTileName":"小遥","tileTitle":"小遥 (AI)","tileSubtitle":"晚安","unreadNum":0,
"storageInfo":{"isAI":true}}]}])json";

QByteArray conversationBytes()
{
    QJsonArray turns;
    const QList<std::pair<int, QString>> rows { { 1, "今天的作业写完了吗？" },
        { 301, "写完啦，老师！" } };
    for (const auto &[sender, text] : rows) {
        turns.append(QJsonObject { { "senderId", sender }, { "senderSkinIndex", 0 },
            { "messageType", sender == 1 ? 0 : 100 }, { "sendMessageName", "" },
            { "messageContentList", QJsonArray { text } }, { "boxAlign", false },
            { "storageInfo", QJsonObject() } });
    }
    return QJsonDocument(turns).toJson(QJsonDocument::Compact);
}

} // namespace

void WindowDataTest::exportClearImportRestart()
{
    FakeImageHost host;
    QVERIFY(host.listen());
    AppDriver app;
    QVERIFY(seedCatalogue(app, host));
    const QString chatList = app.dataRoot() + "/ChatTiles/ChatTilesGroups.json";
    const QString conversation = app.dataRoot() + "/AIChat/chat1.json";
    QVERIFY(writeFile(chatList, ChatList));
    QVERIFY(writeFile(conversation, conversationBytes()));
    QVERIFY(QDir().mkpath(app.home() + "/备份"));
    QVERIFY2(app.launch(), qPrintable(app.output()));
    QVERIFY(mainPageReady(app));
    QVERIFY(showChat(app, "chat1"));

    // 设置 → 消息管理 → 导出数据, into a folder chosen in the folder chooser.
    QVERIFY(app.clickName("railSettings"));
    // No keyring answers here (the window runs without a session bus): the settings page
    // says where the keys are kept.
    const std::optional<ProbeItem> keysLine = app.waitName("keysInFileLine");
    QVERIFY(keysLine && keysLine->visible && !keysLine->box.isEmpty());
    QCOMPARE(keysLine->text, QString("密钥保存在本机配置文件中（系统钥匙串不可用）"));
    QVERIFY(app.clickName("entry_messages"));
    QVERIFY(app.waitName("dataManagementPage"));
    QVERIFY(app.clickName("exportData"));
    app.snap("data-01-export-chooser");
    QVERIFY(chooseFolder(app, "备份"));
    const QString exported = app.home() + "/备份";
    const auto findExported = [&](const QString &name) {
        QDirIterator it(exported, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith("/" + name))
                return path;
        }
        return QString();
    };
    QVERIFY(AppDriver::waitFor([&] { return !findExported("chat1.json").isEmpty(); }, 15000));
    QCOMPARE(readFile(findExported("chat1.json")), conversationBytes());
    QVERIFY(!findExported("ChatTilesGroups.json").isEmpty());
    AppDriver::settle(800);
    app.snap("data-02-exported");

    // 清空所有消息: two questions, then the chats and their files are gone, the groups stay.
    QVERIFY(app.clickName("clearAllMessages"));
    QVERIFY(app.clickName("confirmYes"));
    AppDriver::settle(400);
    QVERIFY(app.clickName("confirmYes"));
    QVERIFY(AppDriver::waitFor([&] { return !QFile::exists(conversation); }));
    const QJsonArray cleared = QJsonDocument::fromJson(readFile(chatList)).array();
    QCOMPARE(cleared.size(), 1);
    QVERIFY(cleared.first()["chatTiles"].toArray().isEmpty());
    app.snap("data-03-cleared");

    // 导入数据 from the export: the chat and its conversation come back.
    AppDriver::settle(2500);
    QVERIFY(app.clickName("importData"));
    QVERIFY(chooseFolder(app, "备份"));
    QVERIFY(app.clickName("confirmYes"));
    // A second question asks about the settings in the export: keep the current ones.
    if (app.waitText("导入设置", 3000))
        QVERIFY(app.clickName("confirmNo"));
    QVERIFY(
        AppDriver::waitFor([&] { return readFile(conversation) == conversationBytes(); }, 15000));
    QVERIFY(AppDriver::waitFor([&] {
        return QJsonDocument::fromJson(readFile(chatList))
                   .array()
                   .first()["chatTiles"]
                   .toArray()
                   .size()
            == 1;
    }));
    app.snap("data-04-imported");
    // The import ends with a message; close it.
    if (app.waitName("messageOk", 5000))
        QVERIFY(app.clickName("messageOk"));

    // Close through the window's own button: the window goes, the process ends cleanly.
    AppDriver::settle(500);
    QVERIFY(app.clickName("closeButton"));
    const auto code = app.waitForExit(15000);
    QVERIFY2(code.has_value(), "the window did not close");
    QCOMPARE(*code, 0);

    // Start again on the same data: the chat is there and opens with its words.
    QVERIFY2(app.launch(), qPrintable(app.output()));
    QVERIFY(mainPageReady(app));
    QVERIFY(showChat(app, "chat1"));
    QVERIFY(app.clickName("chatRow_chat1"));
    QVERIFY(app.waitTextPart("写完啦，老师！"));
    app.snap("data-05-restarted");
    QCOMPARE(readFile(conversation), conversationBytes());
}

WRENLET_WINDOW_TEST_MAIN(WindowDataTest)
#include "tst_windowdata.moc"
