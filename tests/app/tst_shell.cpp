#include "app/appcontext.h"
#include "base/async.h"
#include "app/loadingsteps.h"
#include "support/logcapture.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <stdexcept>

namespace {


/// A loaded context around a temporary home; settings may be seeded first.
struct Fixture {
    TestHome home;
    std::unique_ptr<AppContext> context;
    QStringList asked; ///< titles of the questions the flows asked
    QVariant answer = true; ///< what every question is answered

    explicit Fixture(const std::function<void(SettingsStore &)> &seed = {})
    {
        QDir().mkpath(home.dataPaths().root());
        {
            SettingsStore store(home.settingsFile());
            store.load();
            TestHome::seedOfflineServices(store);
            if (seed)
                seed(store);
            store.flushNow();
        }
        context = std::make_unique<AppContext>(home.dataPaths(), home.settingsFile());
        QCoro::waitFor(context->loadSettings());
        context->ui().setResponder([this](const QString &kind, const QVariantMap &params) {
            asked << kind + QLatin1Char(':') + params.value(QStringLiteral("title")).toString()
                    + QLatin1Char('|') + params.value(QStringLiteral("text")).toString();
            return answer;
        });
    }
    ~Fixture() { context->shutdown(); }

    AppSettings &settings() { return context->settings(); }
    QStringList stored(const QString &key)
    {
        SettingsStore store(home.settingsFile());
        store.load();
        return store.getStringList(key).value_or(QStringList());
    }
    QVariant storedValue(const QString &key)
    {
        context->store().flushNow();
        SettingsStore store(home.settingsFile());
        store.load();
        if (auto d = store.getDouble(key))
            return *d;
        if (auto i = store.getInt(key))
            return *i;
        if (auto b = store.getBool(key))
            return *b;
        if (auto s = store.getString(key))
            return *s;
        return {};
    }
    /// Makes the settings file unwritable: a file takes the folder's place.
    void breakSettingsFolder()
    {
        context->store().flushNow();
        const QString folder = QFileInfo(home.settingsFile()).absolutePath();
        QDir(folder).removeRecursively();
        TestHome::writeFile(folder, "x");
    }
};

LoadingSteps::Step recording(
    QStringList *order, const QString &name, QString error = {}, bool throws = false)
{
    return [order, name, error, throws]() -> QCoro::Task<QString> {
        co_await Async::pause(1);
        order->append(name);
        if (throws)
            throw std::runtime_error(error.toStdString());
        co_return error;
    };
}

} // namespace

class ShellTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void loadingRunsInOrderAndGuardsEachFile_data();
    void loadingRunsInOrderAndGuardsEachFile();
    void damagedChatListIsReportedAndMainPageOpens();
    void emergencyEntries_data();
    void emergencyEntries();
    void loadingReplacesEmergencyPageByMainPage();
    void backTwice_data();
    void backTwice();
    void closeSavesFirst();

    void themeChoice_data();
    void themeChoice();
    void themeDetails();
    void expressiveAdjustmentLogsAndShapes();
    void productThemeResetsDarkMode();
    void failedThemeStoreKeepsEverything();
    void storedColourRounding_data();
    void storedColourRounding();
    void customColourAppliesAndStores();

    void windowSliders();
    void syncBadgeFollowsWikiSync();

    void autoSaveAsks_data();
    void autoSaveAsks();
    void chatStyleEditing();
    void emojiSizeText_data();
    void emojiSizeText();
    void fontFlow();
    void linksReportFailure();
    void providerCount_data();
    void providerCount();
};

void ShellTest::loadingRunsInOrderAndGuardsEachFile_data()
{
    QTest::addColumn<int>("failing"); // index of the failing user file, -1 none
    QTest::addColumn<bool>("throws");
    QTest::newRow("all files load") << -1 << false;
    QTest::newRow("chat list fails with an error text") << 0 << false;
    QTest::newRow("nicknames throw") << 2 << true;
    QTest::newRow("last file fails") << 3 << false;
}

