// The search over every chat in the real window, in both layouts and at two sizes: Ctrl+F
// reaches the field (from the chat list, the conversation beside it and the settings
// section), typed words bring results (with the chat that cannot be read counted), the
// keyboard chooses one, and the chat opens at that message, in view and lit up; Escape
// then clears the field and the chats come back.
#include "windowfixture.h"
#include "windowtestmain.h"

#include "fakemodelservice.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace WindowFixture;

class WindowSearchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typeChooseAndLand_data();
    void typeChooseAndLand();
};

namespace {

const QByteArray ChatList
    = R"json([{"groupName":"默认分组","chatTiles":[{"senderId":301,"chatTileUID":"chat1",
"chatTileName":"小遥","tileTitle":"小遥 (AI)","tileSubtitle":"","unreadNum":0,
"storageInfo":{"isAI":true}},{"senderId":302,"chatTileUID":"chat2","chatTileName":"千夏",
"tileTitle":"千夏 (AI)","tileSubtitle":"","unreadNum":0,"storageInfo":{"isAI":true}},
{"senderId":302,"chatTileUID":"chat3","chatTileName":"坏了","tileTitle":"坏了",
"tileSubtitle":"","unreadNum":0,"storageInfo":{"isAI":true}}]}])json";

constexpr int Turns = 3000;
constexpr int Target = 1234;

QJsonObject turn(qint64 sender, const QString &text)
{
    return { { "senderId", sender }, { "messageType", 0 },
        { "messageContentList", QJsonArray { text } } };
}

/// A long chat with the one message the drive looks for far above its end.
QByteArray longChat()
{
    QJsonArray turns;
    for (int i = 0; i < Turns; ++i) {
        const bool teacher = i % 2 == 0;
        QString text = QString("第 %1 句：今天的课上完了，明天见。").arg(i);
        if (i == Target)
            text = "老师，还记得萤火虫的约定吗？";
        turns.append(turn(teacher ? 1 : 301, text));
    }
    return QJsonDocument(turns).toJson(QJsonDocument::Compact);
}

} // namespace

void WindowSearchTest::typeChooseAndLand_data()
{
    QTest::addColumn<bool>("portrait");
    QTest::addColumn<QSize>("size");
    QTest::newRow("landscape at its start size") << false << QSize();
    QTest::newRow("portrait, made larger") << true << QSize(1300, 900);
}

