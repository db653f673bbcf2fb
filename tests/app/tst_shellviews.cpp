#include "support/shellharness.h"

#include "app/pages.h"

#include "base/async.h"
#include "base/log.h"
#include "fakehttpserver.h"

#include <QCborMap>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Refers to the statically linked plugin, so that the linker keeps it and the QML engine finds its
// module.
Q_IMPORT_QML_PLUGIN(WrenletPlugin)

namespace {

/// Loading that waits until the test lets it finish.
LoadingSteps heldLoading(bool *release)
{
    // The other steps stay unset; holding the catalogue alone is enough to keep the app from being
    // loaded.
    LoadingSteps steps;
    // The pointer is copied into the step, so the flag must live as long as loading can still poll
    // it. While it stays false, loading never ends.
    steps.loadCatalogue = [release]() -> QCoro::Task<QString> {
        while (!*release)
            co_await Async::pause(10);
        co_return QString();
    };
    return steps;
}

/// Waits until the main page is on top and its transition has finished.
bool mainPageSettled(ShellHarness &h)
{
    // The page name alone isn't enough: it can already be "main" while the stack still moves the
    // pages, and a click would then aim at a moving item. The stack is looked up on each poll, as
    // it may not exist yet at the first one.
    return ShellHarness::waitFor([&] {
        QQuickItem *stack = h.find("rootStack");
        return h.context().shell().page() == ShellController::MainPage && stack
            && !stack->property("busy").toBool();
    });
}

// Called without co_await: a QCoro task runs at once up to its first suspension and goes on even
// when the returned task is dropped. The flag is set last, so once it is true the answer has been
// written. Both pointers must stay valid until then.
QCoro::Task<> inputInto(Interaction *ui, std::optional<QString> *answer, bool *answered)
{
    // As locals of the coroutine the texts live in its frame and last while the dialog waits.
    const QString title = QStringLiteral("请输入自定义问候语");
    const QString label;
    const QString text = QStringLiteral("老师好");
    const QString button = QStringLiteral("保存");
    *answer = co_await ui->input(title, label, text, button);
    *answered = true;
}

// The yes/no counterpart of inputInto. The separate flag is what tells a "no" from a question
// still open.
QCoro::Task<> askInto(Interaction *ui, bool *answer, bool *answered)
{
    *answer = co_await ui->confirm(QStringLiteral("问题"), QStringLiteral("关闭它"));
    *answered = true;
}

} // namespace

class ShellViewsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The style has to be chosen before the first QML that imports Qt Quick Controls is loaded; a
    // later call has no effect.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void everyPageNameHasItsView();

    void startScreenButtonsAskFirst_data();
    void startScreenButtonsAskFirst();
    void landscapePanelsAndRail();
    void everyScreenTakesTheWindowsSize_data();
    void everyScreenTakesTheWindowsSize();
    void portraitAddButton_data();
    void portraitAddButton();
    void toastShowsText();
    void settingsRootPage_data();
    void settingsRootPage();
    void autoSaveCancelledStaysOff();
    void newMessageNoticeSwitch();
    void qtTextsInTheDesktopLanguage_data();
    void qtTextsInTheDesktopLanguage();
    void backClosesTopDialogFirst();
    void everyBackGoesOneWay_data();
    void everyBackGoesOneWay();
    void inputDialogAndProgress();
    void outsideTextIsPlainOnEveryPage();
};

// The force button is tried with both answers, the other two with yes only. A cancelled question
// leaves the app on the start screen.
void ShellViewsTest::startScreenButtonsAskFirst_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("page");
    QTest::newRow("强制进入, cancelled")
        << "forceButton"
        << "当前所有数据暂未加载成功，是否继续进入？（可能会造成消息和自定义学生等文件的丢失）"
        << false << "start";
    QTest::newRow("强制进入, confirmed")
        << "forceButton"
        << "当前所有数据暂未加载成功，是否继续进入？（可能会造成消息和自定义学生等文件的丢失）"
        << true << "main";
    QTest::newRow("进入设置, confirmed")
        << "settingsButton"
        << "进入设置页面可关闭部分配置导致的报错问题" << true << "softwareSettings";
    QTest::newRow("急救模式, confirmed")
        << "rescueButton"
        << "急救模式下将进入消息备份界面，可进行备份消息" << true << "messageManagement";
}