void ShellTest::loadingRunsInOrderAndGuardsEachFile()
{
    QFETCH(int, failing);
    QFETCH(bool, throws);
    Fixture f;
    LogCapture log;
    QSignalSpy toasts(&f.context->ui(), &Interaction::toastRequested);
    QStringList order;
    const QStringList names { "本地聊天记录", "自定义学生", "学生备注", "常用学生" };
    LoadingSteps steps;
    steps.loadCatalogue = recording(&order, "catalogue");
    steps.loadSchoolList = recording(&order, "schools");
    steps.startAppDataFeed = [&order] { order << "feed"; };
    steps.buildStickerStudent = recording(&order, "stickers", "no gallery");
    for (int i = 0; i < names.size(); ++i)
        steps.userFiles.append(
            { names[i], recording(&order, names[i], i == failing ? "坏了" : QString(), throws) });
    ShellController &shell = f.context->shell();
    steps.startWikiSync = [&order, &shell] { order << QStringLiteral("wiki:") + shell.page(); };
    steps.startAutomaticBackup = [&order] { order << "backup"; };
    shell.setLoadingSteps(steps);
    connect(&shell, &ShellController::loadedChanged, [&] { order << "loaded"; });
    connect(&shell, &ShellController::pageChanged, [&] { order << "page:" + shell.page(); });

    QCoro::waitFor(shell.runLoading());

    QCOMPARE(order,
        QStringList({ "catalogue", "schools", "feed", "stickers", "本地聊天记录", "自定义学生",
            "学生备注", "常用学生", "loaded", "page:main", "wiki:main", "backup" }));
    QVERIFY(shell.loaded());
    QVERIFY(log.contains("加载特殊学生失败: no gallery"));
    if (failing < 0) {
        QCOMPARE(toasts.count(), 0);
        QVERIFY(!log.hasPrefix("加载本地聊天记录失败"));
    } else {
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts.first().first().toString(), "加载" + names[failing] + "失败：坏了");
        QVERIFY(log.contains("加载" + names[failing] + "失败: 坏了"));
    }
}

void ShellTest::damagedChatListIsReportedAndMainPageOpens()
{
    Fixture f;
    QVERIFY(TestHome::writeFile(f.context->paths().chatListFile(), "[{\"groupName\": "));
    QSignalSpy toasts(&f.context->ui(), &Interaction::toastRequested);
    f.context->shell().setLoadingSteps(defaultLoadingSteps(*f.context));
    QCoro::waitFor(f.context->shell().runLoading());
    // Only the damaged file is reported as a load failure (the background network steps
    // may add toasts of their own).
    QStringList loadToasts;
    for (const QList<QVariant> &toast : std::as_const(toasts))
        if (toast.first().toString().startsWith("加载"))
            loadToasts << toast.first().toString();
    QCOMPARE(loadToasts.size(), 1);
    QVERIFY2(loadToasts.first().startsWith("加载本地聊天记录失败："), qPrintable(loadToasts.first()));
    QCOMPARE(f.context->shell().page(), ShellController::MainPage);
    // The anonymous student is always there after loading.
    QVERIFY(f.context->catalogue().mainCatalogue().contains(99));
}

void ShellTest::emergencyEntries_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("question"); // "" when nothing is asked
    QTest::addColumn<bool>("forced");
    QTest::addColumn<QString>("page");
    const QString forceText
        = "当前所有数据暂未加载成功，是否继续进入？（可能会造成消息和自定义学生等文件的丢失）";
    const QString settingsText = "进入设置页面可关闭部分配置导致的报错问题";
    const QString rescueText = "急救模式下将进入消息备份界面，可进行备份消息";
    QTest::newRow("强制进入 early, confirmed")
        << "force" << false << true << forceText << true << "main";
    QTest::newRow("强制进入 early, cancelled")
        << "force" << false << false << forceText << false << "start";
    QTest::newRow("强制进入 after loading asks nothing")
        << "force" << true << true << "" << false << "main";
    QTest::newRow("进入设置 early, confirmed")
        << "settings" << false << true << settingsText << true << "softwareSettings";
    QTest::newRow("进入设置 early, cancelled")
        << "settings" << false << false << settingsText << false << "start";
    QTest::newRow("进入设置 after loading")
        << "settings" << true << true << "" << false << "softwareSettings";
    QTest::newRow("急救模式 early, confirmed")
        << "rescue" << false << true << rescueText << true << "messageManagement";
    QTest::newRow("急救模式 after loading")
        << "rescue" << true << false << "" << false << "messageManagement";
}

