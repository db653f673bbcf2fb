/*
 * Checks how stored settings turn into the colours, sizes, fonts and shapes that ThemeSet reports.
 * Tests of the start-up path fill the settings store in the Fixture callback, call buildThemes()
 * and then applyTheme(), and read the getters. Tests of a change wait for the coroutine and then
 * compare the settings in memory, the stored value and the theme now in use. The static theme
 * factories are also checked directly, without a fixture.
 */
#include "shellfixture.h"

#include "app/appcontext.h"
#include "app/loadingsteps.h"
#include "base/async.h"
#include "support/logcapture.h"
#include "support/testhome.h"
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <stdexcept>

/// Themes: the choice, its details, adjustments, dark mode and custom colours.
class ThemesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void themeChoice_data();
    void themeChoice();
    void themeDetails();
    void expressiveAdjustmentLogsAndShapes();
    void productThemeResetsDarkMode();
    void failedThemeStoreKeepsEverything();
    void storedColourRounding_data();
    void storedColourRounding();
    void customColourAppliesAndStores();
};

// Columns are the two stored choices and the system's state, followed by the expected bar colour,
// darkness and mode. Darkness and mode are separate results: index 1 with option 0 is dark
// although its mode is 0.
void ThemesTest::themeChoice_data()
{
    QTest::addColumn<int>("themeIndex");
    QTest::addColumn<int>("darkMode");
    QTest::addColumn<bool>("systemDark");
    QTest::addColumn<QColor>("appBar");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("mode");
    // The custom colour must match the "40", "120", "90" that themeChoice() stores; change both
    // together.
    const QColor pink(255, 137, 161), blue(0, 191, 255), night(28, 27, 31), custom(40, 120, 90);
    QTest::newRow("default: product, light") << 0 << 0 << false << pink << false << 0;
    QTest::newRow("product with stored dark option starts dark")
        << 0 << 1 << false << night << true << 1;
    QTest::newRow("stored dark theme index") << 1 << 0 << false << night << true << 0;
    QTest::newRow("stored blue theme") << 2 << 0 << false << blue << false << 0;
    QTest::newRow("unknown index is product") << 7 << 0 << false << pink << false << 0;
    QTest::newRow("custom light") << 99 << 0 << false << custom << false << 0;
    // Only the custom index keeps its own bar colour in the dark here; indexes 0 and 2 fall back
    // to the shared night colour when dark.
    QTest::newRow("custom dark uses the custom colour") << 99 << 1 << false << custom << true << 1;
    QTest::newRow("follow system, system light") << 99 << 2 << false << custom << false << 2;
    QTest::newRow("follow system, system dark") << 2 << 2 << true << night << true << 2;
    // Option 5 lies outside 0 to 2. The look comes from the system, which is dark in this row, yet
    // themeMode() still reports 0 and not 2.
    QTest::newRow("unknown option follows the system") << 0 << 5 << true << night << true << 0;
}

void ThemesTest::themeChoice()
{
    QFETCH(int, themeIndex);
    QFETCH(int, darkMode);
    QFETCH(bool, systemDark);
    QFETCH(QColor, appBar);
    QFETCH(bool, dark);
    QFETCH(int, mode);
    // The custom colour is stored for every row, so a row with another index also shows that the
    // stored colour is ignored there.
    Fixture f([&](SettingsStore &s) {
        QCoro::waitFor(s.setInt("themeIndex", themeIndex));
        QCoro::waitFor(s.setInt("darkModeOption", darkMode));
        QCoro::waitFor(s.setStringList("customAppThemeColor", { "40", "120", "90" }));
    });
    ThemeSet &themes = f.context->themes();
    // The probe answers from the row, so the result does not depend on the desktop the test runs
    // on. It is set before building and applying, so either step sees the row's value.
    themes.setDarkProbe([systemDark] { return systemDark; });
    themes.buildThemes();
    themes.applyTheme();
    QCOMPARE(themes.appBarColor(), appBar);
    QCOMPARE(themes.dark(), dark);
    QCOMPARE(themes.themeMode(), mode);
}

