// The real window without a mouse: every flow driven by keys alone (xdotool), watched
// through AT-SPI (which control has the focus, what it is named, which alerts showed) and
// checked on disk: Tab and Shift+Tab in reading order with a visible focus ring, Enter and
// Space, Escape, the arrow keys in the chat list, the conversation and the student picker,
// Enter and Shift+Enter in the composer, the shortcuts, the settings and the register form;
// a page that opens takes the focus and one that goes gives it back to what opened it.
#include "accessibledesktop.h"
#include "windowfixture.h"
#include "windowtestmain.h"

#include "fakemodelservice.h"

#include <QGuiApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScreen>

using namespace WindowFixture;

class WindowKeyboardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void everyFlowByKeys();

private:
    /// The name of the control that has the keyboard focus ("" for none).
    QString focusName();
    /// Waits until the control named `name` has the focus.
    bool focusIs(const QString &name)
    {
        return AppDriver::waitFor([&] { return focusName() == name; });
    }
    /// Presses `key` until the control named `name` has the focus; false after `most`.
    bool keyTo(AppDriver &app, const QString &key, const QString &name, int most = 40);
    /// The focus ring is drawn around the focused control: its edge in one colour that
    /// differs from what lies just outside it.
    void checkRing(AppDriver &app, const QString &shot);

    AccessibleDesktop m_desktop;
};

namespace {

const QByteArray OneChat
    = R"json([{"groupName":"默认分组","chatTiles":[{"senderId":301,"chatTileUID":"chat1",
"chatTileName":"小遥","tileTitle":"小遥 (AI)","tileSubtitle":"老师好","unreadNum":2,
"storageInfo":{"isAI":true}}]}])json";

const QByteArray Turns = R"json([{"senderId":301,"senderSkinIndex":0,"messageType":0,
"sendMessageName":"","messageContentList":["老师好"],"boxAlign":false,"storageInfo":{}}])json";

int distance(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
}

} // namespace

void WindowKeyboardTest::initTestCase()
{
    QString error;
    QVERIFY2(m_desktop.start(&error), qPrintable(error));
}

QString WindowKeyboardTest::focusName()
{
    const auto node = m_desktop.focused();
    return node ? node->spokenName() : QString();
}

bool WindowKeyboardTest::keyTo(AppDriver &app, const QString &key, const QString &name, int most)
{
    for (int i = 0; i < most; ++i) {
        if (focusName() == name)
            return true;
        app.key(key);
    }
    return focusName() == name;
}

void WindowKeyboardTest::checkRing(AppDriver &app, const QString &shot)
{
    AppDriver::settle(300);
    const auto ring = app.byName("focusRing");
    QVERIFY2(ring, qPrintable(shot + ": no focus ring"));
    const auto focused = m_desktop.focused();
    QVERIFY(focused);
    // The ring stands around the control.
    QVERIFY2(ring->rect.adjusted(-1, -1, 1, 1).contains(focused->box),
        qPrintable(shot
            + QString(": ring %1,%2 %3x%4 around %5,%6 %7x%8")
                  .arg(ring->rect.x())
                  .arg(ring->rect.y())
                  .arg(ring->rect.width())
                  .arg(ring->rect.height())
                  .arg(focused->box.x())
                  .arg(focused->box.y())
                  .arg(focused->box.width())
                  .arg(focused->box.height())));
    app.snap(shot);
    const QImage image = app.screenshot();
    const QRect r = ring->rect.translated(-app.windowRect().topLeft()).toRect();
    // The most common colour along a row of pixels, and how much of the row has it.
    const auto row = [&](int y, int from, int to) {
        QHash<QRgb, int> counts;
        for (int x = from; x <= to; ++x)
            ++counts[image.pixel(x, y) | 0xff000000];
        QRgb mode = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > counts.value(mode))
                mode = it.key();
        }
        int near = 0;
        for (int x = from; x <= to; ++x)
            near += distance(image.pixel(x, y), mode) < 40 ? 1 : 0;
        return std::pair { mode, double(near) / (to - from + 1) };
    };
    // What lies just outside the ring, above it and to its left.
    const QRgb above = row(r.top() - 4, r.left() + 10, r.right() - 10).first;
    const QRgb left = image.pixel(r.left() - 4, r.center().y());
    // The ring's 2-pixel edge: one of its rows is of one colour, far from what is around.
    bool drawn = false;
    for (const int y : { r.top(), r.top() + 1 }) {
        const auto [edge, even] = row(y, r.left() + 10, r.right() - 10);
        drawn = drawn || (even > 0.8 && std::max(distance(edge, above), distance(edge, left)) > 90);
    }
    QVERIFY2(drawn, qPrintable(shot + ": no ring of one colour that stands out"));
}

