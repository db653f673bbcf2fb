// The window as the default OpenGL scene graph draws it: every screen must show its
// content, not only the window's background. Offscreen and software pictures once hid a
// window that drew nothing on the hardware path, so these pictures come from the X server.
#include "windowtestmain.h"

#include <QColor>
#include <QImage>
#include <QTest>

class WindowPixelsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startScreenAndMainPageAreDrawn();
    void portraitPageIsDrawn();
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

WRENLET_WINDOW_TEST_MAIN(WindowPixelsTest)
#include "tst_windowpixels.moc"
