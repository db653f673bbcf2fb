// Conversations in the real window, driven as a person drives them: a new group, a new AI
// chat through the student picker, words and a picture sent, an expression picture
// received from the model; then the chat renamed, moved and deleted while it is open.
// Every step is checked on disk, and screenshots of the steps are kept as artefacts.
#include "windowfixture.h"
#include "windowtestmain.h"

#include "fakemodelservice.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

using namespace WindowFixture;

class WindowConversationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void conversationFromNewGroupToPictures();
    void stopRegenerateEditDeleteThroughTheBubbleMenu();

private:
    QJsonArray groups() const;
    QJsonArray conversation(const QString &uid) const;

    AppDriver *m_app = nullptr;
};

QJsonArray WindowConversationTest::groups() const
{
    return QJsonDocument::fromJson(readFile(m_app->dataRoot() + "/ChatTiles/ChatTilesGroups.json"))
        .array();
}

QJsonArray WindowConversationTest::conversation(const QString &uid) const
{
    return QJsonDocument::fromJson(readFile(m_app->dataRoot() + "/AIChat/" + uid + ".json"))
        .array();
}

namespace {
QStringList turnKinds(const QJsonArray &turns)
{
    QStringList kinds;
    for (const QJsonValue &t : turns)
        kinds << QString("%1/%2").arg(t["senderId"].toInteger()).arg(t["messageType"].toInteger());
    return kinds;
}
} // namespace