void WindowKeyboardTest::everyFlowByKeys()
{
    FakeModelService service;
    FakeImageHost host;
    QVERIFY(service.listen());
    QVERIFY(host.listen());
    service.setDefaultAnswer(FakeResponse::json(FakeModelService::textAnswer("收到")));
    AppDriver app;
    app.seedSettings(serviceSettings(service, host));
    QVERIFY(seedCatalogue(app, host));
    QVERIFY(writeFile(app.dataRoot() + "/ChatTiles/ChatTilesGroups.json", OneChat));
    QVERIFY(writeFile(app.dataRoot() + "/AIChat/chat1.json", Turns));
    m_desktop.expose(app);
    QVERIFY2(app.launch(), qPrintable(app.output()));
    QString error;
    QVERIFY2(m_desktop.attach(app, &error), qPrintable(error));
    QVERIFY(mainPageReady(app));
    const auto groups = [&] {
        return QJsonDocument::fromJson(readFile(app.dataRoot() + "/ChatTiles/ChatTilesGroups.json"))
            .array();
    };
    const auto settings = [&] {
        return QJsonDocument::fromJson(readFile(app.settingsFile())).object()["entries"].toObject();
    };

    // Tab goes through the page in reading order: the rail, the tools, the chat list's search
    // field and its groups; the window's own buttons come last. Shift+Tab goes back.
    const QStringList order { "消息", "设置", "AI聊天", "保存聊天", "添加分组", "搜索聊天记录",
        "默认分组，1 个聊天", "编辑/删除" };
    QStringList seen;
    for (int i = 0; i < order.size(); ++i) {
        app.key("Tab");
        seen << focusName();
    }
    QCOMPARE(seen, order);
    checkRing(app, "keyboard-01-focus-group-menu");
    app.key("shift+Tab");
    QCOMPARE(focusName(), QString("默认分组，1 个聊天"));
    QVERIFY(keyTo(app, "shift+Tab", "设置"));
    checkRing(app, "keyboard-02-focus-rail");
    QVERIFY(keyTo(app, "Tab", "最小化", 60));

    // Enter on a tool opens its dialog; Enter in the field submits it.
    QVERIFY(keyTo(app, "Tab", "添加分组"));
    checkRing(app, "keyboard-03-focus-tool");
    app.key("Return");
    QVERIFY(m_desktop.waitFor("dialog", "请输入分组名"));
    QVERIFY(app.typeInto("inputField", "晚自习"));
    app.key("Return");
    QVERIFY(AppDriver::waitFor([&] { return groups().size() == 2; }));
    QCOMPARE(groups().at(1)["groupName"].toString(), QString("晚自习"));

    // Space opens it again and Escape closes it without a group.
    QVERIFY(AppDriver::waitFor([&] { return m_desktop.find("dialog", "请输入分组名").isEmpty(); }));
    QVERIFY(keyTo(app, "Tab", "添加分组"));
    app.key("space");
    QVERIFY(m_desktop.waitFor("dialog", "请输入分组名"));
    app.key("Escape");
    QVERIFY(AppDriver::waitFor([&] { return m_desktop.find("dialog", "请输入分组名").isEmpty(); }));
    QCOMPARE(groups().size(), 2);

    // The chat list: Enter opens the group, the arrow keys go to its chat, Enter opens it.
    QVERIFY(keyTo(app, "Tab", "默认分组，1 个聊天"));
    app.key("Return");
    app.key("Down");
    QCOMPARE(focusName(), QString("小遥 (AI)，老师好，2 条未读"));
    checkRing(app, "keyboard-04-focus-chat-row");
    app.key("Up");
    QCOMPARE(focusName(), QString("默认分组，1 个聊天"));
    app.key("Down");
    app.key("Return");
    QVERIFY(m_desktop.waitFor("list item", "小遥：老师好"));
    // The conversation takes the focus on its first control.
    QVERIFY2(focusIs("API 设置"), qPrintable(focusName()));

    // The composer: Shift+Enter breaks the line, Enter sends both lines.
    QVERIFY(keyTo(app, "Tab", "输入..."));
    QVERIFY(app.typeInto("composerField", "第一行"));
    app.key("shift+Return");
    QVERIFY(app.typeInto("composerField", "第二行"));
    QCOMPARE(app.property("composerField", "text").toString(), QString("第一行\n第二行"));
    app.key("Return");
    // (Shown as markdown, the two lines read as one paragraph.)
    const auto sentTurn = [&] {
        for (const AccessibleNode &node : m_desktop.tree()) {
            if (node.role == "list item" && node.name.startsWith("老师：第一行"))
                return node.name;
        }
        return QString();
    };
    QVERIFY(AppDriver::waitFor([&] { return !sentTurn().isEmpty(); }));
    const QString sentName = sentTurn();
    QVERIFY(m_desktop.waitFor("list item", "小遥：收到", 20000));
    QVERIFY(AppDriver::waitFor([&] {
        return readFile(app.dataRoot() + "/AIChat/chat1.json").contains("第一行\\n第二行");
    }));

    // The messages: one Tab stop, then the arrow keys from the newest turn upwards.
    QVERIFY(keyTo(app, "shift+Tab", "小遥：收到"));
    checkRing(app, "keyboard-05-focus-bubble");
    app.key("Up");
    QCOMPARE(focusName(), sentName);
    app.key("Up");
    QCOMPARE(focusName(), QString("小遥：老师好"));

    // Ctrl+S saves (the toast is announced), Ctrl+W closes the chat.
    app.key("ctrl+s");
    QVERIFY2(AppDriver::waitFor([&] { return m_desktop.alerts().contains("保存消息记录成功"); }),
        qPrintable(m_desktop.alerts().join(" | ")));
    app.key("ctrl+w");
    QVERIFY(AppDriver::waitFor([&] { return !app.byName("composerField"); }));
    QVERIFY(app.waitName("rightPlaceholder"));
    // The focus goes back to the row that opened the chat.
    QVERIFY2(AppDriver::waitFor([&] { return focusName().startsWith("小遥 (AI)，"); }),
        qPrintable(focusName()));

    // Ctrl+N: the picker; Ctrl+F its search field; the arrow keys and Enter choose.
    app.key("ctrl+n");
    QVERIFY(m_desktop.waitFor("push button", "千夏"));
    AppDriver::settle(400); // the page slides in
    QVERIFY2(focusIs("返回"), qPrintable(focusName()));
    app.key("ctrl+f");
    QCOMPARE(focusName(), QString("学生"));
    QVERIFY(keyTo(app, "Tab", "小遥"));
    checkRing(app, "keyboard-06-focus-picker");
    app.key("Right");
    QCOMPARE(focusName(), QString("千夏"));
    app.key("Return");
    QVERIFY(AppDriver::waitFor([&] {
        const QJsonArray chats = groups().at(0)["chatTiles"].toArray();
        return chats.size() == 2 && chats.at(1)["senderId"].toInt() == 302;
    }));
    // The picker gives the focus back to the chat list it was opened from (the row itself
    // is made anew with the new chat).
    QVERIFY2(AppDriver::waitFor([&] {
        return focusName() == "聊天列表" || focusName().startsWith("小遥 (AI)，");
    }),
        qPrintable(focusName()));

    // Ctrl+, opens the settings; a switch there is turned off with Space.
    app.key("ctrl+comma");
    QVERIFY(m_desktop.waitFor("push button", "软件设置"));
    QVERIFY(keyTo(app, "Tab", "软件设置"));
    app.key("Return");
    QVERIFY(m_desktop.waitFor("check box", "新消息通知"));
    // A page opened in the panel takes the focus on its first control.
    QVERIFY2(focusIs("主题模式"), qPrintable(focusName()));
    QVERIFY(keyTo(app, "Tab", "新消息通知"));
    checkRing(app, "keyboard-07-focus-switch");
    app.key("space");
    QVERIFY(AppDriver::waitFor(
        [&] { return settings()["newMessageNotice"].toObject()["value"] == QJsonValue(false); }));

    // The register form, filled and sent with Enter alone (the server cannot be reached, so
    // the answer is a toast).
    QVERIFY(keyTo(app, "shift+Tab", "未登录", 80));
    app.key("Return");
    QVERIFY(m_desktop.waitFor("page tab", "注册"));
    // So does a page of its own: its back button comes first.
    QVERIFY2(focusIs("返回"), qPrintable(focusName()));
    QVERIFY(keyTo(app, "Tab", "注册"));
    app.key("space");
    QVERIFY(keyTo(app, "Tab", "用户名"));
    QVERIFY(app.typeInto("registerNameInput", "teacher"));
    app.key("Tab");
    QVERIFY(app.typeInto("registerEmailInput", "t@example.org"));
    QVERIFY(keyTo(app, "Tab", "密码"));
    QVERIFY(app.typeInto("registerPasswordInput", "secret1"));
    QVERIFY(keyTo(app, "Tab", "确认密码"));
    QVERIFY(app.typeInto("registerConfirmInput", "secret1"));
    const int alertsBefore = int(m_desktop.alerts().size());
    app.key("Return");
    QVERIFY(AppDriver::waitFor([&] { return m_desktop.alerts().size() > alertsBefore; }, 20000));
    app.key("Escape");
    QVERIFY(AppDriver::waitFor([&] { return m_desktop.find("page tab", "注册").isEmpty(); }));
    // Back where the account page was opened from.
    QVERIFY2(focusIs("未登录"), qPrintable(focusName()));

    // F11: full screen and back.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    app.key("F11");
    QVERIFY(AppDriver::waitFor([&] { return app.windowRect().toRect() == screen; }));
    app.key("F11");
    QVERIFY(AppDriver::waitFor([&] { return app.windowRect().toRect() != screen; }));

    // Back from the settings to the conversations by the rail.
    QVERIFY(keyTo(app, "shift+Tab", "消息", 80));
    app.key("Return");
    QVERIFY(m_desktop.waitFor("push button", "默认分组，2 个聊天"));
}

WRENLET_WINDOW_TEST_MAIN(WindowKeyboardTest)
#include "tst_windowkeyboard.moc"