// Loading is held during the whole dialog, because the questions are only asked while it is
// unfinished and the main page would otherwise replace the start screen.
void ShellViewsTest::startScreenButtonsAskFirst()
{
    QFETCH(QString, button);
    QFETCH(QString, text);
    QFETCH(bool, yes);
    QFETCH(QString, page);
    bool release = false;
    ShellHarness h;
    QVERIFY(h.start(heldLoading(&release)));
    QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("forceButton")); }));
    for (const char *name : { "rescueButton", "settingsButton", "forceButton" })
        QVERIFY2(shown(h.find(name)), name);
    QCOMPARE(h.find("rescueButton")->property("text").toString(), QString("急救模式"));
    QCOMPARE(h.find("settingsButton")->property("text").toString(), QString("进入设置"));
    QCOMPARE(h.find("forceButton")->property("text").toString(), QString("强制进入"));

    h.click(h.find(button));
    // The dialog is a popup and not an item, hence findObject. Its "opened" turns true only after
    // the opening transition, when the buttons are in place to be clicked.
    QVERIFY(ShellHarness::waitFor([&] {
        QObject *d = h.findObject("confirmDialog");
        return d && d->property("opened").toBool();
    }));
    QObject *dialog = h.findObject("confirmDialog");
    QCOMPARE(dialog->property("title").toString(), QString("警告"));
    QCOMPARE(dialog->property("text").toString(), text);
    h.click(h.find(yes ? "confirmYes" : "confirmNo"));
    QVERIFY(ShellHarness::waitFor([&] { return h.context().shell().page() == page; }));
    QCOMPARE(h.context().shell().forcedEntry(), yes);
    // Checked before the release, since finished loading moves on to the main page and the
    // settings page would be gone.
    if (page == "softwareSettings")
        QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("softwareSettingsPage")); }));
    release = true;
    QVERIFY(ShellHarness::waitFor(
        [&] { return h.context().shell().page() == ShellController::MainPage; }));
    // Once replaced, the start screen is gone with its logo, not kept hidden below.
    QVERIFY(mainPageSettled(h));
    // Polled, because the removed page may be destroyed only in a later turn of the event loop.
    QTRY_VERIFY(!h.findObject("startScreen"));
    QVERIFY(!h.findObject("startLogo"));
}

void ShellViewsTest::landscapePanelsAndRail()
{
    ShellHarness h;
    QVERIFY(h.start());
    QVERIFY(mainPageSettled(h));
    for (const char *name :
        { "chatListPage", "rightPlaceholder", "titleBar", "appTitle", "syncBadge", "leftRail",
            "middlePanel", "rightPanel", "railConversations", "railSettings", "toolRow" })
        QVERIFY2(h.find(name), name);
    // The middle panel shows the chat list.
    QCOMPARE(h.find("middleStack")->property("currentItem").value<QQuickItem *>(),
        h.find("chatListPage"));
    QCOMPARE(h.find("rightPlaceholder")->property("text").toString(), QString("请选择学生"));
    QVERIFY(shown(h.find("titleBar")));
    QCOMPARE(h.find("titleBar")->height(), 75.0);
    QCOMPARE(h.find("appTitle")->property("text").toString(), QString("Wrenlet-AI"));
    // The badge exists from the beginning and is only hidden, so its showing at the end comes from
    // the sync set there.
    QVERIFY(!shown(h.find("syncBadge")));
    for (const char *name : { "minimiseButton", "fullScreenButton", "closeButton" })
        QVERIFY2(shown(h.find(name)), name);

    // Widths 1 : 5 : 6.
    const double width = h.find("landscapePage")->width();
    // The shares add up to 12: a page 1200 wide gives 100, 500 and 600. Both sides are rounded, so
    // a layout that places panels on whole pixels passes too.
    QCOMPARE(qRound(h.find("leftRail")->width()), qRound(width / 12));
    QCOMPARE(qRound(h.find("middlePanel")->width()), qRound(width * 5 / 12));
    QCOMPARE(qRound(h.find("rightPanel")->width()), qRound(width / 2));

    // Conversations are selected first, with the tool row.
    QVERIFY(h.find("railConversations")->property("selected").toBool());
    QVERIFY(!h.find("railSettings")->property("selected").toBool());
    QVERIFY(shown(h.find("toolRow")));
    h.click(h.find("railSettings"));
    QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("settingsRootPage")); }));
    // The tool row belongs to the conversations and must leave with them.
    QVERIFY(!shown(h.find("toolRow")));
    QVERIFY(h.find("railSettings")->property("selected").toBool());

    // Pages opened from the settings go into the right panel.
    // The entry is below the fold of the panel: activate it as a tap would.
    QVERIFY(QMetaObject::invokeMethod(h.find("entry_about"), "clicked"));
    QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("aboutPage")); }));
    // The right panel is asked for its current item, because the page being visible wouldn't tell
    // in which panel it was opened.
    QQuickItem *right = h.find("rightPanel");
    QCOMPARE(
        right->property("currentItem").value<QQuickItem *>()->objectName(), QString("aboutPage"));
    QCOMPARE(h.find("aboutVersion")->property("subtitle").toString(), QString("1.3.1"));
    QVERIFY(shown(h.find("greetingNotification")));

    // The sync badge follows the wiki sync.
    h.context().shell().setSync(true, 25);
    QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("syncBadge")); }));
}