void ShellTest::emergencyEntries()
{
    QFETCH(QString, button);
    QFETCH(bool, loaded);
    QFETCH(bool, yes);
    QFETCH(QString, question);
    QFETCH(bool, forced);
    QFETCH(QString, page);
    Fixture f;
    f.answer = yes;
    ShellController &shell = f.context->shell();
    if (loaded) {
        // Loading done, but still on the start screen (inside the 300 ms).
        LoadingSteps none;
        shell.setLoadingSteps(none);
        shell.startLoading();
        QTRY_VERIFY(shell.loaded());
        QCOMPARE(shell.page(), ShellController::StartPage);
    }
    if (button == "force")
        QCoro::waitFor(shell.runForceEnter());
    else if (button == "settings")
        QCoro::waitFor(shell.runEnterSettings());
    else
        QCoro::waitFor(shell.runEnterRescue());
    QCOMPARE(f.asked, question.isEmpty() ? QStringList() : QStringList("confirm:警告|" + question));
    QCOMPARE(shell.forcedEntry(), forced);
    QCOMPARE(shell.page(), page);
}

void ShellTest::loadingReplacesEmergencyPageByMainPage()
{
    Fixture f;
    ShellController &shell = f.context->shell();
    bool release = false;
    LoadingSteps steps;
    steps.loadCatalogue = [&release]() -> QCoro::Task<QString> {
        while (!release)
            co_await Async::pause(5);
        co_return QString();
    };
    shell.setLoadingSteps(steps);
    shell.startLoading();
    QCoro::waitFor(shell.runEnterRescue());
    QCOMPARE(shell.page(), ShellController::MessageManagementPage);
    QVERIFY(shell.forcedEntry());
    release = true;
    QTRY_COMPARE(shell.page(), ShellController::MainPage);
}

void ShellTest::backTwice_data()
{
    QTest::addColumn<QList<qint64>>("presses"); // clock values in ms
    QTest::addColumn<int>("toasts");
    QTest::addColumn<int>("closeAt"); // index of the press that closes, -1 none
    QTest::newRow("one press only warns") << QList<qint64> { 0 } << 1 << -1;
    QTest::newRow("second press within a second closes") << QList<qint64> { 0, 600 } << 1 << 1;
    QTest::newRow("just inside the window") << QList<qint64> { 100, 1099 } << 1 << 1;
    QTest::newRow("exactly one second later warns again") << QList<qint64> { 0, 1000 } << 2 << -1;
    QTest::newRow("1.5 s apart warns twice") << QList<qint64> { 0, 1500 } << 2 << -1;
    QTest::newRow("late press re-arms") << QList<qint64> { 0, 1500, 2000 } << 2 << 2;
}

void ShellTest::backTwice()
{
    QFETCH(QList<qint64>, presses);
    QFETCH(int, toasts);
    QFETCH(int, closeAt);
    Fixture f;
    qint64 now = 0;
    ShellController &shell = f.context->shell();
    shell.setClock([&now] { return now; });
    QSignalSpy toastSpy(&f.context->ui(), &Interaction::toastRequested);
    QSignalSpy closeSpy(&shell, &ShellController::closeRequested);
    int closedAt = -1;
    for (int i = 0; i < presses.size(); ++i) {
        now = presses[i];
        if (shell.portraitBack() && closedAt < 0)
            closedAt = i;
    }
    QCOMPARE(closedAt, closeAt);
    QCOMPARE(closeSpy.count(), closeAt < 0 ? 0 : 1);
    QCOMPARE(toastSpy.count(), toasts);
    QCOMPARE(toastSpy.first().first().toString(), QString("再按一次退出应用"));
}

