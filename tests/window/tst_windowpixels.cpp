// The window as the default OpenGL scene graph draws it: every screen must show its
// content, not only the window's background. Offscreen and software pictures once hid a
// window that drew nothing on the hardware path, so these pictures come from the X server.
#include "windowfixture.h"
#include "windowtestmain.h"

#include "fakeportal.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

class WindowPixelsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startScreenAndMainPageAreDrawn();
    void portraitPageIsDrawn();
    void followsTheDesktopColourScheme();
    void startUpWarningsAreEachReadable();
};

namespace {

/// The part of a screenshot inside a probe rectangle (screen coordinates).
QImage part(const QImage &shot, const QRectF &window, const QRectF &item)
{
    const QRect r = item.translated(-window.topLeft()).toAlignedRect().adjusted(2, 2, -2, -2);
    return shot.copy(r);
}

} // namespace

void WindowPixelsTest::startScreenAndMainPageAreDrawn()
{
    AppDriver app;
    QVERIFY2(app.launch(), qPrintable(app.output()));
    const QRectF window = app.windowRect();
    QCOMPARE(window.size(), QSizeF(1228, 648));

    // The main page replaces the start screen once loading has finished.
    const auto rail = app.waitName("leftRail", 20000);
    QVERIFY2(rail, "the landscape page never showed its rail");
    app.settle(1200);
    const QImage shot = app.screenshot();
    app.snap("pixels-main-landscape");
    QVERIFY(!shot.isNull());

    // Not a blank window: a large part of it differs from its most common colour.
    QVERIFY2(contentFraction(shot) > 0.25, qPrintable(QString::number(contentFraction(shot))));
    // The rail is drawn in its slate colour where the probe says it is.
    const QImage railPixels = part(shot, window, rail->box);
    QVERIFY2(colourFraction(railPixels, QColor(74, 91, 111)) > 0.6,
        qPrintable(QString::number(colourFraction(railPixels, QColor(74, 91, 111)))));
    // The placeholders' texts are drawn: their boxes hold more than one colour.
    for (const QString &text : { QStringLiteral("请选择学生"), QStringLiteral("Wrenlet-AI") }) {
        const auto label = app.byText(text);
        QVERIFY2(label, qPrintable(text));
        const QImage pixels = part(shot, window, label->box);
        QVERIFY2(contentFraction(pixels) > 0.05, qPrintable(text));
    }
}

void WindowPixelsTest::portraitPageIsDrawn()
{
    AppDriver app;
    app.seedSettings(
        { { "applyLandscape", QJsonObject { { "kind", "Bool" }, { "value", false } } } });
    QVERIFY2(app.launch(), qPrintable(app.output()));
    QVERIFY(app.waitName("portraitPage", 20000));
    app.settle(1200);
    const QImage shot = app.screenshot();
    app.snap("pixels-main-portrait");
    QVERIFY2(contentFraction(shot) > 0.1, qPrintable(QString::number(contentFraction(shot))));
    const auto tab = app.byText("消息");
    QVERIFY(tab);
    QVERIFY(contentFraction(part(shot, app.windowRect(), tab->box)) > 0.05);
}

namespace {
/// Mean lightness (0..255) of a part of the window.
int lightness(const QImage &image)
{
    if (image.isNull())
        return -1;
    qint64 sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += QColor(image.pixel(x, y)).lightness();
    return int(sum / (qint64(image.width()) * image.height()));
}
} // namespace

void WindowPixelsTest::followsTheDesktopColourScheme()
{
    // "跟随系统" with a desktop portal that prefers dark, then switches to light while
    // the application runs.
    PrivateBus bus;
    QVERIFY(bus.started());
    FakePortal portal;
    portal.setScheme(1);
    QVERIFY(portal.publish(bus.connect("portal")));
    AppDriver app;
    app.setEnvironment("DBUS_SESSION_BUS_ADDRESS", bus.address());
    app.seedSettings({ { "darkModeOption", QJsonObject { { "kind", "Int" }, { "value", 2 } } } });
    QVERIFY2(app.launch(), qPrintable(app.output()));
    QVERIFY(WindowFixture::mainPageReady(app));
    const auto panel = app.waitName("rightPanel");
    QVERIFY(panel);
    const auto panelLightness
        = [&] { return lightness(part(app.screenshot(), app.windowRect(), panel->box)); };
    QVERIFY2(AppDriver::waitFor([&] { return panelLightness() < 90; }, 5000),
        qPrintable(QString::number(panelLightness())));
    app.snap("pixels-follow-system-dark");
    QVERIFY(portal.reads() >= 1);
    portal.setScheme(2);
    QVERIFY2(AppDriver::waitFor([&] { return panelLightness() > 200; }, 5000),
        qPrintable(QString::number(panelLightness())));
    app.snap("pixels-follow-system-light");
}

void WindowPixelsTest::startUpWarningsAreEachReadable()
{
    // A damaged chat list warns at start; the feed's network warning follows a moment later.
    AppDriver app;
    QVERIFY(
        WindowFixture::writeFile(app.dataRoot() + "/ChatTiles/ChatTilesGroups.json", "{ damaged"));
    QVERIFY2(app.launch(), qPrintable(app.output()));
    // Which message is on screen, sampled for six seconds and then until the last one has
    // gone; each message's time on screen runs from its first to its last sighting, so a
    // slow probe under load takes fewer samples but not a shorter time.
    QStringList seen;
    QHash<QString, qint64> firstSeen, lastSeen;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const auto toast = app.byName("toastText");
        const bool showing = toast && app.byName("toast");
        const qint64 now = clock.elapsed();
        if (showing) {
            if (seen.isEmpty() || seen.last() != toast->text)
                seen << toast->text;
            firstSeen.insert(toast->text, firstSeen.value(toast->text, now));
            lastSeen.insert(toast->text, now);
        }
        if ((now >= 6000 && !showing) || now >= 15000)
            break;
        QTest::qWait(100);
    }
    QVERIFY2(!seen.isEmpty() && seen.first().startsWith("加载本地聊天记录失败："),
        qPrintable(seen.join(" | ")));
    QVERIFY2(seen.contains("网络请求异常，请稍后再试"), qPrintable(seen.join(" | ")));
    // Each stayed up long enough to be read (a toast shows for about two seconds).
    for (const QString &text : seen) {
        const qint64 shown = lastSeen.value(text) - firstSeen.value(text);
        QVERIFY2(shown >= 1200, qPrintable(text + ": " + QString::number(shown) + " ms"));
    }
}

WRENLET_WINDOW_TEST_MAIN(WindowPixelsTest)
#include "tst_windowpixels.moc"