void ShellViewsTest::everyScreenTakesTheWindowsSize_data()
{
    // What is shown, in which layout, and the item that must fill the window (or, for a
    // page of the right panel, that panel; a dialog stays centred).
    QTest::addColumn<QString>("screen");
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<QString>("item");
    QTest::newRow("start screen") << "start" << true << "startScreen";
    QTest::newRow("emergency page") << "emergency" << true << "softwareSettingsPage";
    QTest::newRow("landscape main page") << "main" << true << "landscapePage";
    QTest::newRow("portrait main page") << "main" << false << "portraitPage";
    QTest::newRow("page of the right panel") << "about" << true << "aboutPage";
    QTest::newRow("page of its own") << "picker" << true << "studentPickerPage";
    QTest::newRow("dialog") << "dialog" << true << "confirmDialog";
}

void ShellViewsTest::everyScreenTakesTheWindowsSize()
{
    QFETCH(QString, screen);
    QFETCH(bool, landscape);
    QFETCH(QString, item);
    bool release = screen == "main" || screen == "about" || screen == "picker";
    ShellHarness h(
        [&](SettingsStore &s) { QCoro::waitFor(s.setBool("applyLandscape", landscape)); });
    QVERIFY(h.start(heldLoading(&release)));
    if (release)
        QVERIFY(mainPageSettled(h));
    if (screen == "emergency") {
        // Entered before loading ends: it asks first.
        QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("settingsButton")); }));
        h.click(h.find("settingsButton"));
        QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("confirmYes")); }));
        h.click(h.find("confirmYes"));
    } else if (screen == "about") {
        h.context().navigation().open(Page::About);
    } else if (screen == "picker") {
        h.context().navigation().open(Page::StudentPicker);
    }
    bool answered = false;
    bool answer = false;
    if (screen == "dialog")
        askInto(&h.context().ui(), &answer, &answered);
    QVERIFY(ShellHarness::waitFor([&] {
        QQuickItem *stack = h.find("rootStack");
        QObject *shownItem = h.findObject(item);
        return shownItem && shownItem->property("visible").toBool() && stack
            && !stack->property("busy").toBool();
    }));
    ShellHarness::settle(400);
    for (const QSize size : { QSize(1500, 950), QSize(921, 486), QSize(1228, 648) }) {
        h.window()->resize(size);
        QVERIFY(ShellHarness::waitFor([&] { return h.window()->size() == size; }));
        ShellHarness::settle(100);
        QObject *object = h.findObject(item);
        QVERIFY(object);
        const QRectF rect(object->property("x").toReal(), object->property("y").toReal(),
            object->property("width").toReal(), object->property("height").toReal());
        const QString where = QString("%1 at %2,%3 %4x%5 in %6x%7")
                                  .arg(item)
                                  .arg(rect.x())
                                  .arg(rect.y())
                                  .arg(rect.width())
                                  .arg(rect.height())
                                  .arg(size.width())
                                  .arg(size.height());
        if (screen == "dialog") {
            QVERIFY2(qAbs(rect.center().x() - size.width() / 2.0) <= 1
                    && qAbs(rect.center().y() - size.height() / 2.0) <= 1,
                qPrintable(where));
        } else if (screen == "about") {
            QQuickItem *panel = h.find("rightPanel");
            const QRectF inWindow
                = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
            QVERIFY2(rect.size() == panel->size() && qAbs(inWindow.right() - size.width()) < 1
                    && qAbs(inWindow.bottom() - size.height()) < 1,
                qPrintable(where));
        } else {
            QVERIFY2(rect.size() == QSizeF(size), qPrintable(where));
        }
    }
    if (screen == "dialog") {
        QTest::keyClick(h.window(), Qt::Key_Escape);
        QVERIFY(ShellHarness::waitFor([&] { return answered; }));
    }
    release = true;
}