void ShellTest::closeSavesFirst()
{
    Fixture f;
    ShellController &shell = f.context->shell();
    QStringList order;
    bool saves = true;
    shell.setBeforeClose([&order, &saves]() -> QCoro::Task<bool> {
        co_await Async::pause(5);
        order << (saves ? "saved" : "save failed");
        co_return saves;
    });
    connect(&shell, &ShellController::closeRequested, [&order] { order << "closed"; });
    QCoro::waitFor(shell.runClose());
    QCOMPARE(order, QStringList({ "saved", "closed" }));
    // A failed save keeps the window open.
    order.clear();
    saves = false;
    QCoro::waitFor(shell.runClose());
    QCOMPARE(order, QStringList({ "save failed" }));
}

void ShellTest::themeChoice_data()
{
    QTest::addColumn<int>("themeIndex");
    QTest::addColumn<int>("darkMode");
    QTest::addColumn<bool>("systemDark");
    QTest::addColumn<QColor>("appBar");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("mode");
    const QColor pink(255, 137, 161), blue(0, 191, 255), night(28, 27, 31), custom(40, 120, 90);
    QTest::newRow("default: product, light") << 0 << 0 << false << pink << false << 0;
    QTest::newRow("product with stored dark option starts dark")
        << 0 << 1 << false << night << true << 1;
    QTest::newRow("stored dark theme index") << 1 << 0 << false << night << true << 0;
    QTest::newRow("stored blue theme") << 2 << 0 << false << blue << false << 0;
    QTest::newRow("unknown index is product") << 7 << 0 << false << pink << false << 0;
    QTest::newRow("custom light") << 99 << 0 << false << custom << false << 0;
    QTest::newRow("custom dark uses the custom colour") << 99 << 1 << false << custom << true << 1;
    QTest::newRow("follow system, system light") << 99 << 2 << false << custom << false << 2;
    QTest::newRow("follow system, system dark") << 2 << 2 << true << night << true << 2;
    QTest::newRow("unknown option follows the system") << 0 << 5 << true << night << true << 0;
}

void ShellTest::themeChoice()
{
    QFETCH(int, themeIndex);
    QFETCH(int, darkMode);
    QFETCH(bool, systemDark);
    QFETCH(QColor, appBar);
    QFETCH(bool, dark);
    QFETCH(int, mode);
    Fixture f([&](SettingsStore &s) {
        QCoro::waitFor(s.setInt("themeIndex", themeIndex));
        QCoro::waitFor(s.setInt("darkModeOption", darkMode));
        QCoro::waitFor(s.setStringList("customAppThemeColor", { "40", "120", "90" }));
    });
    ThemeSet &themes = f.context->themes();
    themes.setDarkProbe([systemDark] { return systemDark; });
    themes.buildThemes();
    themes.applyTheme();
    QCOMPARE(themes.appBarColor(), appBar);
    QCOMPARE(themes.dark(), dark);
    QCOMPARE(themes.themeMode(), mode);
}