void ThemesTest::themeDetails()
{
    // Title colour on custom app bars, and the font size threshold.
    const Theme white = ThemeSet::customLightTheme(QColor(255, 255, 255), "F", 4.9);
    // The title colour follows the brightness of the bar: nearly black on white, white on the
    // middle grey below.
    QCOMPARE(white.appBarTitleColor, QColor(0, 0, 0, 221));
    // A size of 4.9 leaves the body size at 0, while 5 gives 5 for large and 3 for medium text.
    // The pair pins the threshold between 4.9 and 5.
    QCOMPARE(white.bodyLarge, 0.0);
    const Theme grey = ThemeSet::customLightTheme(QColor(128, 128, 128), "F", 5);
    QCOMPARE(grey.appBarTitleColor, QColor(Qt::white));
    QCOMPARE(grey.onPrimary, QColor(Qt::white));
    QCOMPARE(grey.bodyLarge, 5.0);
    QCOMPARE(grey.bodyMedium, 3.0);
    QCOMPARE(grey.primaryContainer, QColor(128, 128, 128, 100));
    const Theme dark = ThemeSet::customDarkTheme(QColor(250, 250, 250), "F", 0);
    QCOMPARE(dark.appBarColor, QColor(250, 250, 250));
    // Even in a dark theme the title contrasts with the bar itself, so a bar of 250, 250, 250 gets
    // the dark title.
    QCOMPARE(dark.appBarTitleColor, QColor(0, 0, 0, 221));
    QCOMPARE(dark.card, QColor(44, 43, 48));
    // The container is the chosen colour with a lower alpha: 80 in the dark theme, 100 in the
    // light one above.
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
    // The stored size 18 is the large size, and normal text is two less: 18 - 2 = 16.
    QCOMPARE(themes.textSize(), 16.0);
    QCOMPARE(themes.largeTextSize(), 18.0);
    // The themes are built and applied again after the flag is set, because the font family is
    // part of the built theme.
    themes.setCustomFontLoaded(true);
    themes.buildThemes();
    themes.applyTheme();
    QCOMPARE(themes.fontFamily(), QString("CustomFont"));
    QCOMPARE(themes.current().fontFamily, QString("CustomFont"));
    // Titles stay in the built-in family even when the user's font is loaded.
    QCOMPARE(themes.titleFamily(), QString("ResourceHanCN"));
    QCOMPARE(themes.titleSize(), 20);
}

void ThemesTest::expressiveAdjustmentLogsAndShapes()
{
    Fixture f;
    LogCapture log;
    ThemeSet &themes = f.context->themes();
    // Taken before the change, since the check below needs growth only and not an exact number.
    const int version = themes.version();
    QCoro::waitFor(themes.changeExpressive(true));
    QVERIFY(f.settings().useM3Expressive());
    QVERIFY(themes.expressive());
    QCOMPARE(themes.cardRadius(), 16.0);
    QCOMPARE(themes.dialogRadius(), 20.0);
    // The shadow is the product theme's primary colour, 255, 137, 161, with an alpha of 60.
    QCOMPARE(themes.cardShadow(), QColor(255, 137, 161, 60));
    QVERIFY(themes.version() > version);
    // Two lines for each of the four themes, product first.
    const QStringList lines = log.lines().filter("_applyM3Expressive");
    QCOMPARE(lines.size(), 8);
    QCOMPARE(lines[0], QString("_applyM3Expressive cs.primary R:255 G:137 B:161"));
    QCOMPARE(lines[1], QString("_applyM3Expressive cs.secondary R:244 G:143 B:177"));
    QCOMPARE(f.storedValue("useM3Expressive"), QVariant(true));
    // Without clearing, the eight lines from switching on would still be there and the emptiness
    // check at the end would fail.
    log.clear();
    QCoro::waitFor(themes.changeExpressive(false));
    QVERIFY(!themes.expressive());
    QVERIFY(log.lines().filter("_applyM3Expressive").isEmpty());
}