void ShellViewsTest::portraitAddButton_data()
{
    QTest::addColumn<bool>("forced");
    QTest::newRow("normal start shows the add button") << false;
    QTest::newRow("forced entry hides it") << true;
}

void ShellViewsTest::portraitAddButton()
{
    QFETCH(bool, forced);
    // In the normal row the flag is true from the start and loading isn't held at all; in the
    // forced row it stays false until the button has been clicked.
    bool release = !forced;
    // Set through the harness's constructor, so that the portrait layout is there from the start
    // and not switched to later.
    ShellHarness h([](SettingsStore &s) { QCoro::waitFor(s.setBool("applyLandscape", false)); });
    // Answers each request with yes in code, so the forced row needs no clicks in the dialog.
    h.context().ui().setResponder(
        [](const QString &, const QVariantMap &) { return QVariant(true); });
    QVERIFY(h.start(heldLoading(&release)));
    if (forced) {
        QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("forceButton")); }));
        h.click(h.find("forceButton"));
        // Released only after the click, so that the entry is made while loading is unfinished.
        release = true;
    }
    QVERIFY(mainPageSettled(h));
    QVERIFY(shown(h.find("portraitPage")));
    QCOMPARE(h.context().shell().forcedEntry(), forced);
    QVERIFY(shown(h.find("bottomNavigation")));
    QVERIFY(shown(h.find("portraitTitleBar")));
    // The forced mark outlives loading: the main page is reached in both rows, but after a forced
    // entry it comes without the add button.
    QCOMPARE(shown(h.find("speedDial")), !forced);
}

void ShellViewsTest::toastShowsText()
{
    ShellHarness h;
    QVERIFY(h.start());
    h.context().ui().toast("保存消息记录成功");
    QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("toast")); }));
    QCOMPARE(h.find("toastText")->property("text").toString(), QString("保存消息记录成功"));
    QCOMPARE(h.find("toastText")->property("color").value<QColor>(), QColor(Qt::white));
    // 0.54 * 255 = 137.7, so an alpha of 138 is expected.
    QCOMPARE(h.find("toast")->property("color").value<QColor>().alpha(), qRound(0.54 * 255));
    // Centred, at 80 % of the way from the centre to the bottom.
    QQuickItem *box = h.find("toast");
    // Mapped to the scene, so the result doesn't depend on which item the toast is a child of.
    const QPointF centre = box->mapToScene(QPointF(box->width() / 2, box->height() / 2));
    QCOMPARE(qRound(centre.x()), qRound(h.window()->width() / 2.0));
    // The centre lies at 0.5 of the height and 80 % of the remaining half adds 0.4, which makes
    // 0.9: in a window 800 high the toast is centred at 720.
    QCOMPARE(qRound(centre.y()), qRound(h.window()->height() * 0.9));
    // A later toast waits for its turn: the first one stays readable for its time, then
    // the second shows, and after its own time it goes away too.
    h.context().ui().toast("再按一次退出应用");
    QCOMPARE(h.find("toastText")->property("text").toString(), QString("保存消息记录成功"));
    // The toast on screen isn't counted, only the one behind it.
    QCOMPARE(h.context().ui().toastsWaiting(), 1);
    // The first toast has to use up its full time before the text changes, hence the longer limit
    // of 6000 ms.
    QVERIFY(ShellHarness::waitFor(
        [&] { return h.find("toastText")->property("text").toString() == "再按一次退出应用"; },
        6000));
    QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("toast")); }));
    QVERIFY(ShellHarness::waitFor([&] { return !shown(h.find("toast")); }, 6000));
}

