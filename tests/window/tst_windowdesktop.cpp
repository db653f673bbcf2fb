// The window on the desktop around it, on a Chinese desktop with a notification service on
// a private session bus: the file chooser speaks Chinese, and an answer that lands in a
// chat that is not open shows a notification; choosing it brings the minimised window up
// with that chat.
#include "windowfixture.h"
#include "windowtestmain.h"

#include "fakemodelservice.h"
#include "fakenotifications.h"
#include "fakeportal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

using namespace WindowFixture;

class WindowDesktopTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void chosenNoticeBringsItsChatUp();
};

namespace {

const QByteArray TwoChats
    = R"json([{"groupName":"默认分组","chatTiles":[{"senderId":301,"chatTileUID":"chat1",
"chatTileName":"小遥","tileTitle":"小遥 (AI)","tileSubtitle":"","unreadNum":0,
"storageInfo":{"isAI":true}},{"senderId":302,"chatTileUID":"chat2","chatTileName":"千夏",
"tileTitle":"千夏 (AI)","tileSubtitle":"","unreadNum":0,"storageInfo":{"isAI":true}}]}])json";

QString xdotool(const QStringList &args)
{
    QProcess p;
    p.start("xdotool", args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

void WindowDesktopTest::chosenNoticeBringsItsChatUp()
{
    PrivateBus bus;
    if (!bus.started())
        QSKIP("dbus-daemon is not available");
    FakeNotifications notices;
    QVERIFY(notices.publish(bus.connect("notices")));
    FakeModelService service;
    FakeImageHost host;
    QVERIFY(service.listen());
    QVERIFY(host.listen());

    AppDriver app;
    // No key in the settings: the start then leaves the keyring alone, which the bus given
    // to the application could start.
    QJsonObject settings = serviceSettings(service, host);
    settings["aiProviderConfigs"] = QJsonObject { { "kind", "String" },
        { "value",
            R"({"custom":{"customUrl":")" + service.baseUrl()
                + R"(","enabled":true,)"
                  R"("model":"fake-model"}})" } };
    app.seedSettings(settings);
    QVERIFY(seedCatalogue(app, host));
    QVERIFY(writeFile(app.dataRoot() + "/ChatTiles/ChatTilesGroups.json", TwoChats));
    app.setEnvironment("DBUS_SESSION_BUS_ADDRESS", bus.address());
    app.setEnvironment("LANG", "zh_CN.UTF-8");
    QVERIFY2(app.launch(), qPrintable(app.output()));
    QVERIFY(mainPageReady(app));

    // A question in chat 1 to a slow model; chat 2 is opened while the answer is on its way.
    FakeResponse slow
        = FakeResponse::json(FakeModelService::textAnswer("老师，作业写完啦！\n明天见。"));
    slow.delayMs = 4000;
    service.queue(slow);
    QVERIFY(showChat(app, "chat1"));
    QVERIFY(app.clickName("chatRow_chat1"));
    QVERIFY(app.waitName("composerField"));
    QVERIFY(app.clickName("composerField"));
    QVERIFY(app.typeInto("composerField", "作业呢"));
    QVERIFY(app.clickName("sendButton"));
    QVERIFY(app.clickName("chatRow_chat2"));
    QVERIFY(AppDriver::waitFor(
        [&] { return app.property("aiChatPage", "pageTitle").toString() == "千夏"; }, 5000));
    QVERIFY(app.waitName("emptyConversation", 5000));

    // Meanwhile Qt's file chooser (the picture button) has Chinese buttons.
    QVERIFY(app.clickName("pictureButton"));
    QVERIFY(app.waitText("打开", 10000));
    QVERIFY(app.byText("取消"));
    QVERIFY(!app.byText("Open"));
    QVERIFY(!app.byText("Cancel"));
    AppDriver::settle(400);
    app.snap("desktop-01-chooser-in-chinese");
    QVERIFY(app.clickText("取消"));
    QVERIFY(AppDriver::waitFor([&] { return !app.byText("打开"); }, 5000));

    // The answer lands in chat 1, which is not open: the desktop shows its notice.
    QVERIFY(AppDriver::waitFor([&] { return !notices.notices().isEmpty(); }, 20000));
    const FakeNotifications::Notice notice = notices.notices().first();
    QCOMPARE(notice.summary, QString("小遥"));
    QCOMPARE(notice.body, QString("老师，作业写完啦！"));
    QCOMPARE(notice.hints.value("desktop-entry").toString(), QString("app.wrenlet.Wrenlet"));
    app.snap("desktop-02-answer-elsewhere");

    // The window goes to the task bar; choosing the notice brings it up with chat 1.
    const QString window = app.windowId();
    QVERIFY(!window.isEmpty());
    xdotool({ "windowminimize", window });
    QVERIFY(AppDriver::waitFor(
        [&] {
            return !xdotool({ "search", "--onlyvisible", "--name", "Wrenlet-AI" }).contains(window);
        },
        5000));
    notices.click(notice.id);
    QVERIFY(AppDriver::waitFor([&] { return xdotool({ "getactivewindow" }) == window; }, 10000));
    QVERIFY(app.waitTextPart("老师，作业写完啦！", 10000));
    QVERIFY(app.waitTextPart("作业呢", 2000));
    AppDriver::settle(800);
    app.snap("desktop-03-chat-from-notice");
    const QJsonArray groups
        = QJsonDocument::fromJson(readFile(app.dataRoot() + "/ChatTiles/ChatTilesGroups.json"))
              .array();
    // Opened: its unread count is cleared again.
    QCOMPARE(groups.first()["chatTiles"].toArray().first()["unreadNum"].toInt(), 0);
}

WRENLET_WINDOW_TEST_MAIN(WindowDesktopTest)
#include "tst_windowdesktop.moc"
