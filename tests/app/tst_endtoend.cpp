// One conversation through the whole application: the real window and start-up on a
// temporary data folder, a fake model service and a fake picture host configured through
// the settings. The teacher creates a group, picks a student for a new AI chat, opens it,
// sends a message; the model answers with a tool call that sends an expression picture.
#include "fakemodelservice.h"
#include "support/shellharness.h"

#include "app/loadingsteps.h"
#include "chat/chatmessage.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickStyle>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(WrenletPlugin)

namespace {

QByteArray picture(const QColor &colour)
{
    return TestHome::png(colour, QSize(24, 24));
}

} // namespace

class EndToEndTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }
    void newGroupNewChatOneAnswer();
};

void EndToEndTest::newGroupNewChatOneAnswer()
{
    FakeModelService service;
    FakeImageHost host;
    QVERIFY(service.listen());
    QVERIFY(host.listen());
    host.add("/g/301_spr_00.png", picture(Qt::yellow));
    host.add("/g/301_spr_03.png", picture(Qt::magenta));
    const QString hostName = QUrl(host.url("/")).authority();

    // The model service and the picture host are reached through the settings alone.
    ShellHarness h([&](SettingsStore &s) {
        s.setString("aiProviderConfigs",
            R"({"custom":{"apiKey":"sk-e2e-secret","customUrl":")" + service.baseUrl()
                + R"(","enabled":true,"model":"fake-model"}})");
        s.setString("accountToken", "tok-e2e-secret");
        s.setString("aiProviderKey", "custom");
        s.setString("kivoStaticHost", hostName);
    });
    QVERIFY(
        TestHome::writeFile(h.paths().catalogueCacheFile(), FakeImageHost::catalogueCache(host)));
    QVERIFY(TestHome::writeFile(h.paths().catalogueCacheVersionFile(), "3"));
    connectShell(h.context());
    // The real loading sequence of the application.
    QVERIFY(h.start(std::nullopt));
    QVERIFY(ShellHarness::waitFor(
        [&] {
            return h.context().shell().page() == ShellController::MainPage
                && shown(h.find("chatListPage"));
        },
        15000));
    h.window()->resize(1228, 900);
    // The main page slides in.
    QVERIFY(ShellHarness::waitFor([&] {
        QQuickItem *button = h.find("tool_addGroup");
        QQuickItem *stack = h.find("rootStack");
        return button && button->mapToScene({ 0, 0 }).y() < 200 && h.window()->height() == 900
            && !stack->property("busy").toBool();
    }));
    ChatListStore &store = h.context().chatList();
    QCOMPARE(store.groupCount(), 1);
    QVERIFY(h.context().catalogue().mainCatalogue().contains(301));

    // A new group through the tool row's button and the name dialog.
    QSignalSpy requests(&h.context().ui(), &Interaction::requested);
    h.click(h.find("tool_addGroup"));
    QVERIFY(ShellHarness::waitFor([&] { return openDialog(h, "inputDialog"); }));
    QCOMPARE(requests.size(), 1);
    QObject *nameDialog = openDialog(h, "inputDialog");
    QCOMPARE(nameDialog->property("title").toString(), QString("请输入分组名"));
    inDialog(nameDialog, "inputField")->setProperty("text", "晚自习");
    h.click(inDialog(nameDialog, "inputButton"));
    QVERIFY(ShellHarness::waitFor([&] { return store.groupCount() == 2; }));
    QCOMPARE(store.groups().at(1).groupName, QString("晚自习"));

    // Open it, then a new AI chat through the picker.
    QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("groupCard_1")); }));
    // The name dialog has faded out.
    QVERIFY(ShellHarness::waitFor([&] { return !h.findObject("inputDialog"); }));
    h.click(findIn(h.find("groupCard_1"), "groupHeader"));
    QCOMPARE(store.selectedIndex(), 1);
    h.click(h.find("tool_newAiChat"));
    QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("studentPickerPage")); }));
    ShellHarness::settle(400);
    QQuickItem *search = h.find("pickerSearch");
    search->forceActiveFocus();
    typeText(h.window(), "Hoshino");
    QVERIFY(ShellHarness::waitFor(
        [&] { return h.find("builtInGrid")->property("count").toInt() == 1; }));
    h.click(findIn(h.find("builtInGrid"), "pickerCell_301"));
    QVERIFY(ShellHarness::waitFor([&] { return store.groups().at(1).chatTiles.size() == 1; }));
    const ChatTile chat = store.groups().at(1).chatTiles.first();
    QCOMPARE(chat.tileTitle, QString("小遥 (AI)"));
    QVERIFY(ShellHarness::waitFor(
        [&] { return QFile::exists(h.paths().conversationFile(chat.chatTileUID)); }));

    // Tap the chat: it opens in the right panel.
    QQuickItem *row = nullptr;
    QVERIFY(ShellHarness::waitFor([&] {
        row = h.find("chatRow_" + chat.chatTileUID);
        return shown(row) && !h.find("studentPickerPage");
    }));
    ShellHarness::settle(300);
    h.click(row);
    QVERIFY(ShellHarness::waitFor(
        [&] { return h.context().conversation().chatId() == chat.chatTileUID; }));
    QVERIFY(ShellHarness::waitFor([&] { return h.context().aiChat().provider() == "custom"; }));
    QQuickItem *right = h.find("rightPanel");

    // The model answers with a tool call that sends an expression picture, then in words.
    service.queueToolCalls({ { "call_1", "send_diff_image", R"({"tag":"初始立绘差分#2"})" } });
    service.queueText("老师，欢迎回来！今天也辛苦了。");
    QVERIFY(h.context().aiChat().sendText("我回来了"));
    QVERIFY(ShellHarness::waitFor([&] { return !h.context().aiChat().busy(); }, 20000));

    // What was sent: the teacher's words, to the configured model.
    QCOMPARE(service.chatRequests().size(), 2);
    const QJsonObject first = service.chatBody(0);
    QCOMPARE(first["model"].toString(), QString("fake-model"));
    // The key reaches the model service, wherever it is kept.
    QCOMPARE(
        service.chatRequests().first().header("Authorization"), QByteArray("Bearer sk-e2e-secret"));
    // Beside a keyring no plain file holds a secret after start; without one the settings
    // say the keys are in the settings file.
    const bool keyring = qEnvironmentVariable("WRENLET_TEST_KEYRING") == QLatin1String("service");
    QCOMPARE(h.context().settings().keysInFile(), !keyring);
    if (keyring) {
        h.context().store().flushNow();
        QDirIterator files(
            qEnvironmentVariable("HOME"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QStringList plain;
        while (files.hasNext()) {
            const QString path = files.next();
            const QByteArray bytes = TestHome::readFile(path);
            if (bytes.contains("sk-e2e-secret") || bytes.contains("tok-e2e-secret"))
                plain << path;
        }
        QCOMPARE(plain, QStringList());
    }
    QCOMPARE(first["messages"].toArray().last()["content"].toString(), QString("我回来了"));
    QVERIFY(!host.server().requests().isEmpty());
    QCOMPARE(host.server().requests().last().path, QString("/g/301_spr_03.png"));

    // The conversation file: the question, the answer, the picture on disk.
    h.context().writer().waitForIdle();
    const QJsonArray saved
        = QJsonDocument::fromJson(TestHome::readFile(h.paths().conversationFile(chat.chatTileUID)))
              .array();
    QCOMPARE(saved.size(), 3);
    QStringList turns;
    for (const QJsonValue &turn : saved) {
        const Result<ChatMessage> read = ChatMessage::fromJson(turn.toObject());
        QVERIFY(read.ok());
        const ChatMessage &message = *read;
        turns << QString("%1/%2").arg(message.senderId).arg(message.messageType);
    }
    QCOMPARE(turns, QStringList({ "1/0", "301/100", "301/0" }));
    QCOMPARE(
        saved.at(1)["messageContentList"][0].toString(), QString("老师，欢迎回来！今天也辛苦了。"));
    const QString image = saved.at(2)["messageContentList"][0].toString();
    QVERIFY2(image.startsWith("IMG:://"), qPrintable(image));
    QVERIFY(QFile::exists(image.mid(7)));
    QCOMPARE(TestHome::readFile(image.mid(7)), picture(Qt::magenta));

    // And on screen: the answer in the conversation.
    QVERIFY(ShellHarness::waitFor(
        [&] { return withText(right, "老师，欢迎回来！今天也辛苦了。") != nullptr; }, 5000));
}

QTEST_MAIN(EndToEndTest)
#include "tst_endtoend.moc"