// Two rows cover both values of each flag; the layout and the login don't depend on each other in
// the checks.
void ShellViewsTest::settingsRootPage_data()
{
    QTest::addColumn<bool>("expressive");
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("one list, logged out") << false << false;
    QTest::newRow("two cards, logged in") << true << true;
}

void ShellViewsTest::settingsRootPage()
{
    QFETCH(bool, expressive);
    QFETCH(bool, loggedIn);
    ShellHarness h([&](SettingsStore &s) {
        QCoro::waitFor(s.setBool("useM3Expressive", expressive));
        // Written before the start, so the account entry is built for a user who is already logged
        // in.
        if (loggedIn) {
            QCoro::waitFor(s.setString("accountToken", "t"));
            QCoro::waitFor(s.setString("accountUsername", "早濑优香"));
        }
    });
    QVERIFY(h.start());
    QVERIFY(mainPageSettled(h));
    h.click(h.find("railSettings"));
    QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("settingsRootPage")); }));
    // Exactly one of the layouts may show: two cards, or one list with a divider.
    QCOMPARE(shown(h.find("entryCard1")), expressive);
    QCOMPARE(shown(h.find("entryCard2")), expressive);
    QCOMPARE(shown(h.find("entryList")), !expressive);
    QCOMPARE(shown(h.find("entryDivider")), !expressive);
    // In the list layout both groups share one parent, so first and second are then the same item.
    QQuickItem *first = h.find(expressive ? "entryCard1" : "entryList");
    QQuickItem *second = h.find(expressive ? "entryCard2" : "entryList");
    const QStringList firstGroup { "customStudents", "studentSettings", "softwareSettings",
        "messages", "providers" };
    const QStringList secondGroup { "website", "tutorial", "about", "credits" };
    // Searches one group breadth first through its child items. A lookup in the whole window would
    // find the entry as well, but not tell which card holds it. An entry that is present but
    // hidden counts as missing.
    const auto inside = [](QQuickItem *group, const QString &name) {
        QList<QQuickItem *> todo { group };
        while (!todo.isEmpty()) {
            QQuickItem *item = todo.takeFirst();
            if (item->objectName() == name)
                return shown(item);
            todo << item->childItems();
        }
        return false;
    };
    for (const QString &key : firstGroup)
        QVERIFY2(inside(first, "entry_" + key), qPrintable(key));
    for (const QString &key : secondGroup)
        QVERIFY2(inside(second, "entry_" + key), qPrintable(key));
    QCOMPARE(
        h.find("entry_providers")->property("subtitle").toString(), QString("已启用 1 家供应商"));
    // The name takes the place of the title only when logged in; the line below it changes along
    // with it.
    QCOMPARE(h.find("accountTitle")->property("text").toString(),
        loggedIn ? QString("早濑优香") : QString("未登录"));
    QCOMPARE(h.find("accountSubtitle")->property("text").toString(),
        loggedIn ? QString("已登录") : QString("点击注册 / 登录"));
    QCOMPARE(h.find("heightSlider")->property("value").toDouble(), 648.0);
    QCOMPARE(h.find("widthSlider")->property("value").toDouble(), 1228.0);
}