void ShellTest::themeDetails()
{
    // Title colour on custom app bars, and the font size threshold.
    const Theme white = ThemeSet::customLightTheme(QColor(255, 255, 255), "F", 4.9);
    QCOMPARE(white.appBarTitleColor, QColor(0, 0, 0, 221));
    QCOMPARE(white.bodyLarge, 0.0);
    const Theme grey = ThemeSet::customLightTheme(QColor(128, 128, 128), "F", 5);
    QCOMPARE(grey.appBarTitleColor, QColor(Qt::white));
    QCOMPARE(grey.onPrimary, QColor(Qt::white));
    QCOMPARE(grey.bodyLarge, 5.0);
    QCOMPARE(grey.bodyMedium, 3.0);
    QCOMPARE(grey.primaryContainer, QColor(128, 128, 128, 100));
    const Theme dark = ThemeSet::customDarkTheme(QColor(250, 250, 250), "F", 0);
    QCOMPARE(dark.appBarColor, QColor(250, 250, 250));
    QCOMPARE(dark.appBarTitleColor, QColor(0, 0, 0, 221));
    QCOMPARE(dark.card, QColor(44, 43, 48));
    QCOMPARE(dark.primaryContainer, QColor(250, 250, 250, 80));
    const Theme product = ThemeSet::productTheme("F", 0);
    QCOMPARE(product.appBarTitleColor, QColor(Qt::white));
    QCOMPARE(ThemeSet::darkThemeFrom(QColor(244, 143, 177), "F", 0).appBarTitleColor,
        QColor(158, 158, 158));

    // The font family: the user's font when it was loaded, else the built-in one.
    Fixture f([](SettingsStore &s) { QCoro::waitFor(s.setDouble("appFontSize", 18)); });
    ThemeSet &themes = f.context->themes();
    themes.buildThemes();
    themes.applyTheme();
    QCOMPARE(themes.fontFamily(), QString("ResourceHanCN"));
    QCOMPARE(themes.textSize(), 16.0);
    QCOMPARE(themes.largeTextSize(), 18.0);
    themes.setCustomFontLoaded(true);
    themes.buildThemes();
    themes.applyTheme();
    QCOMPARE(themes.fontFamily(), QString("CustomFont"));
    QCOMPARE(themes.current().fontFamily, QString("CustomFont"));
    QCOMPARE(themes.titleFamily(), QString("ResourceHanCN"));
    QCOMPARE(themes.titleSize(), 20);
}

void ShellTest::expressiveAdjustmentLogsAndShapes()
{
    Fixture f;
    LogCapture log;
    ThemeSet &themes = f.context->themes();
    const int version = themes.version();
    QCoro::waitFor(themes.changeExpressive(true));
    QVERIFY(f.settings().useM3Expressive());
    QVERIFY(themes.expressive());
    QCOMPARE(themes.cardRadius(), 16.0);
    QCOMPARE(themes.dialogRadius(), 20.0);
    QCOMPARE(themes.cardShadow(), QColor(255, 137, 161, 60));
    QVERIFY(themes.version() > version);
    // Two lines for each of the four themes, product first.
    const QStringList lines = log.lines().filter("_applyM3Expressive");
    QCOMPARE(lines.size(), 8);
    QCOMPARE(lines[0], QString("_applyM3Expressive cs.primary R:255 G:137 B:161"));
    QCOMPARE(lines[1], QString("_applyM3Expressive cs.secondary R:244 G:143 B:177"));
    QCOMPARE(f.storedValue("useM3Expressive"), QVariant(true));
    log.clear();
    QCoro::waitFor(themes.changeExpressive(false));
    QVERIFY(!themes.expressive());
    QVERIFY(log.lines().filter("_applyM3Expressive").isEmpty());
}

void ShellTest::productThemeResetsDarkMode()
{
    Fixture f([](SettingsStore &s) {
        QCoro::waitFor(s.setInt("themeIndex", 99));
        QCoro::waitFor(s.setInt("darkModeOption", 1));
    });
    ThemeSet &themes = f.context->themes();
    themes.buildThemes();
    themes.applyTheme();
    QVERIFY(themes.dark());
    QCoro::waitFor(themes.changeThemeIndex(0));
    QCOMPARE(f.settings().darkModeOption(), 0);
    QCOMPARE(f.storedValue("darkModeOption"), QVariant(qint64(0)));
    QCOMPARE(f.storedValue("themeIndex"), QVariant(qint64(0)));
    QVERIFY(!themes.dark());
    QCOMPARE(themes.appBarColor(), QColor(255, 137, 161));
    // Choosing the custom theme keeps the dark option as it is.
    QCoro::waitFor(themes.changeDarkMode(1));
    QCoro::waitFor(themes.changeThemeIndex(99));
    QCOMPARE(f.settings().darkModeOption(), 1);
    QVERIFY(themes.dark());
    // An empty choice of the drop-down changes nothing.
    QCoro::waitFor(themes.changeDarkMode(QVariant()));
    QCOMPARE(f.settings().darkModeOption(), 1);
}