void WindowConversationTest::conversationFromNewGroupToPictures()
{
    FakeModelService service;
    FakeImageHost host;
    QVERIFY(service.listen());
    QVERIFY(host.listen());
    host.add("/g/301_spr_00.png", picture(Qt::yellow));
    host.add("/g/301_spr_03.png", picture(Qt::magenta));

    AppDriver app;
    m_app = &app;
    app.seedSettings(serviceSettings(service, host));
    QVERIFY(seedCatalogue(app, host));
    QVERIFY2(app.launch(), qPrintable(app.output()));
    QVERIFY(mainPageReady(app));

    // A new group through the tool row and the name dialog.
    QVERIFY(app.clickName("tool_addGroup"));
    QVERIFY(app.waitName("inputField"));
    QVERIFY(app.typeInto("inputField", "晚自习"));
    app.snap("conversation-01-group-name");
    QVERIFY(app.clickName("inputButton"));
    QVERIFY(AppDriver::waitFor([&] { return groups().size() == 2; }));
    QCOMPARE(groups().at(1)["groupName"].toString(), QString("晚自习"));

    // Open the new group, then a new AI chat through the picker.
    QVERIFY(AppDriver::waitFor([&] { return !app.byName("inputField"); }));
    AppDriver::settle(300);
    const auto header = app.byNameUnder("groupCard_1", "groupHeader");
    QVERIFY(header);
    app.click(header->centre());
    QVERIFY(app.clickName("tool_newAiChat"));
    QVERIFY(app.waitName("studentPickerPage"));
    AppDriver::settle(500);
    QVERIFY(app.clickName("pickerSearch"));
    QVERIFY(app.typeInto("pickerSearch", "Hoshino"));
    QVERIFY(AppDriver::waitFor([&] { return app.property("builtInGrid", "count").toInt() == 1; }));
    app.snap("conversation-02-picker");
    QVERIFY(app.clickName("pickerCell_301"));
    QVERIFY(AppDriver::waitFor([&] { return groups().at(1)["chatTiles"].toArray().size() == 1; }));
    const QJsonObject tile = groups().at(1)["chatTiles"].toArray().first().toObject();
    QCOMPARE(tile["tileTitle"].toString(), QString("小遥 (AI)"));
    const QString uid = tile["chatTileUID"].toString();

    // Tap the chat: the conversation opens in the right panel.
    QVERIFY(AppDriver::waitFor([&] { return !app.byName("studentPickerPage"); }));
    AppDriver::settle(400);
    QVERIFY(app.clickName("chatRow_" + uid));
    QVERIFY(app.waitName("composerField"));

    // Words: the model sends an expression picture by a tool call, then answers.
    service.queueToolCalls({ { "call_1", "send_diff_image", R"({"tag":"初始立绘差分#2"})" } });
    service.queueText("老师，欢迎回来！今天也辛苦了。");
    QVERIFY(app.clickName("composerField"));
    QVERIFY(app.typeInto("composerField", "我回来了"));
    QVERIFY(app.clickName("sendButton"));
    QVERIFY(AppDriver::waitFor([&] { return conversation(uid).size() == 3; }, 20000));
    QCOMPARE(turnKinds(conversation(uid)), QStringList({ "1/0", "301/100", "301/0" }));
    QCOMPARE(service.chatBody(0)["messages"].toArray().last()["content"].toString(),
        QString("我回来了"));
    const QString received
        = conversation(uid)[2].toObject()["messageContentList"].toArray().first().toString();
    QVERIFY2(received.startsWith("IMG:://"), qPrintable(received));
    QCOMPARE(readFile(received.mid(7)), picture(Qt::magenta));
    QVERIFY(app.waitTextPart("老师，欢迎回来！今天也辛苦了。"));
    AppDriver::settle(500);
    app.snap("conversation-03-answer");

    // A picture from the teacher, through the picture button and the file chooser.
    const QByteArray photo = picture(Qt::cyan, 40);
    QVERIFY(writeFile(app.home() + "/Pictures/photo.png", photo));
    service.queueText("好漂亮的照片！");
    QVERIFY(app.clickName("pictureButton"));
    app.snap("conversation-04-chooser");
    QVERIFY(chooseFile(app, "photo.png"));
    const bool answered = AppDriver::waitFor([&] { return conversation(uid).size() >= 5; }, 20000);
    AppDriver::settle(1000);
    app.snap("conversation-05-picture");
    QVERIFY(answered);
    // The teacher's picture, then the student's words (an expression picture may follow).
    QCOMPARE(turnKinds(conversation(uid)).mid(3, 2), QStringList({ "1/0", "301/100" }));
    QCOMPARE(conversation(uid)[4].toObject()["messageContentList"].toArray().first().toString(),
        QString("好漂亮的照片！"));
    const QString sent
        = conversation(uid)[3].toObject()["messageContentList"].toArray().first().toString();
    QVERIFY2(sent.startsWith("IMG:://"), qPrintable(sent));
    QCOMPARE(readFile(sent.mid(7)), photo);
    const QJsonArray pictureRequest = service.chatBody(2)["messages"].toArray();
    QVERIFY(QJsonDocument(pictureRequest).toJson().contains("data:image/"));
    QVERIFY(app.waitTextPart("好漂亮的照片！"));

    // Rename through the chat menu, opened by a right click on the row.
    const auto openMenu = [&] {
        const auto row = app.waitName("chatRow_" + uid);
        if (!row) {
            app.snap("conversation-no-row");
            return false;
        }
        app.click(row->centre(), 3);
        const bool shown = bool(app.waitName("chatMenuTitle"));
        if (!shown)
            app.snap("conversation-no-menu");
        return shown;
    };
    QVERIFY(openMenu());
    QVERIFY(app.clickName("chatMenuTitle"));
    app.key("ctrl+a");
    app.key("BackSpace");
    QVERIFY(app.typeInto("chatMenuTitle", "小遥的晚自习"));
    app.snap("conversation-06-rename");
    QVERIFY(app.clickName("chatMenuConfirm"));
    QVERIFY(AppDriver::waitFor([&] {
        return groups().at(1)["chatTiles"].toArray().first()["tileTitle"].toString()
            == "小遥的晚自习";
    }));

    // Move it to the first group through the group list.
    QVERIFY(AppDriver::waitFor([&] { return !app.byName("chatMenuTitle"); }));
    AppDriver::settle(300);
    QVERIFY(openMenu());
    QVERIFY(app.clickName("chatMenuMove"));
    QVERIFY(app.clickName("groupChoice_0"));
    QVERIFY(AppDriver::waitFor([&] {
        return groups().at(0)["chatTiles"].toArray().size() == 1
            && groups().at(1)["chatTiles"].toArray().isEmpty();
    }));
    QCOMPARE(groups().at(0)["chatTiles"].toArray().first()["chatTileUID"].toString(), uid);

    // Delete it while it is open: its screen closes and its files go.
    QVERIFY(AppDriver::waitFor([&] { return !app.byName("chatMenuTitle"); }));
    AppDriver::settle(300);
    if (!app.byName("chatRow_" + uid)) {
        const auto first = app.byNameUnder("groupCard_0", "groupHeader");
        QVERIFY(first);
        app.click(first->centre());
    }
    QVERIFY(openMenu());
    QVERIFY(app.clickName("chatMenuDelete"));
    QVERIFY(app.waitName("confirmYes"));
    app.snap("conversation-07-delete");
    QVERIFY(app.clickName("confirmYes"));
    QVERIFY(AppDriver::waitFor([&] { return groups().at(0)["chatTiles"].toArray().isEmpty(); }));
    QVERIFY(AppDriver::waitFor(
        [&] { return !QFile::exists(app.dataRoot() + "/AIChat/" + uid + ".json"); }));
    QVERIFY(AppDriver::waitFor([&] { return !app.byName("composerField"); }));
    QVERIFY(app.waitName("rightPlaceholder"));
    app.snap("conversation-08-deleted");
    // Nothing written later brings the deleted chat back.
    AppDriver::settle(1000);
    QVERIFY(!QFile::exists(app.dataRoot() + "/AIChat/" + uid + ".json"));
}

WRENLET_WINDOW_TEST_MAIN(WindowConversationTest)
#include "tst_windowconversation.moc"

namespace {

const QByteArray OneChat
    = R"json([{"groupName":"默认分组","chatTiles":[{"senderId":301,"chatTileUID":"chat1",
"chatTileName":"小遥","tileTitle":"小遥 (AI)","tileSubtitle":"","unreadNum":0,
"storageInfo":{"isAI":true}}]}])json";