void ShellViewsTest::autoSaveCancelledStaysOff()
{
    ShellHarness h;
    QVERIFY(h.start());
    QVERIFY(mainPageSettled(h));
    h.context().navigation().open(Page::SoftwareSettings);
    QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("autoSaveSwitch")); }));
    ShellHarness::settle(400);
    QQuickItem *toggle = h.find("autoSaveSwitch");
    QVERIFY(!toggle->property("checked").toBool());
    h.click(toggle);
    QVERIFY(ShellHarness::waitFor([&] {
        QObject *d = h.findObject("confirmDialog");
        return d && d->property("opened").toBool();
    }));
    QCOMPARE(h.findObject("confirmDialog")->property("title").toString(), QString("警告！"));
    h.click(h.find("confirmNo"));
    QVERIFY(ShellHarness::waitFor([&] { return !h.findObject("confirmDialog"); }));
    ShellHarness::settle(50);
    QVERIFY(!toggle->property("checked").toBool());
    QVERIFY(!h.context().settings().autoSaveMessage());
}

void ShellViewsTest::newMessageNoticeSwitch()
{
    ShellHarness h;
    QVERIFY(h.start());
    QVERIFY(mainPageSettled(h));
    h.context().navigation().open(Page::SoftwareSettings);
    QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("newMessageNoticeSwitch")); }));
    ShellHarness::settle(400);
    QQuickItem *toggle = h.find("newMessageNoticeSwitch");
    // On until switched off, with nothing of it in the settings file.
    QVERIFY(toggle->property("checked").toBool());
    QVERIFY(!h.context().store().contains("newMessageNotice"));
    h.click(toggle);
    QVERIFY(ShellHarness::waitFor([&] { return !toggle->property("checked").toBool(); }));
    QVERIFY(!h.context().settings().newMessageNotice());
    QCOMPARE(h.context().store().getBool("newMessageNotice"), std::optional<bool>(false));
    // The row's title switches it too.
    h.click(withText(h.find("newMessageNoticeRow"), "新消息通知"));
    QVERIFY(ShellHarness::waitFor([&] { return toggle->property("checked").toBool(); }));
    QCOMPARE(h.context().store().getBool("newMessageNotice"), std::optional<bool>(true));
}

void ShellViewsTest::qtTextsInTheDesktopLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("open");
    QTest::newRow("Chinese desktop: Chinese buttons") << "zh_CN"
                                                      << "取消"
                                                      << "打开";
    QTest::newRow("Taiwanese desktop: its own catalogue") << "zh_TW"
                                                          << "取消"
                                                          << "開啟";
    QTest::newRow("C locale: Qt's English") << "C"
                                            << "Cancel"
                                            << "Open";
}

// Qt's own texts (the buttons of its file choosers and dialogs) come from the catalogue of
// the desktop's language, which the views' engine installs (qt6-translations-l10n).
void ShellViewsTest::qtTextsInTheDesktopLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, cancel);
    QFETCH(QString, open);
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    ShellHarness h;
    QVERIFY(h.start());
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), cancel);
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Open"), open);
}

void ShellViewsTest::backClosesTopDialogFirst()
{
    ShellHarness h;
    QVERIFY(h.start());
    QVERIFY(mainPageSettled(h));
    h.context().navigation().open(Page::About);
    h.context().navigation().openOnTop(Page::Credits);
    QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("creditsPage")); }));
    ShellHarness::settle(400);
    bool answered = false;
    bool answer = true;
    askInto(&h.context().ui(), &answer, &answered);
    QVERIFY(ShellHarness::waitFor([&] {
        QObject *d = h.findObject("confirmDialog");
        return d && d->property("opened").toBool();
    }));
    QTest::keyClick(h.window(), Qt::Key_Escape);
    QVERIFY(ShellHarness::waitFor([&] { return answered; }));
    QVERIFY(!answer);
    QVERIFY(shown(h.find("creditsPage")));
    // Then the top-most page.
    QTest::keyClick(h.window(), Qt::Key_Escape);
    QVERIFY(ShellHarness::waitFor([&] { return !h.find("creditsPage"); }));
    QVERIFY(shown(h.find("aboutPage")));
}

