// The frameless window as a desktop window: resized by its edges and corners, moved by
// its title bar, closed by the window manager (Alt+F4) or by the portrait page's second
// back press, always after the open conversation was saved. A save that fails keeps the
// window open. Pages open in the right panel or as pages of their own, and every way
// back (the page's button, Escape, Alt+Left) goes back one page.
#include "windowfixture.h"
#include "windowtestmain.h"

#include "fakemodelservice.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

using namespace WindowFixture;

class WindowFrameTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resizedByEdgesAndMoved_data();
    void resizedByEdgesAndMoved();
    void closingSavesTheOpenConversation_data();
    void closingSavesTheOpenConversation();
    void goingToPagesAndBack_data();
    void goingToPagesAndBack();
};

namespace {

const QByteArray ChatList
    = R"json([{"groupName":"默认分组","chatTiles":[{"senderId":301,"chatTileUID":"chat1",
"chatTileName":"小遥","tileTitle":"小遥 (AI)","tileSubtitle":"晚安","unreadNum":0,
"storageInfo":{"isAI":true}}]}])json";

bool near(double a, double b)
{
    return qAbs(a - b) <= 3;
}

} // namespace

void WindowFrameTest::resizedByEdgesAndMoved_data()
{
    // Where the pointer is pressed (a fraction of the window, or on its edge), how far it
    // is dragged, and how the window's rectangle changes (x, y, width, height).
    QTest::addColumn<QString>("grip");
    QTest::addColumn<QPoint>("drag");
    QTest::addColumn<QRect>("change");
    QTest::newRow("right edge wider") << "right" << QPoint(120, 0) << QRect(0, 0, 120, 0);
    QTest::newRow("bottom edge taller") << "bottom" << QPoint(0, 90) << QRect(0, 0, 0, 90);
    QTest::newRow("left edge wider to the left")
        << "left" << QPoint(-80, 0) << QRect(-80, 0, 80, 0);
    QTest::newRow("bottom-right corner both")
        << "bottomRight" << QPoint(60, 50) << QRect(0, 0, 60, 50);
    QTest::newRow("top-left corner both")
        << "topLeft" << QPoint(-40, -30) << QRect(-40, -30, 40, 30);
    QTest::newRow("title bar moves") << "title" << QPoint(70, 45) << QRect(70, 45, 0, 0);
}

void WindowFrameTest::resizedByEdgesAndMoved()
{
    QFETCH(QString, grip);
    QFETCH(QPoint, drag);
    QFETCH(QRect, change);
    AppDriver app;
    QVERIFY2(app.launch(), qPrintable(app.output()));
    QVERIFY(mainPageReady(app));
    const QRectF before = app.windowRect();
    QPointF at;
    if (grip == "right")
        at = QPointF(before.right() - 2, before.center().y());
    else if (grip == "bottom")
        at = QPointF(before.center().x(), before.bottom() - 2);
    else if (grip == "left")
        at = QPointF(before.left() + 2, before.center().y());
    else if (grip == "bottomRight") // inside the rounded corner
        at = QPointF(before.right() - 7, before.bottom() - 7);
    else if (grip == "topLeft")
        at = QPointF(before.left() + 7, before.top() + 7);
    else // the title bar between the title and the window buttons
        at = QPointF(before.left() + before.width() * 0.8, before.top() + 30);
    app.press(at);
    // In steps, as a hand moves.
    for (int i = 1; i <= 4; ++i)
        app.moveTo(at + QPointF(drag) * i / 4.0);
    app.release();
    const QRectF expected(before.x() + change.x(), before.y() + change.y(),
        before.width() + change.width(), before.height() + change.height());
    const bool done = AppDriver::waitFor(
        [&] {
            const QRectF now = app.windowRect();
            return near(now.x(), expected.x()) && near(now.y(), expected.y())
                && near(now.width(), expected.width()) && near(now.height(), expected.height());
        },
        5000);
    const QRectF after = app.windowRect();
    QVERIFY2(done,
        qPrintable(QString("%1,%2 %3x%4")
                       .arg(after.x())
                       .arg(after.y())
                       .arg(after.width())
                       .arg(after.height())));
    // Still drawn after the change (the rounded shape follows the size).
    AppDriver::settle(400);
    QVERIFY(contentFraction(app.screenshot()) > 0.25);
}