/// The first content of every turn, pictures as "IMG".
QStringList firstContents(const QJsonArray &turns)
{
    QStringList out;
    for (const QJsonValue &t : turns) {
        const QString content = t["messageContentList"].toArray().first().toString();
        out << (content.startsWith("IMG:") ? QString("IMG") : content);
    }
    return out;
}

} // namespace

void WindowConversationTest::stopRegenerateEditDeleteThroughTheBubbleMenu()
{
    FakeModelService service;
    FakeImageHost host;
    QVERIFY(service.listen());
    QVERIFY(host.listen());
    AppDriver app;
    m_app = &app;
    app.seedSettings(serviceSettings(service, host));
    QVERIFY(seedCatalogue(app, host));
    QVERIFY(writeFile(app.dataRoot() + "/ChatTiles/ChatTilesGroups.json", OneChat));
    // No expression picture follows the answers, so each answer is one turn.
    QVERIFY(writeFile(app.dataRoot() + "/AIChat/chat1_key.json",
        R"({"provider":"custom","model":"m","tools":false})"));
    QVERIFY2(app.launch(), qPrintable(app.output()));
    QVERIFY(mainPageReady(app));
    QVERIFY(showChat(app, "chat1"));
    QVERIFY(app.clickName("chatRow_chat1"));
    QVERIFY(app.waitName("composerField"));
    const auto send = [&](const QString &text) {
        return app.clickName("composerField") && app.typeInto("composerField", text)
            && app.clickName("sendButton");
    };
    const auto fileIs = [&](const QStringList &turns) {
        const bool same = AppDriver::waitFor(
            [&] { return firstContents(conversation("chat1")) == turns; }, 15000);
        if (!same)
            qWarning() << firstContents(conversation("chat1"));
        return same;
    };
    const auto menuOn = [&](const QString &text, const QString &entry) {
        const auto bubble = app.waitTextPart(text);
        if (!bubble) {
            qWarning() << "no bubble" << text;
            return false;
        }
        app.click(bubble->centre(), 3);
        if (!app.waitName(entry, 5000)) {
            app.snap("bubble-menu-missing-" + entry);
            qWarning() << "no menu entry" << entry;
            return false;
        }
        app.snap("bubble-menu-" + entry);
        return app.clickName(entry);
    };

    // Send, then stop while the answer is on its way: the send button is the stop button.
    const std::shared_ptr<FakeGate> held = service.queueHeldText("太迟的回答");
    QVERIFY(send("第一句"));
    QVERIFY(AppDriver::waitFor([&] { return service.chatRequests().size() == 1; }));
    QVERIFY(AppDriver::waitFor([&] { return app.property("sendIcon", "name") == "stop"; }));
    app.snap("bubble-01-running");
    QVERIFY(app.clickName("sendButton"));
    QVERIFY(fileIs({ "第一句", "【工具调用记录】（共 0 次）\n已手动停止\n" }));
    QVERIFY(AppDriver::waitFor([&] { return app.property("sendIcon", "name") == "send"; }));
    held->open();

    // A second message is answered; the stopped question is still in what the model reads.
    service.queueText("回答一");
    QVERIFY(send("第二句"));
    QVERIFY(fileIs({ "第一句", "【工具调用记录】（共 0 次）\n已手动停止\n", "第二句", "回答一" }));
    QCOMPARE(service.chatBody(1)["messages"].toArray().size(), 3);

    // "重新生成" on the answer: it goes and is asked for again.
    service.queueText("回答二");
    QVERIFY(menuOn("回答一", "menuRegenerate"));
    QVERIFY(fileIs({ "第一句", "【工具调用记录】（共 0 次）\n已手动停止\n", "第二句", "回答二" }));
    QCOMPARE(service.chatRequests().size(), 3);
    QCOMPARE(
        service.chatBody(2)["messages"].toArray().last()["content"].toString(), QString("第二句"));
    QVERIFY(app.waitTextPart("回答二"));

    // "编辑并重新发送" on the teacher's message: what follows goes, the new text is asked.
    service.queueText("回答三");
    QVERIFY(menuOn("第二句", "menuEdit"));
    QVERIFY(app.waitName("inputField"));
    QVERIFY(app.clickName("inputField"));
    app.key("ctrl+a");
    app.key("BackSpace");
    QVERIFY(app.typeInto("inputField", "第二句改"));
    app.snap("bubble-02-edit");
    QVERIFY(app.clickName("inputButton"));
    QVERIFY(
        fileIs({ "第一句", "【工具调用记录】（共 0 次）\n已手动停止\n", "第二句改", "回答三" }));
    const QJsonArray edited = service.chatBody(3)["messages"].toArray();
    QCOMPARE(edited.last()["content"].toString(), QString("第二句改"));
    QVERIFY(!QJsonDocument(edited).toJson().contains("回答二"));

    // "删除" asks first, then the message leaves the chat and the model's memory.
    QVERIFY(app.waitTextPart("回答三"));
    QVERIFY(menuOn("回答三", "menuDelete"));
    QVERIFY(app.waitName("confirmYes"));
    QVERIFY(app.clickName("confirmYes"));
    QVERIFY(fileIs({ "第一句", "【工具调用记录】（共 0 次）\n已手动停止\n", "第二句改" }));
    AppDriver::settle(500);
    app.snap("bubble-03-deleted");
    QVERIFY(!app.byTextPart("回答三"));
    service.queueText("回答四");
    QVERIFY(send("第三句"));
    QVERIFY(fileIs(
        { "第一句", "【工具调用记录】（共 0 次）\n已手动停止\n", "第二句改", "第三句", "回答四" }));
    QVERIFY(!QJsonDocument(service.chatBody(4)["messages"].toArray()).toJson().contains("回答三"));

    // Esc in the composer stops an answer too, and the page stays.
    const std::shared_ptr<FakeGate> slow = service.queueHeldText("也太迟了");
    QVERIFY(send("第四句"));
    QVERIFY(AppDriver::waitFor([&] { return service.chatRequests().size() == 6; }));
    QVERIFY(AppDriver::waitFor([&] { return app.property("sendIcon", "name") == "stop"; }));
    QVERIFY(app.clickName("composerField"));
    app.key("Escape");
    QVERIFY(fileIs({ "第一句", "【工具调用记录】（共 0 次）\n已手动停止\n", "第二句改", "第三句",
        "回答四", "第四句", "【工具调用记录】（共 0 次）\n已手动停止\n" }));
    QVERIFY(app.byName("composerField"));
    slow->open();
}