void ShellViewsTest::everyBackGoesOneWay_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Escape") << "escape";
    QTest::newRow("Alt+Left") << "alt-left";
    QTest::newRow("the page's back button") << "button";
}

void ShellViewsTest::everyBackGoesOneWay()
{
    QFETCH(QString, how);
    const auto back = [&](ShellHarness &h, const QString &page) {
        if (how == "escape")
            QTest::keyClick(h.window(), Qt::Key_Escape);
        else if (how == "alt-left")
            QTest::keyClick(h.window(), Qt::Key_Left, Qt::AltModifier);
        else
            h.click(findIn(h.find(page), "pageBack"));
    };
    {
        ShellHarness h;
        QVERIFY(h.start());
        QVERIFY(mainPageSettled(h));
        // A page on top of another in the right panel goes back to it.
        h.context().navigation().open(Page::About);
        h.context().navigation().openOnTop(Page::Credits);
        QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("creditsPage")); }));
        ShellHarness::settle(400);
        back(h, "creditsPage");
        QVERIFY(ShellHarness::waitFor([&] { return !h.find("creditsPage"); }));
        QVERIFY(shown(h.find("aboutPage")));
        QCOMPARE(h.find("rightPanel")->property("depth").toInt(), 1);
        // A page of its own goes before the panel's pages.
        h.context().navigation().open(Page::Account);
        QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("accountPage")); }));
        ShellHarness::settle(400);
        back(h, "accountPage");
        QVERIFY(ShellHarness::waitFor([&] { return !h.find("accountPage"); }));
        QVERIFY(shown(h.find("aboutPage")));
        QCOMPARE(h.find("rootStack")->property("depth").toInt(), 1);
    }
    ShellHarness h([](SettingsStore &s) { QCoro::waitFor(s.setBool("applyLandscape", false)); });
    QVERIFY(h.start());
    QVERIFY(mainPageSettled(h));
    h.context().navigation().open(Page::About);
    QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("aboutPage")); }));
    ShellHarness::settle(400);
    back(h, "aboutPage");
    QVERIFY(ShellHarness::waitFor([&] { return !h.find("aboutPage"); }));
    if (how == "button")
        return; // the main page has no back button
    // On the portrait main page back reaches the press-twice rule.
    QSignalSpy toasts(&h.context().ui(), &Interaction::toastRequested);
    back(h, "portraitPage");
    QTRY_COMPARE(toasts.count(), 1);
    QCOMPARE(toasts.first().first().toString(), QString("再按一次退出应用"));
}

void ShellViewsTest::inputDialogAndProgress()
{
    ShellHarness h;
    QVERIFY(h.start());
    QVERIFY(mainPageSettled(h));
    // An optional, so that a dialog left without an answer differs from an empty text that was
    // confirmed.
    std::optional<QString> answer;
    bool answered = false;
    inputInto(&h.context().ui(), &answer, &answered);
    QVERIFY(ShellHarness::waitFor([&] {
        QObject *d = h.findObject("inputDialog");
        return d && d->property("opened").toBool();
    }));
    QCOMPARE(
        h.findObject("inputDialog")->property("title").toString(), QString("请输入自定义问候语"));
    QQuickItem *field = h.find("inputField");
    QCOMPARE(field->property("text").toString(), QString("老师好"));
    QCOMPARE(h.find("inputButton")->property("text").toString(), QString("保存"));
    // Emptied through the property, with no key events, before the button confirms it.
    field->setProperty("text", QString());
    h.click(h.find("inputButton"));
    QVERIFY(ShellHarness::waitFor([&] { return answered; }));
    QVERIFY(answer.has_value()); // an empty text is an answer too
    QCOMPARE(*answer, QString());

    // The progress dialog shows title, message and percentage, and back does not close it.
    h.context().ui().showProgress("正在导出", "请稍候", 0.42);
    QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("progressPercent")); }));
    QCOMPARE(h.find("progressTitle")->property("text").toString(), QString("正在导出"));
    QCOMPARE(h.find("progressPercent")->property("text").toString(), QString("42%"));
    // Made on first use, it still has the window's width to size itself by.
    QCOMPARE(h.findObject("progressDialog")->property("width").toReal(), 380.0);
    QTest::keyClick(h.window(), Qt::Key_Escape);
    // Gives a wrongly accepted key press time to close the dialog before it is looked for.
    ShellHarness::settle(100);
    QVERIFY(shown(h.find("progressPercent")));
    // The caller that showed the progress has to end it, since the user can't.
    h.context().ui().hideProgress();
    QVERIFY(ShellHarness::waitFor([&] { return !shown(h.find("progressPercent")); }));
}