void WindowFrameTest::closingSavesTheOpenConversation_data()
{
    QTest::addColumn<bool>("portrait");
    QTest::newRow("landscape, Alt+F4") << false;
    QTest::newRow("portrait, back pressed twice") << true;
}

void WindowFrameTest::closingSavesTheOpenConversation()
{
    QFETCH(bool, portrait);
    // The model never answers, so the teacher's words stay unsaved in the open chat.
    FakeModelService service;
    FakeImageHost host;
    QVERIFY(service.listen());
    QVERIFY(host.listen());
    FakeResponse never = FakeResponse::json("{}");
    never.delayMs = 600000;
    service.setDefaultAnswer(never);
    AppDriver app;
    QJsonObject settings = serviceSettings(service, host);
    settings["applyLandscape"] = QJsonObject { { "kind", "Bool" }, { "value", !portrait } };
    app.seedSettings(settings);
    QVERIFY(seedCatalogue(app, host));
    QVERIFY(writeFile(app.dataRoot() + "/ChatTiles/ChatTilesGroups.json", ChatList));
    // A folder where the save's temporary file must go: every save of the chat fails.
    const QString folder = app.dataRoot() + "/AIChat";
    const QString blocker = folder + "/chat1.json.tmp";
    QVERIFY(writeFile(blocker + "/keep", "in the way"));
    QVERIFY2(app.launch(), qPrintable(app.output()));
    QVERIFY(mainPageReady(app));
    QVERIFY(showChat(app, "chat1"));
    QVERIFY(app.clickName("chatRow_chat1"));
    QVERIFY(app.clickName("composerField"));
    QVERIFY(app.typeInto("composerField", "晚安，老师先走了"));
    QVERIFY(app.clickName("sendButton"));
    QVERIFY(AppDriver::waitFor([&] { return !service.chatRequests().isEmpty(); }));

    const auto close = [&] {
        if (!portrait) {
            app.key("alt+F4");
            return;
        }
        // Back closes the conversation page, then the second press within a second
        // leaves the application.
        app.key("Escape");
        AppDriver::settle(600);
        app.key("Escape");
        app.key("Escape");
    };
    close();
    // The answer is still on its way: waiting keeps the window, stopping goes on to close.
    QVERIFY(app.waitTextPart("AI 还在回复中", 5000));
    QVERIFY(app.clickName("confirmNo"));
    AppDriver::settle(500);
    QVERIFY(app.running());
    QCOMPARE(service.chatRequests().size(), 1);
    if (portrait) {
        // The conversation page is closed already: two presses leave.
        app.key("Escape");
        app.key("Escape");
    } else {
        close();
    }
    QVERIFY(app.waitTextPart("AI 还在回复中", 5000));
    QVERIFY(app.clickName("confirmYes"));
    // The save fails: the window stays open and says why.
    QVERIFY2(app.waitTextPart("保存消息记录失败", 5000), qPrintable(app.output()));
    app.snap(QString("frame-close-failed-%1").arg(portrait ? "portrait" : "landscape"));
    AppDriver::settle(1500);
    QVERIFY(app.running());
    QVERIFY(!app.windowRect().isEmpty());

    // Once the folder can be written, closing saves the words and the window goes.
    QVERIFY(QDir(blocker).removeRecursively());
    AppDriver::settle(2500);
    close();
    const auto code = app.waitForExit(15000);
    QVERIFY2(code.has_value(), "the window did not close");
    const QJsonArray saved = QJsonDocument::fromJson(readFile(folder + "/chat1.json")).array();
    QVERIFY(!saved.isEmpty());
    QCOMPARE(saved.first()["messageContentList"].toArray().first().toString(),
        QString("晚安，老师先走了"));
}