void WindowSearchTest::typeChooseAndLand()
{
    QFETCH(bool, portrait);
    QFETCH(QSize, size);
    FakeModelService service;
    FakeImageHost host;
    QVERIFY(service.listen());
    QVERIFY(host.listen());
    host.add("/g/301_spr_00.png", picture(Qt::yellow));

    AppDriver app;
    QJsonObject settings = serviceSettings(service, host);
    settings["applyLandscape"] = QJsonObject { { "kind", "Bool" }, { "value", !portrait } };
    app.seedSettings(settings);
    QVERIFY(seedCatalogue(app, host));
    QVERIFY(writeFile(app.dataRoot() + "/ChatTiles/ChatTilesGroups.json", ChatList));
    QVERIFY(writeFile(app.dataRoot() + "/AIChat/chat1.json", longChat()));
    QVERIFY(writeFile(app.dataRoot() + "/AIChat/chat2.json",
        QJsonDocument(QJsonArray { turn(1, "你喜欢萤火虫吗"), turn(302, "喜欢！") })
            .toJson(QJsonDocument::Compact)));
    QVERIFY(writeFile(app.dataRoot() + "/AIChat/chat3.json", "[{\"senderId\":1,\"萤火"));
    QVERIFY2(app.launch(), qPrintable(app.output()));
    QVERIFY(mainPageReady(app));
    if (size.isValid()) {
        QVERIFY(app.resizeWindow(size.width(), size.height()));
        AppDriver::settle(600);
    }
    const QString tag = portrait ? "portrait" : "landscape";

    // Ctrl+F from the chat list reaches the field; the words bring results as they are
    // found, grouped by chat in chat-list order, each said by its row's name.
    QVERIFY(app.waitName("chatSearchField"));
    app.key("ctrl+f");
    QVERIFY(AppDriver::waitFor(
        [&] { return app.property("chatSearchField", "activeFocus").toBool(); }, 5000));
    QVERIFY(app.typeInto("chatSearchField", "萤火"));
    const auto first = app.waitName("searchResult_0");
    QVERIFY(first);
    QCOMPARE(first->text, QString("小遥 (AI)：老师，还记得萤火虫的约定吗？"));
    const auto second = app.waitName("searchResult_1");
    QVERIFY(second);
    QCOMPARE(second->text, QString("千夏 (AI)：你喜欢萤火虫吗"));
    QVERIFY(!app.byName("searchResult_2"));
    QVERIFY(app.waitText("1 个聊天无法读取"));
    QVERIFY(!app.byName("groupList"));
    AppDriver::settle(400);
    app.snap("search-" + tag + "-01-results");
    // The row is drawn: avatar, name and snippet, not a blank strip.
    const QRectF window = app.windowRect();
    const QImage shot = app.screenshot().copy(first->box.translated(-window.topLeft()).toRect());
    QVERIFY2(contentFraction(shot) > 0.05, qPrintable(QString::number(contentFraction(shot))));

    // Down from the field to the first result, Enter: its chat opens at that message.
    app.key("Down");
    app.key("Return");
    QVERIFY(AppDriver::waitFor(
        [&] { return app.property("aiChatPage", "messageIndex").toInt() == Target; }, 10000));
    QVERIFY(AppDriver::waitFor(
        [&] {
            return !app.findAll({ { "cmd", "find" }, { "contains", "萤火虫的约定" },
                                    { "under", "messageList" } })
                        .isEmpty();
        },
        10000));
    AppDriver::settle(150);
    app.snap("search-" + tag + "-02-flash");
    AppDriver::settle(1200);
    const auto list = app.byName("messageList");
    QVERIFY(list);
    const QList<ProbeItem> landed = app.findAll(
        { { "cmd", "find" }, { "contains", "萤火虫的约定" }, { "under", "messageList" } });
    QVERIFY(!landed.isEmpty());
    QVERIFY2(list->box.contains(landed.first().box.center()), "the message is not in view");
    app.snap("search-" + tag + "-03-landed");

    const auto searchFocused = [&] {
        return AppDriver::waitFor(
            [&] { return app.property("chatSearchField", "activeFocus").toBool(); }, 5000);
    };
    if (portrait) {
        // Back through the page's way back: the results are still there.
        app.key("Escape");
        QVERIFY(app.waitName("searchResult_0"));
    } else {
        // Ctrl+F from the conversation beside the list.
        QVERIFY(app.clickName("composerField"));
        QVERIFY(!app.property("chatSearchField", "activeFocus").toBool());
        app.key("ctrl+f");
        QVERIFY(searchFocused());
    }
    // From the settings section too: the chats come back with the field and its words.
    QVERIFY(app.clickName(portrait ? "nav_1" : "railSettings"));
    QVERIFY(AppDriver::waitFor([&] { return !app.byName("chatSearchField"); }, 5000));
    app.key("ctrl+f");
    QVERIFY(searchFocused());
    QVERIFY(app.waitName("searchResult_0"));
    QCOMPARE(app.property("chatSearchField", "text").toString(), QString("萤火"));

    // Escape in the field clears it and leaves it: the chats come back.
    app.key("Escape");
    QVERIFY(app.waitName("groupList"));
    QVERIFY(!app.byName("searchResult_0"));
    QCOMPARE(app.property("chatSearchField", "text").toString(), QString());
    QVERIFY(!app.property("chatSearchField", "activeFocus").toBool());
    app.snap("search-" + tag + "-04-cleared");

    // Words no message holds: the list says so.
    app.key("ctrl+f");
    QVERIFY(searchFocused());
    QVERIFY(app.typeInto("chatSearchField", "月亮"));
    QVERIFY(app.waitText("没有找到相关消息"));
    QVERIFY(!app.byName("searchResult_0"));
    app.snap("search-" + tag + "-05-nothing");
}

WRENLET_WINDOW_TEST_MAIN(WindowSearchTest)
#include "tst_windowsearch.moc"