void ThemesTest::productThemeResetsDarkMode()
{
    // Starts from the custom theme in dark mode, so both stored values have to change when index 0
    // is chosen.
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

void ThemesTest::failedThemeStoreKeepsEverything()
{
    Fixture f;
    ThemeSet &themes = f.context->themes();
    QSignalSpy toasts(&f.context->ui(), &Interaction::toastRequested);
    // The folder breaks only after the fixture is up, so start-up succeeds and the failure hits
    // the write made by changeThemeIndex().
    f.breakSettingsFolder();
    const int version = themes.version();
    QCoro::waitFor(themes.changeThemeIndex(99));
    QCOMPARE(toasts.count(), 1);
    QCOMPARE(toasts.first().first().toString(), QString("设置失败，请检查软件权限"));
    // The requested 99 must not remain in memory once storing it failed; the index is still 0.
    QCOMPARE(f.settings().themeIndex(), 0);
    QCOMPARE(themes.version(), version);
}

// A colour is stored as three decimal strings in the order red, green, blue, without alpha.
void ThemesTest::storedColourRounding_data()
{
    QTest::addColumn<QColor>("picked");
    QTest::addColumn<QStringList>("stored");
    QTest::newRow("whole values") << QColor(76, 91, 112) << QStringList { "76", "91", "112" };
    // 0.5 × 255 = 127.5, which becomes 128.
    QTest::newRow("halves round up")
        << QColor::fromRgbF(0.5, 0.0, 1.0) << QStringList { "128", "0", "255" };
    // 0.498 × 255 = 126.99 gives 127, 0.002 × 255 = 0.51 gives 1 and 0.999 × 255 = 254.745 gives
    // 255. Cutting off the fraction would give 126, 0 and 254.
    QTest::newRow("just below a half")
        << QColor::fromRgbF(0.498, 0.002, 0.999) << QStringList { "127", "1", "255" };
    QTest::newRow("from hsv") << QColor::fromHsvF(0.0, 1.0, 1.0) << QStringList { "255", "0", "0" };
}

void ThemesTest::storedColourRounding()
{
    QFETCH(QColor, picked);
    QFETCH(QStringList, stored);
    QCOMPARE(ThemeSet::storedColour(picked), stored);
    Fixture f;
    f.context->settingsActions().setChatBackgroundColour(picked);
    // Flushes first, so the comparison does not depend on when the store would write by itself.
    f.context->store().flushNow();
    QCOMPARE(f.stored("chatBackGroundColor"), stored);
}

void ThemesTest::customColourAppliesAndStores()
{
    // Expressive shapes are on from the start, so their loss after the colour change can be seen.
    Fixture f([](SettingsStore &s) {
        QCoro::waitFor(s.setInt("themeIndex", 99));
        QCoro::waitFor(s.setBool("useM3Expressive", true));
    });
    ThemeSet &themes = f.context->themes();
    themes.buildThemes();
    themes.applyTheme();
    QVERIFY(themes.expressive());
    QSignalSpy toasts(&f.context->ui(), &Interaction::toastRequested);
    // The parts scale to 0.2 × 255 = 51, 0.4 × 255 = 102 and 0.6 × 255 = 153, the numbers expected
    // in the store and on the bar.
    QCoro::waitFor(themes.changeCustomThemeColor(QColor::fromRgbF(0.2, 0.4, 0.6)));
    QCOMPARE(f.stored("customAppThemeColor"), QStringList({ "51", "102", "153" }));
    QCOMPARE(themes.appBarColor(), QColor(51, 102, 153));
    QCOMPARE(themes.appBarTitleColor(), QColor(Qt::white));
    // The new custom theme comes without the expressive shapes until the next build.
    QVERIFY(!themes.expressive());
    QCOMPARE(toasts.last().first().toString(), QString("主题颜色已应用"));
    // Going dark must keep the colour just picked, not the one the themes were first built with.
    QCoro::waitFor(themes.changeDarkMode(1));
    QVERIFY(themes.dark());
    QCOMPARE(themes.appBarColor(), QColor(51, 102, 153));
}

QTEST_GUILESS_MAIN(ThemesTest)
#include "tst_themes.moc"