void ShellTest::failedThemeStoreKeepsEverything()
{
    Fixture f;
    ThemeSet &themes = f.context->themes();
    QSignalSpy toasts(&f.context->ui(), &Interaction::toastRequested);
    f.breakSettingsFolder();
    const int version = themes.version();
    QCoro::waitFor(themes.changeThemeIndex(99));
    QCOMPARE(toasts.count(), 1);
    QCOMPARE(toasts.first().first().toString(), QString("设置失败，请检查软件权限"));
    QCOMPARE(f.settings().themeIndex(), 0);
    QCOMPARE(themes.version(), version);
}

void ShellTest::storedColourRounding_data()
{
    QTest::addColumn<QColor>("picked");
    QTest::addColumn<QStringList>("stored");
    QTest::newRow("whole values") << QColor(76, 91, 112) << QStringList { "76", "91", "112" };
    QTest::newRow("halves round up")
        << QColor::fromRgbF(0.5, 0.0, 1.0) << QStringList { "128", "0", "255" };
    QTest::newRow("just below a half")
        << QColor::fromRgbF(0.498, 0.002, 0.999) << QStringList { "127", "1", "255" };
    QTest::newRow("from hsv") << QColor::fromHsvF(0.0, 1.0, 1.0) << QStringList { "255", "0", "0" };
}

void ShellTest::storedColourRounding()
{
    QFETCH(QColor, picked);
    QFETCH(QStringList, stored);
    QCOMPARE(ThemeSet::storedColour(picked), stored);
    Fixture f;
    f.context->settingsActions().setChatBackgroundColour(picked);
    f.context->store().flushNow();
    QCOMPARE(f.stored("chatBackGroundColor"), stored);
}

void ShellTest::customColourAppliesAndStores()
{
    Fixture f([](SettingsStore &s) {
        QCoro::waitFor(s.setInt("themeIndex", 99));
        QCoro::waitFor(s.setBool("useM3Expressive", true));
    });
    ThemeSet &themes = f.context->themes();
    themes.buildThemes();
    themes.applyTheme();
    QVERIFY(themes.expressive());
    QSignalSpy toasts(&f.context->ui(), &Interaction::toastRequested);
    QCoro::waitFor(themes.changeCustomThemeColor(QColor::fromRgbF(0.2, 0.4, 0.6)));
    QCOMPARE(f.stored("customAppThemeColor"), QStringList({ "51", "102", "153" }));
    QCOMPARE(themes.appBarColor(), QColor(51, 102, 153));
    QCOMPARE(themes.appBarTitleColor(), QColor(Qt::white));
    // The new custom theme comes without the expressive shapes until the next build.
    QVERIFY(!themes.expressive());
    QCOMPARE(toasts.last().first().toString(), QString("主题颜色已应用"));
    QCoro::waitFor(themes.changeDarkMode(1));
    QVERIFY(themes.dark());
    QCOMPARE(themes.appBarColor(), QColor(51, 102, 153));
}

void ShellTest::windowSliders()
{
    Fixture f;
    ShellController &shell = f.context->shell();
    QSignalSpy resize(&shell, &ShellController::windowResizeRequested);
    shell.windowHeightMoved(700.2);
    QCOMPARE(f.settings().customWindowHeight(), 701.0);
    QCOMPARE(resize.count(), 0);
    // Releasing the width at 1000 while the height slider shows 648.
    shell.windowWidthReleased(1000, 648);
    QCOMPARE(resize.count(), 1);
    QCOMPARE(resize.last(), QVariantList({ 1000, 648 }));
    QCOMPARE(f.settings().customWindowWidth(), 1000.0);
    QCOMPARE(f.storedValue("customWindowWidth"), QVariant(1000.0));
    QCOMPARE(f.storedValue("customWindowHeight"), QVariant(701.0));
    // Releasing the height resizes, and stores no width.
    shell.windowHeightReleased(1228.4, 500);
    QCOMPARE(resize.last(), QVariantList({ 1229, 500 }));
    QCOMPARE(f.settings().customWindowWidth(), 1000.0);
    QCOMPARE(WindowSliders::shown(921.01), 922);
}

