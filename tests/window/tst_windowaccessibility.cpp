// The real window as a screen reader sees it, over AT-SPI on a private bus: every control
// that can be used on the pages walked has a name (the main page, a conversation, the
// settings pages, dialogs and the student picker), the names say what the rows and
// bubbles show, toasts are announced; and a drive done only through AT-SPI actions and
// keystrokes: a new group, a new chat, a message, the settings and back; and the portrait
// layout walked the same way.
#include "accessibledesktop.h"
#include "windowfixture.h"
#include "windowtestmain.h"

#include "fakemodelservice.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSize>

using namespace WindowFixture;

class WindowAccessibilityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void everyControlHasAName_data();
    void everyControlHasAName();
    void driveThroughTheScreenReader();
    void portraitLayout();

private:
    /// Starts the application with one chat and its conversation, seen by the desktop.
    bool launch(AppDriver &app, const FakeModelService &service, const FakeImageHost &host,
        const QJsonObject &settings = {});
    /// Walks the tree: no actionable node without a name, and every name in `expected`
    /// is on some node.
    void checkPage(const QString &page, const QStringList &expected = {});
    bool press(const QString &role, const QString &name);
    /// Tab (or `key`) until the node of that name has the focus, as a screen reader's user
    /// reaches a control out of sight; false after `most` presses.
    bool tabTo(AppDriver &app, const QString &name, int most = 40, const QString &key = "Tab");
    /// The names on screen, for a failure message.
    QString names();

    AccessibleDesktop m_desktop;
    QStringList m_summary;
};

namespace {

const QByteArray OneChat
    = R"json([{"groupName":"默认分组","chatTiles":[{"senderId":301,"chatTileUID":"chat1",
"chatTileName":"小遥","tileTitle":"小遥 (AI)","tileSubtitle":"老师好","unreadNum":2,
"storageInfo":{"isAI":true}}]}])json";

QByteArray conversation(const QString &picture)
{
    const auto turn = [](int sender, const QString &content) {
        return QJsonObject { { "senderId", sender }, { "senderSkinIndex", 0 }, { "messageType", 0 },
            { "sendMessageName", "" }, { "messageContentList", QJsonArray { content } },
            { "boxAlign", false }, { "storageInfo", QJsonObject() } };
    };
    return QJsonDocument(
        QJsonArray { turn(301, "老师好"), turn(1, "你好呀"), turn(301, "IMG:://" + picture) })
        .toJson(QJsonDocument::Compact);
}

} // namespace

void WindowAccessibilityTest::initTestCase()
{
    QString error;
    QVERIFY2(m_desktop.start(&error), qPrintable(error));
}

