#include "support/shellharness.h"

#include "base/async.h"
#include "datatools/datatools.h"
#include "support/testhome.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickStyle>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(WrenletPlugin)

namespace {

bool mainPageSettled(ShellHarness &h)
{
    return ShellHarness::waitFor([&] {
        QQuickItem *stack = h.find("rootStack");
        return h.context().shell().page() == ShellController::MainPage && stack
            && !stack->property("busy").toBool();
    });
}

QQuickItem *below(QQuickItem *root, const QString &name)
{
    const auto found = allNamed(root, name);
    return found.isEmpty() ? nullptr : found.first();
}

bool inside(QQuickItem *item, const QString &ancestorName)
{
    for (QQuickItem *p = item; p; p = p->parentItem()) {
        if (p->objectName() == ancestorName)
            return true;
    }
    return false;
}

QString text(QQuickItem *item, const char *property = "text")
{
    return item ? item->property(property).toString() : QString();
}

} // namespace

class DataToolsViewTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void openedFromTheSettingsRootPage_data();
    void openedFromTheSettingsRootPage();
    void openedFromTheRescueButton();
};

void DataToolsViewTest::openedFromTheSettingsRootPage_data()
{
    QTest::addColumn<bool>("landscape");
    QTest::newRow("landscape: in the right panel") << true;
    QTest::newRow("portrait: as a page of its own") << false;
}

void DataToolsViewTest::openedFromTheSettingsRootPage()
{
    QFETCH(bool, landscape);
    TestHome home;
    const DataPaths paths = home.dataPaths();
    const QByteArray turns
        = R"([{"senderId":150,"messageContentList":["a"]},{"senderId":150,"messageContentList":["b"]},{"senderId":1,"messageContentList":["c"]}])";
    TestHome::writeFile(paths.legacyConversationFile("a1"), turns);
    TestHome::writeFile(paths.chatListFile(),
        R"([{"groupName":"甲","chatTiles":[)"
        R"j({"senderId":100001,"chatTileUID":"a1","chatTileName":"自定","tileTitle":"自定 (AI)","tileSubtitle":"","unreadNum":0,"storageInfo":{}},)j"
        R"({"senderId":100001,"chatTileUID":"a2","chatTileName":"自定","tileTitle":"第二个","tileSubtitle":"","unreadNum":0,"storageInfo":{}}]},)"
        R"({"groupName":"空","chatTiles":[]}])");
    ShellHarness h(
        [&](SettingsStore &s) {
            if (!landscape)
                QCoro::waitFor(s.setBool("applyLandscape", false));
        },
        home.path());
    h.context().catalogue().insertCustomStudent(
        EStudent::custom(100001, QString(), "自定", QString()));
    QVERIFY(h.context().chatList().loadChatList());
    QVERIFY(h.start());
    QVERIFY(mainPageSettled(h));

    h.click(h.find(landscape ? "railSettings" : "nav_1"));
    QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("entry_messages")); }));
    ShellHarness::settle(300);
    h.click(h.find("entry_messages"));
    QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("dataManagementPage")); }));
    QQuickItem *page = h.find("dataManagementPage");
    QCOMPARE(inside(page, "rightPanel"), landscape);
    QCOMPARE(shown(below(page, "pageBack")), !landscape);
    ShellHarness::settle(400);

    QVERIFY(ShellHarness::waitFor([&] { return text(h.find("chatCountFigure"), "value") == "2"; }));
    QCOMPARE(text(h.find("messageCountFigure"), "value"), "3");
    QCOMPARE(text(h.find("dataSizeFigure"), "value"), DataTools::sizeText(turns.size()));
    QVERIFY(shown(h.find("statisticsCard")));
    QCOMPARE(text(h.find("chatListToggle"), "subtitle"), "共 2 个聊天");
    QVERIFY(!shown(h.find("chatList")));
    for (const char *name : { "exportData", "importData", "clearAllMessages", "resetSettings" })
        QVERIFY2(shown(h.find(name)), name);
    QCOMPARE(text(h.find("importData"), "subtitle"), "完全替换现有数据");
    QCOMPARE(text(h.find("clearAllMessages"), "subtitle"), "删除所有聊天记录和图片缓存");
    QCOMPARE(text(h.find("dangerTitle")), "危险操作");

    h.click(h.find("chatListToggle"));
    QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("chatList")); }));
    ShellHarness::settle(200);
    QVERIFY(!shown(h.find("noChats")));
    const auto headers = allNamed(page, "groupHeader");
    QCOMPARE(headers.size(), 1); // the empty group has no header
    QCOMPARE(text(headers.first()), "甲");
    auto rows = allNamed(page, "chatRow");
    QCOMPARE(rows.size(), 2);
    QCOMPARE(text(rows.at(0), "badge"), "自");
    QCOMPARE(text(rows.at(0), "messageCountText"), "消息数: 3");
    QCOMPARE(text(rows.at(1), "text"), "第二个");

    // The red delete icon asks, then removes the chat and its older-layout file.
    h.click(below(rows.at(0), "deleteChat"));
    QVERIFY(ShellHarness::waitFor([&] {
        QObject *d = h.findObject("confirmDialog");
        return d && d->property("opened").toBool();
    }));
    QCOMPARE(h.findObject("confirmDialog")->property("title").toString(), "删除聊天");
    h.click(h.find("confirmYes"));
    QVERIFY(ShellHarness::waitFor([&] { return text(h.find("toastText")) == "已删除"; }));
    QVERIFY(ShellHarness::waitFor([&] { return text(h.find("chatCountFigure"), "value") == "1"; }));
    QCOMPARE(text(h.find("messageCountFigure"), "value"), "0");
    QVERIFY(!QFileInfo::exists(paths.legacyConversationFile("a1")));
    rows = allNamed(page, "chatRow");
    QCOMPARE(rows.size(), 1);
    QCOMPARE(text(rows.at(0), "chatId"), "a2");
}