void ShellTest::syncBadgeFollowsWikiSync()
{
    Fixture f;
    connectShell(*f.context);
    ShellController &shell = f.context->shell();
    QVERIFY(!shell.syncing());
    QCOMPARE(shell.syncBadge(), QString());

    // The sync reports (done, total); the badge shows the share it keeps.
    f.context->wikiSync().reportProgress(1, 3, "星野");
    QCOMPARE(shell.syncPercent(), 33);
    f.context->wikiSync().reportProgress(1, 4, "星野");
    QCOMPARE(shell.syncPercent(), 33); // never goes back

    shell.setSync(true, 42);
    QCOMPARE(shell.syncBadge(), QString("同步 42%"));
    shell.setSync(false, 100);
    QCOMPARE(shell.syncBadge(), QString());
}

void ShellTest::autoSaveAsks_data()
{
    QTest::addColumn<bool>("switchOn");
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("stored");
    QTest::newRow("on, confirmed") << true << QVariant(true) << true << true;
    QTest::newRow("on, cancelled") << true << QVariant(false) << true << false;
    QTest::newRow("on, dialog closed") << true << QVariant() << true << false;
    QTest::newRow("off asks nothing") << false << QVariant(true) << false << false;
}

void ShellTest::autoSaveAsks()
{
    QFETCH(bool, switchOn);
    QFETCH(QVariant, answer);
    QFETCH(bool, asked);
    QFETCH(bool, stored);
    Fixture f([](SettingsStore &s) { QCoro::waitFor(s.setBool("autoSaveMessage", true)); });
    if (switchOn)
        f.settings().setValue("autoSaveMessage", false);
    f.answer = answer;
    QCoro::waitFor(f.context->settingsActions().changeAutoSave(switchOn));
    QCOMPARE(f.asked,
        asked ? QStringList(
            "confirm:警告！|频繁的保存操作可能会造成消息丢失，若出现消息丢失，请立即关闭该设置！")
              : QStringList());
    QCOMPARE(f.settings().autoSaveMessage(), stored);
    QCOMPARE(f.storedValue("autoSaveMessage"), QVariant(stored));
}

void ShellTest::chatStyleEditing()
{
    Fixture f;
    ChatStyleEditor &editor = f.context->chatStyle();
    QCOMPARE(editor.previewSender(), 115);
    editor.setBoxChannel(0, 10.2); // rounded up
    QCOMPARE(f.settings().normalBoxColor(), QColor(11, 91, 112));
    editor.setSide(1);
    QCOMPARE(editor.previewSender(), 1);
    QCOMPARE(editor.boxColour(), QColor(74, 138, 203));
    editor.setTextChannel(2, 0);
    QCOMPARE(f.settings().senseiFontColor(), QColor(255, 255, 0));
    editor.setRadius(8.5);
    QCOMPARE(f.settings().boxRadius(), 8.5);
    // Nothing is stored before "应用所有修改".
    QCOMPARE(f.stored("normalBoxColor"), QStringList());
    QVERIFY(QCoro::waitFor(editor.storeAll()));
    QCOMPARE(f.stored("normalBoxColor"), QStringList({ "11", "91", "112" }));
    QCOMPARE(f.stored("senseiFontColor"), QStringList({ "255", "255", "0" }));
    QCOMPARE(f.storedValue("boxRadius"), QVariant(8.5));
    QCOMPARE(f.storedValue("emojiSize"), QVariant(130.0));
    // "恢复默认数值" puts back and stores the defaults.
    QSignalSpy reset(&editor, &ChatStyleEditor::reset);
    QCoro::waitFor(editor.runRestoreDefaults());
    QCOMPARE(reset.count(), 1);
    QCOMPARE(f.settings().boxRadius(), 6.0);
    QCOMPARE(f.settings().senseiFontColor(), QColor(255, 255, 255));
    QCOMPARE(f.stored("normalBoxColor"), QStringList({ "76", "91", "112" }));
    QCOMPARE(f.storedValue("boxRadius"), QVariant(6.0));
}