bool WindowAccessibilityTest::launch(AppDriver &app, const FakeModelService &service,
    const FakeImageHost &host, const QJsonObject &settings)
{
    QJsonObject seeded = serviceSettings(service, host);
    for (auto it = settings.begin(); it != settings.end(); ++it)
        seeded[it.key()] = it.value();
    app.seedSettings(seeded);
    const QString picture = app.dataRoot() + "/PictureCache/Messages/sky.png";
    if (!seedCatalogue(app, host)
        || !writeFile(app.dataRoot() + "/ChatTiles/ChatTilesGroups.json", OneChat)
        || !writeFile(app.dataRoot() + "/AIChat/chat1.json", conversation(picture))
        || !writeFile(picture, WindowFixture::picture(Qt::cyan, 40)))
        return false;
    m_desktop.expose(app);
    if (!app.launch()) {
        qWarning("%s", qPrintable(app.output()));
        return false;
    }
    QString error;
    if (!m_desktop.attach(app, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    return mainPageReady(app);
}

void WindowAccessibilityTest::checkPage(const QString &page, const QStringList &expected)
{
    AppDriver::settle(400);
    const QList<AccessibleNode> nodes = m_desktop.tree();
    QVERIFY2(!nodes.isEmpty(), qPrintable(page + ": no accessible tree"));
    const QList<AccessibleNode> unnamed = AccessibleDesktop::unnamed(nodes);
    int actionable = 0;
    for (const AccessibleNode &node : nodes)
        actionable += node.actionable() ? 1 : 0;
    m_summary << QStringLiteral("%1: %2 actionable, %3 without a name")
                     .arg(page)
                     .arg(actionable)
                     .arg(unnamed.size());
    QStringList faults;
    for (const AccessibleNode &node : unnamed)
        faults << node.where();
    QVERIFY2(unnamed.isEmpty(), qPrintable(page + ": unnamed controls:\n" + faults.join('\n')));
    for (const QString &name : expected) {
        bool seen = false;
        for (const AccessibleNode &node : nodes)
            seen = seen || node.spokenName() == name;
        QVERIFY2(seen, qPrintable(page + ": nothing is named " + name));
    }
}

bool WindowAccessibilityTest::tabTo(
    AppDriver &app, const QString &name, int most, const QString &key)
{
    for (int i = 0; i < most; ++i) {
        const auto focus = m_desktop.focused();
        if (focus && focus->name == name)
            return true;
        app.key(key);
    }
    return false;
}

QString WindowAccessibilityTest::names()
{
    QStringList out;
    for (const AccessibleNode &node : m_desktop.tree())
        if (!node.name.isEmpty())
            out << node.role + " '" + node.name + "'";
    return out.join('\n');
}

bool WindowAccessibilityTest::press(const QString &role, const QString &name)
{
    if (!m_desktop.waitFor(role, name))
        return false;
    const bool done = m_desktop.act(role, name);
    AppDriver::settle(500);
    return done;
}

void WindowAccessibilityTest::everyControlHasAName_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("window as it opens") << QSize();
    // Rows and pages that no longer fit are scrolled to, and the window's buttons sit
    // closer together.
    QTest::newRow("smallest window") << QSize(921, 486);
}

void WindowAccessibilityTest::everyControlHasAName()
{
    QFETCH(QSize, size);
    m_summary.clear();
    FakeModelService service;
    FakeImageHost host;
    QVERIFY(service.listen());
    QVERIFY(host.listen());
    AppDriver app;
    QVERIFY(launch(app, service, host));
    if (size.isValid()) {
        QVERIFY(app.resizeWindow(size.width(), size.height()));
        QVERIFY2(AppDriver::waitFor([&] { return app.windowRect().size().toSize() == size; }),
            qPrintable(QString("window %1x%2")
                           .arg(app.windowRect().width())
                           .arg(app.windowRect().height())));
    }

    checkPage("main page",
        { "消息", "设置", "AI聊天", "保存聊天", "添加分组", "最小化", "全屏", "关闭",
            "默认分组，1 个聊天", "编辑/删除" });
    if (QTest::currentTestFailed())
        return;

    // The group opens from the screen reader; its row says what it shows.
    if (m_desktop.find("push button", "小遥 (AI)，老师好，2 条未读").isEmpty())
        QVERIFY(press("push button", "默认分组，1 个聊天"));
    QVERIFY2(m_desktop.waitFor("push button", "小遥 (AI)，老师好，2 条未读"), qPrintable(names()));
    checkPage("main page, group open");
    if (QTest::currentTestFailed())
        return;

    // A conversation: its bubbles by speaker and words, its composer and buttons.
    QVERIFY(press("push button", "小遥 (AI)，老师好，2 条未读"));
    QVERIFY(m_desktop.waitFor("list item", "小遥：老师好"));
    app.snap(QString("accessibility-conversation-%1").arg(size.isValid() ? "small" : "opened"));
    checkPage("conversation",
        { "小遥：老师好", "老师：你好呀", "小遥发送了一张图片", "API 设置", "清除对话", "保存对话",
            "发送", "发送图片", "常用学生", "输入..." });
    if (QTest::currentTestFailed())
        return;

    // A dialog is named by its title and closed by Escape.
    QVERIFY(press("push button", "API 设置"));
    QVERIFY(m_desktop.waitFor("dialog", "AI 会话配置"));
    checkPage("conversation settings dialog", { "模型", "系统提示词", "刷新模型列表" });
    if (QTest::currentTestFailed())
        return;
    app.key("Escape");
    QVERIFY(AppDriver::waitFor([&] { return m_desktop.find("dialog", "AI 会话配置").isEmpty(); }));

    // The new-group dialog.
    QVERIFY(press("push button", "添加分组"));
    QVERIFY(m_desktop.waitFor("dialog", "请输入分组名"));
    checkPage("new group dialog", { "添加" });
    if (QTest::currentTestFailed())
        return;
    app.key("Escape");
    QVERIFY(AppDriver::waitFor([&] { return m_desktop.find("dialog", "请输入分组名").isEmpty(); }));

    // The student picker: each tile is its student.
    QVERIFY(press("push button", "AI聊天"));
    QVERIFY(m_desktop.waitFor("push button", "小遥"));
    app.snap(QString("accessibility-picker-%1").arg(size.isValid() ? "small" : "opened"));
    checkPage("student picker", { "小遥", "千夏", "铃", "学生", "筛选选择", "内置", "自定义" });
    if (QTest::currentTestFailed())
        return;
    app.key("Escape");
    QVERIFY(AppDriver::waitFor([&] { return m_desktop.find("push button", "千夏").isEmpty(); }));

    // The settings pages.
    QVERIFY(press("push button", "设置"));
    checkPage("settings", { "自定义学生/角色", "软件设置", "学生设置", "消息管理" });
    if (QTest::currentTestFailed())
        return;
    const QList<QPair<QString, QStringList>> pages {
        { "软件设置", { "主题模式", "深色模式", "新消息通知" } },
        { "学生设置", { "显示学生姓氏", "学生名字语言", "学生备注" } },
        { "自定义学生/角色", { "添加自定义学生" } },
        { "模型供应商", {} },
        { "消息管理", {} },
        { "关于软件", { "软件教程", "当前版本" } },
        { "感谢名单", {} },
    };
    for (const auto &[entry, names] : pages) {
        // The entries further down are reached as a person reaches them: by Tab, which
        // scrolls the page to them.
        if (m_desktop.find("push button", entry).isEmpty())
            QVERIFY2(tabTo(app, entry), qPrintable(entry));
        QVERIFY2(press("push button", entry), qPrintable(entry));
        checkPage("settings: " + entry, names);
        if (QTest::currentTestFailed())
            return;
    }
    if (m_desktop.find("push button", "未登录").isEmpty())
        QVERIFY(tabTo(app, "未登录", 60, "shift+Tab"));
    QVERIFY(press("push button", "未登录"));
    QVERIFY(m_desktop.waitFor("push button", "登录"));
    checkPage("account", { "用户名", "密码" });
    if (QTest::currentTestFailed())
        return;

    // A toast is an alert, which a screen reader reads as it shows.
    QVERIFY(press("push button", "返回"));
    QVERIFY(press("push button", "消息"));
    QVERIFY(press("push button", "保存聊天"));
    QVERIFY(AppDriver::waitFor([&] { return m_desktop.alerts().contains("保存消息记录成功"); }));

    for (const QString &line : std::as_const(m_summary))
        qInfo("%s", qPrintable(line));
}

void WindowAccessibilityTest::driveThroughTheScreenReader()
{
    FakeModelService service;
    FakeImageHost host;
    QVERIFY(service.listen());
    QVERIFY(host.listen());
    service.setDefaultAnswer(FakeResponse::json(FakeModelService::textAnswer("老师辛苦了")));
    AppDriver app;
    QVERIFY(launch(app, service, host));
    const auto groups = [&] {
        return QJsonDocument::fromJson(readFile(app.dataRoot() + "/ChatTiles/ChatTilesGroups.json"))
            .array();
    };

    // A new group: the tool's press action, the name typed, Enter.
    QVERIFY(press("push button", "添加分组"));
    QVERIFY(m_desktop.waitFor("dialog", "请输入分组名"));
    QVERIFY(app.typeInto("inputField", "晚自习"));
    app.key("Return");
    QVERIFY(AppDriver::waitFor([&] { return groups().size() == 2; }));
    QCOMPARE(groups().at(1)["groupName"].toString(), QString("晚自习"));

    // A new chat in it: open the group, the AI chat tool, the student by name.
    QVERIFY(press("push button", "晚自习，0 个聊天"));
    QVERIFY(press("push button", "AI聊天"));
    QVERIFY(press("push button", "千夏"));
    QVERIFY(AppDriver::waitFor([&] { return groups().at(1)["chatTiles"].toArray().size() == 1; }));
    const QJsonObject tile = groups().at(1)["chatTiles"][0].toObject();
    const QString uid = tile["chatTileUID"].toString();
    QStringList row { tile["tileTitle"].toString() };
    if (!tile["tileSubtitle"].toString().isEmpty())
        row << tile["tileSubtitle"].toString();
    if (tile["unreadNum"].toInteger() != 0)
        row << QString("%1 条未读").arg(tile["unreadNum"].toInteger());
    const QString rowName = row.join("，");
    QVERIFY(rowName.startsWith("千夏"));

    // Open it, focus the composer through AT-SPI, type and send with Enter.
    QVERIFY2(m_desktop.waitFor("push button", rowName), qPrintable(names()));
    QVERIFY(press("push button", rowName));
    QVERIFY(m_desktop.waitFor("text", "输入..."));
    QVERIFY(m_desktop.act("text", "输入...", "SetFocus"));
    QVERIFY(AppDriver::waitFor([&] {
        const auto f = m_desktop.focused();
        return f && f->name == "输入...";
    }));
    QVERIFY(app.typeInto("composerField", "作业写完了"));
    app.key("Return");
    QVERIFY(m_desktop.waitFor("list item", "老师：作业写完了"));
    QVERIFY(m_desktop.waitFor("list item", "千夏：老师辛苦了", 20000));
    const QJsonArray turns
        = QJsonDocument::fromJson(readFile(app.dataRoot() + "/AIChat/" + uid + ".json")).array();
    QVERIFY(turns.size() >= 2);

    // The settings and back.
    QVERIFY(press("push button", "设置"));
    QVERIFY(press("push button", "软件设置"));
    QVERIFY(m_desktop.waitFor("check box", "新消息通知"));
    QVERIFY(press("push button", "消息"));
    QVERIFY(m_desktop.waitFor("push button", "晚自习，1 个聊天"));
    app.snap("accessibility-drive-back");
}

void WindowAccessibilityTest::portraitLayout()
{
    m_summary.clear();
    FakeModelService service;
    FakeImageHost host;
    QVERIFY(service.listen());
    QVERIFY(host.listen());
    AppDriver app;
    QVERIFY(launch(app, service, host,
        { { "applyLandscape", QJsonObject { { "kind", "Bool" }, { "value", false } } } }));

    // The tabs and the add button, which unfolds into the tools.
    checkPage("portrait main page", { "消息", "设置", "添加", "默认分组，1 个聊天" });
    if (QTest::currentTestFailed())
        return;
    QVERIFY(press("push button", "添加"));
    checkPage("portrait tools", { "AI聊天", "添加分组" });
    if (QTest::currentTestFailed())
        return;
    QVERIFY(press("push button", "添加"));

    // The conversation is a page of its own, opened with Enter on its focused row; Escape
    // goes back, to that row.
    const QString row = "小遥 (AI)，老师好，2 条未读";
    if (m_desktop.find("push button", row).isEmpty())
        QVERIFY(press("push button", "默认分组，1 个聊天"));
    QVERIFY(m_desktop.waitFor("push button", row));
    QVERIFY(m_desktop.act("push button", row, "SetFocus"));
    QVERIFY(AppDriver::waitFor([&] {
        const auto f = m_desktop.focused();
        return f && f->name == row;
    }));
    app.key("Return");
    QVERIFY(m_desktop.waitFor("list item", "小遥：老师好"));
    checkPage("portrait conversation", { "返回", "小遥：老师好", "发送", "输入..." });
    if (QTest::currentTestFailed())
        return;
    app.key("Escape");
    QVERIFY(AppDriver::waitFor([&] { return m_desktop.find("text", "输入...").isEmpty(); }));
    QVERIFY(AppDriver::waitFor([&] {
        const auto f = m_desktop.focused();
        return f && f->name.startsWith("小遥 (AI)，");
    }));

    // The settings tab and one of its pages, with its back button.
    QVERIFY(press("push button", "设置"));
    checkPage("portrait settings", { "软件设置", "学生设置" });
    if (QTest::currentTestFailed())
        return;
    QVERIFY(press("push button", "软件设置"));
    QVERIFY(m_desktop.waitFor("check box", "新消息通知"));
    checkPage("portrait: 软件设置", { "返回", "主题模式" });
    if (QTest::currentTestFailed())
        return;
    QVERIFY(press("push button", "返回"));
    QVERIFY(
        AppDriver::waitFor([&] { return m_desktop.find("check box", "新消息通知").isEmpty(); }));
    for (const QString &line : std::as_const(m_summary))
        qInfo("%s", qPrintable(line));
}

WRENLET_WINDOW_TEST_MAIN(WindowAccessibilityTest)
#include "tst_windowaccessibility.moc"