void ShellViewsTest::everyPageNameHasItsView()
{
    // Pages are opened by name; a renamed or moved view shows here, not at run time.
    QVERIFY(Pages::all().size() >= 19);
    for (const Page page : Pages::all())
        QVERIFY2(
            QFile::exists(Pages::source(page).toString().mid(3)), qPrintable(Pages::name(page)));
    // A value that is no page (what QML passes for a misspelt name) is a programming error.
    QStringList faults;
    const Log::FaultHandler previous
        = Log::setFaultHandler([&faults](const QString &text) { faults << text; });
    QCOMPARE(Pages::source(Page(0)), QUrl());
    Log::setFaultHandler(previous);
    QCOMPARE(faults, QStringList("没有这个页面: 0"));
}

namespace {
/// Every text item at or below `item`, popups included (they live in the window's overlay).
void textItems(QQuickItem *item, QList<QQuickItem *> &out)
{
    // A null item ends the walk, so callers needn't check.
    if (!item)
        return;
    // Asked by class name because the class is private to Qt Quick. Types derived from it, such as
    // the label of the controls, match too.
    if (item->inherits("QQuickText"))
        out.append(item);
    // Follows the visual children, in which a popup's content appears under the overlay.
    for (QQuickItem *child : item->childItems())
        textItems(child, out);
}
} // namespace

void ShellViewsTest::outsideTextIsPlainOnEveryPage()
{
    // Names and nicknames come from the wiki and the user; rich text would fetch the
    // picture of an <img> element from wherever it points.
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const FakeRequest &) { return FakeResponse::bytes("", "image/png"); });
    const QString hostile = "<img src=\"" + server.baseUrl() + "/probe.png\"><b>粗</b>";
    ShellHarness h;
    QVERIFY(h.start());
    QVERIFY(mainPageSettled(h));
    AppContext &c = h.context();
    const EStudent student = EStudent::custom(123456, "", hostile, "");
    c.catalogue().insertCustomStudent(student);
    QCborMap perSkin;
    perSkin.insert(QStringLiteral("0"), hostile);
    QCborMap nicknames;
    nicknames.insert(QStringLiteral("123456"), perSkin);
    c.catalogue().setNicknames(nicknames);
    QVERIFY(c.chatList().addGroup(hostile));
    c.chatList().selectGroup(0);
    QVERIFY(!QCoro::waitFor(c.chatList().addAiChat(student)).isEmpty());
    c.ui().toast(hostile);

    int seen = 0;
    const auto check = [&](const QString &where) {
        ShellHarness::settle(300);
        QList<QQuickItem *> texts;
        textItems(h.window()->contentItem(), texts);
        for (QQuickItem *text : std::as_const(texts)) {
            if (!text->property("text").toString().contains("<img"))
                continue;
            ++seen;
            QVERIFY2(text->property("textFormat").toInt() == 0, // Text.PlainText
                qPrintable(where + ": " + text->objectName() + " "
                    + text->parentItem()->metaObject()->className()));
        }
    };
    check("main page");
    for (const Page page : { Page::CustomStudents, Page::Nicknames, Page::StudentPicker,
             Page::DataManagement, Page::StudentSettings }) {
        c.navigation().open(page);
        check(Pages::name(page));
    }
    QVERIFY2(seen >= 6, qPrintable(QString::number(seen)));
    QCOMPARE(server.requests().size(), 0);
}

// Windows need a GUI application, so the full main is used here.
QTEST_MAIN(ShellViewsTest)
#include "tst_shellviews.moc"