void ShellTest::emojiSizeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("size");
    QTest::newRow("a whole number") << "90" << 90.0;
    QTest::newRow("zero is ignored") << "0" << 130.0;
    QTest::newRow("negative is ignored") << "-5" << 130.0;
    QTest::newRow("letters are ignored") << "abc" << 130.0;
    QTest::newRow("a fraction is ignored") << "12.5" << 130.0;
    QTest::newRow("empty is ignored") << "" << 130.0;
}

void ShellTest::emojiSizeText()
{
    QFETCH(QString, text);
    QFETCH(double, size);
    Fixture f;
    QCOMPARE(f.context->chatStyle().setEmojiSizeText(text), size != 130.0);
    QCOMPARE(f.settings().emojiSize(), size);
}

void ShellTest::fontFlow()
{
    Fixture f;
    const QString source = f.home.path() + "/MyFont.otf";
    QVERIFY(TestHome::writeFile(source, "font bytes"));
    f.answer = QStringList { source };
    QSignalSpy toasts(&f.context->ui(), &Interaction::toastRequested);
    QSignalSpy busy(&f.context->ui(), &Interaction::busyChanged);
    QCoro::waitFor(f.context->settingsActions().runFontFlow());
    const QString copy = f.context->paths().customFontFile();
    QCOMPARE(TestHome::readFile(copy), QByteArray("font bytes"));
    QCOMPARE(f.settings().customFont(), copy);
    QCOMPARE(f.storedValue("customFont"), QVariant(copy));
    QCOMPARE(toasts.last().first().toString(), QString("设置成功，重启后生效"));
    QCOMPARE(busy.count(), 2); // shown, then hidden
    QVERIFY(!f.context->ui().busy());

    // With a font set, the flow offers to clear it; the copy stays.
    f.asked.clear();
    f.answer = true;
    QCoro::waitFor(f.context->settingsActions().runFontFlow());
    QCOMPARE(f.asked, QStringList("confirm:已设置字体|老师您已设置字体，是否清除当前设置"));
    QCOMPARE(f.settings().customFont(), QString());
    QVERIFY(QFile::exists(copy));

    // Cancelling the picker changes nothing.
    f.answer = QStringList();
    QCoro::waitFor(f.context->settingsActions().runFontFlow());
    QCOMPARE(f.settings().customFont(), QString());
}

void ShellTest::linksReportFailure()
{
    Fixture f;
    QStringList opened;
    bool works = false;
    f.context->settingsActions().setOpener([&](const QString &address) {
        opened << address;
        return works;
    });
    QSignalSpy toasts(&f.context->ui(), &Interaction::toastRequested);
    f.context->settingsActions().openWebsite();
    QCOMPARE(toasts.count(), 1);
    QCOMPARE(toasts.first().first().toString(), QString("打开失败"));
    works = true;
    f.context->settingsActions().openTutorial();
    f.context->settingsActions().openMaintainer();
    QCOMPARE(toasts.count(), 1);
    const ServiceAddresses &services = f.context->services();
    QCOMPARE(
        opened, QStringList({ services.websiteUrl, services.tutorialUrl, services.maintainerUrl }));
    f.context->settingsActions().requestPermissions();
    QCOMPARE(toasts.last().first().toString(), QString("申请完毕"));
}

void ShellTest::providerCount_data()
{
    QTest::addColumn<QString>("configs");
    QTest::addColumn<int>("count");
    QTest::newRow("fresh store: deepseek") << "" << 1;
    QTest::newRow("none enabled counts 1")
        << R"({"deepseek":{"enabled":false},"openai":{"enabled":false}})" << 1;
    QTest::newRow("two of four")
        << R"({"a":{"enabled":true},"b":{"enabled":false},"c":{},"d":{"enabled":true}})" << 2;
}

void ShellTest::providerCount()
{
    QFETCH(QString, configs);
    QFETCH(int, count);
    Fixture f([&](SettingsStore &s) {
        if (!configs.isEmpty())
            QCoro::waitFor(s.setString("aiProviderConfigs", configs));
    });
    QCOMPARE(f.context->settingsActions().enabledProviderCount(), count);
}

QTEST_GUILESS_MAIN(ShellTest)
#include "tst_shell.moc"