void DataToolsViewTest::openedFromTheRescueButton()
{
    TestHome home;
    bool release = false;
    LoadingSteps held;
    held.loadCatalogue = [&release]() -> QCoro::Task<QString> {
        while (!release)
            co_await Async::pause(10);
        co_return QString();
    };
    ShellHarness h({}, home.path());
    QVERIFY(h.start(held));
    QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("rescueButton")); }));
    h.click(h.find("rescueButton"));
    QVERIFY(ShellHarness::waitFor([&] {
        QObject *d = h.findObject("confirmDialog");
        return d && d->property("opened").toBool();
    }));
    h.click(h.find("confirmYes"));
    QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("dataManagementPage")); }));
    QQuickItem *page = h.find("dataManagementPage");
    QVERIFY(!shown(below(page, "pageBack"))); // it replaced the start screen
    ShellHarness::settle(400);

    // Nothing is loaded yet: no chats.
    h.click(h.find("chatListToggle"));
    QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("noChats")); }));
    QCOMPARE(text(h.find("noChats")), "暂无聊天记录");
    QCOMPARE(text(h.find("chatCountFigure"), "value"), "0");

    // Backing up works from here: the export lands in the chosen folder.
    const QString chosen = home.path() + "/backup";
    QDir().mkpath(chosen);
    h.context().ui().setResponder([&](const QString &kind, const QVariantMap &) -> QVariant {
        return kind == "pickFolder" ? QVariant(chosen) : QVariant();
    });
    h.click(h.find("exportData"));
    QVERIFY(ShellHarness::waitFor([&] { return text(h.find("toastText")) == "导出完成"; }));
    QVERIFY(QFileInfo::exists(chosen + "/Wrenlet/Users/Settings.json"));
    QVERIFY(QFileInfo::exists(chosen + "/Wrenlet/ChatTiles/ChatTilesGroups.json"));

    release = true;
    QVERIFY(mainPageSettled(h));
}

QTEST_MAIN(DataToolsViewTest)
#include "tst_datatoolsview.moc"