void WindowFrameTest::goingToPagesAndBack_data()
{
    QTest::addColumn<bool>("portrait");
    QTest::newRow("landscape: the right panel") << false;
    QTest::newRow("portrait: pages of their own") << true;
}

void WindowFrameTest::goingToPagesAndBack()
{
    QFETCH(bool, portrait);
    FakeModelService service;
    FakeImageHost host;
    QVERIFY(service.listen());
    QVERIFY(host.listen());
    AppDriver app;
    QJsonObject settings = serviceSettings(service, host);
    settings["applyLandscape"] = QJsonObject { { "kind", "Bool" }, { "value", !portrait } };
    app.seedSettings(settings);
    QVERIFY(seedCatalogue(app, host));
    QVERIFY(writeFile(app.dataRoot() + "/ChatTiles/ChatTilesGroups.json", ChatList));
    QVERIFY2(app.launch(), qPrintable(app.output()));
    QVERIFY(mainPageReady(app));
    const QString layout = portrait ? "portrait" : "landscape";
    // Where a page of the settings shows: in the right panel, or over the whole window.
    const auto where = [&](const QString &page) {
        return portrait ? app.byName(page) : app.byNameUnder("rightPanel", page);
    };
    const auto gone = [&](const QString &page) {
        return AppDriver::waitFor([&] { return !app.byName(page); }, 5000);
    };

    QVERIFY(app.clickName(portrait ? "nav_1" : "railSettings"));
    QVERIFY(app.clickName("entry_softwareSettings"));
    QVERIFY(AppDriver::waitFor([&] { return where("softwareSettingsPage").has_value(); }));
    // The first page of the right panel has nothing to go back to; a page of its own has.
    AppDriver::settle(600);
    QCOMPARE(app.byNameUnder("softwareSettingsPage", "pageBack").has_value(), portrait);
    // Its chat style row is below the fold: the wheel brings it up.
    const auto settingsPage = where("softwareSettingsPage");
    QVERIFY(settingsPage);
    app.scroll(settingsPage->centre(), 10);
    AppDriver::settle(600);

    // A page opened from it goes on top, and each way back leaves it again.
    for (const QString &how : QStringList { "Alt+Left", "Escape", "button" }) {
        QVERIFY(app.clickName("chatStyleRow"));
        QVERIFY(AppDriver::waitFor([&] { return where("chatStylePage").has_value(); }));
        AppDriver::settle(600);
        if (how == QLatin1String("button")) {
            const auto back = app.byNameUnder("chatStylePage", "pageBack");
            QVERIFY(back);
            app.click(back->centre());
        } else {
            app.key(how == QLatin1String("Escape") ? "Escape" : "alt+Left");
        }
        QVERIFY2(gone("chatStylePage"), qPrintable(how));
        QVERIFY(where("softwareSettingsPage"));
    }
    app.snap("frame-pages-" + layout);
    if (portrait) {
        // The settings page of its own goes by its button, back to the tabs.
        const auto back = app.byNameUnder("softwareSettingsPage", "pageBack");
        QVERIFY(back);
        app.click(back->centre());
        QVERIFY(gone("softwareSettingsPage"));
    }

    // A chat opens on the conversation screen: in the right panel in place of the settings
    // page, or as a page of its own that back closes.
    QVERIFY(app.clickName(portrait ? "nav_0" : "railConversations"));
    QVERIFY(showChat(app, "chat1"));
    QVERIFY(app.clickName("chatRow_chat1"));
    QVERIFY(AppDriver::waitFor([&] { return where("aiChatPage").has_value(); }));
    AppDriver::settle(600);
    app.snap("frame-chat-" + layout);
    if (portrait) {
        app.key("alt+Left");
        QVERIFY(gone("aiChatPage"));
        QVERIFY(app.byName("portraitPage"));
    } else {
        QVERIFY(!where("softwareSettingsPage"));
        app.key("Escape");
        AppDriver::settle(600);
        QVERIFY(where("aiChatPage"));
    }
    QVERIFY(app.running());
}

WRENLET_WINDOW_TEST_MAIN(WindowFrameTest)
#include "tst_windowframe.moc"
