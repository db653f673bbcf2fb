// What the window shows follows the window's size, whatever changed it: the window
// manager (a resize, maximise and back), a corner dragged by hand, the title bar's
// full-screen button, the minimum the window manager keeps, and the size sliders of the
// settings. Every row looks at the pixels the X server shows and uses the controls at the
// window's edges: the title bar's close button and the composer's send button.
#include "windowfixture.h"
#include "windowtestmain.h"

#include "fakemodelservice.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

using namespace WindowFixture;

namespace {

const QByteArray ChatList
    = R"json([{"groupName":"默认分组","chatTiles":[{"senderId":301,"chatTileUID":"chat1",
"chatTileName":"小遥","tileTitle":"小遥 (AI)","tileSubtitle":"晚安","unreadNum":0,
"storageInfo":{"isAI":true}}]}])json";

const QColor RailColour(74, 91, 111);
const QColor CloseHoverColour(0xe5, 0x39, 0x35);
const QSize StartSize(1228, 648);
const QSize MinimumSize(921, 486);

/// How a row changes the window.
enum class Change {
    None,
    Resize, ///< the window manager is asked for `size`
    Maximise, ///< the window manager maximises it
    Restore, ///< the window manager takes the maximised state back
    FullScreenButton, ///< the title bar's button
    CornerDrag, ///< the bottom-right corner dragged by `size` (a distance)
    WidthSliderToEnd,
    WidthSliderToStart,
    HeightSliderToEnd,
    HeightSliderToStart,
};

/// What the window must then cover: a size, the screen less its panels, or all of it.
enum class Fill { Size, Maximised, Screen };

bool near(const QColor &a, const QColor &b, int tolerance = 8)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

bool inside(const QRectF &outer, const QRectF &inner)
{
    return outer.adjusted(-1, -1, 1, 1).contains(inner);
}

QString describe(const QRectF &r)
{
    return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QRectF rectOf(const QJsonValue &v)
{
    const QJsonObject o = v.toObject();
    return QRectF(o["x"].toDouble(), o["y"].toDouble(), o["w"].toDouble(), o["h"].toDouble());
}

/// The running application with an open conversation, kept for the rows of one table.
struct Session {
    FakeModelService service;
    FakeImageHost host;
    AppDriver app;
    int sent = 0;
    QRectF screen;
    QRectF available;
};

} // namespace

Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Fill)

class WindowSizeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void contentFollowsTheWindow_data();
    void contentFollowsTheWindow();
    void slidersAndWindowAgree_data();
    void slidersAndWindowAgree();
    void portraitPageFollowsTheWindow_data();
    void portraitPageFollowsTheWindow();
    void cleanupTestCase() { m_session.reset(); }

private:
    /// The session of the running table, started at its first row.
    Session *session(bool portrait = false);
    bool change(Session &s, Change how, QSize size);
    /// The rectangle the window must take for a row.
    QRectF expectedRect(Session &s, Fill fill, QSize size, const QRectF &before) const;
    bool settlesAt(AppDriver &app, const QRectF &expected, Fill fill);
    QString layoutFault(AppDriver &app);
    QString closeButtonFault(AppDriver &app);
    QString tooltipFault(AppDriver &app);
    QString sendFault(Session &s);
    bool slidersInView(AppDriver &app);
    bool dragSlider(AppDriver &app, const QString &name, bool toEnd);

    std::unique_ptr<Session> m_session;
    QByteArray m_sessionFor;
};

Session *WindowSizeTest::session(bool portrait)
{
    const QByteArray table = QTest::currentTestFunction();
    if (m_session && m_sessionFor == table)
        return m_session.get();
    m_session.reset();
    m_sessionFor = table;
    auto s = std::make_unique<Session>();
    if (!s->service.listen() || !s->host.listen())
        return nullptr;
    QJsonObject settings = serviceSettings(s->service, s->host);
    if (portrait)
        settings["applyLandscape"] = QJsonObject { { "kind", "Bool" }, { "value", false } };
    s->app.seedSettings(settings);
    if (!seedCatalogue(s->app, s->host)
        || !writeFile(s->app.dataRoot() + "/ChatTiles/ChatTilesGroups.json", ChatList))
        return nullptr;
    if (!s->app.launch() || !mainPageReady(s->app)) {
        qWarning().noquote() << s->app.output();
        return nullptr;
    }
    const QJsonObject screen = s->app.request({ { "cmd", "screen" } });
    s->screen = QRectF(0, 0, screen["width"].toDouble(), screen["height"].toDouble());
    s->available = rectOf(screen["available"]);
    if (!portrait) {
        if (!showChat(s->app, "chat1") || !s->app.clickName("chatRow_chat1")
            || !s->app.waitName("sendButton"))
            return nullptr;
    }
    m_session = std::move(s);
    return m_session.get();
}

bool WindowSizeTest::change(Session &s, Change how, QSize size)
{
    AppDriver &app = s.app;
    switch (how) {
    case Change::None:
        return true;
    case Change::Resize:
        return app.resizeWindow(size.width(), size.height());
    case Change::Maximise:
        return app.setMaximised(true);
    case Change::Restore:
        return app.setMaximised(false);
    case Change::FullScreenButton:
        return app.clickName("fullScreenButton");
    case Change::CornerDrag: {
        const QRectF before = app.windowRect();
        // Inside the rounded corner, where the corner's handle lies.
        const QPointF at(before.right() - 7, before.bottom() - 7);
        app.press(at);
        for (int i = 1; i <= 4; ++i)
            app.moveTo(at + QPointF(size.width(), size.height()) * i / 4.0);
        app.release();
        return true;
    }
    case Change::WidthSliderToEnd:
    case Change::WidthSliderToStart:
        return dragSlider(app, "widthSlider", how == Change::WidthSliderToEnd);
    case Change::HeightSliderToEnd:
    case Change::HeightSliderToStart:
        return dragSlider(app, "heightSlider", how == Change::HeightSliderToEnd);
    }
    return false;
}

QRectF WindowSizeTest::expectedRect(Session &s, Fill fill, QSize size, const QRectF &before) const
{
    switch (fill) {
    case Fill::Maximised:
        return s.available;
    case Fill::Screen:
        return s.screen;
    case Fill::Size:
        break;
    }
    // Only the size is known; the window manager decides where.
    return QRectF(before.topLeft(), QSizeF(size));
}

bool WindowSizeTest::settlesAt(AppDriver &app, const QRectF &expected, Fill fill)
{
    // A corner dragged by hand lands within a few pixels of where it was let go.
    const int tolerance = 3;
    QRectF last;
    return AppDriver::waitFor(
        [&] {
            const QRectF now = app.windowRect();
            bool done = qAbs(now.width() - expected.width()) <= tolerance
                && qAbs(now.height() - expected.height()) <= tolerance;
            if (fill != Fill::Size)
                done = done && now == expected;
            // Still, not in the middle of an animation.
            done = done && now == last;
            last = now;
            if (!done)
                QTest::qWait(150);
            return done;
        },
        8000);
}

/// The title bar reaches the window's right edge, the rail its bottom edge, the panels keep
/// their proportions, and the close and send buttons lie inside the window.
QString WindowSizeTest::layoutFault(AppDriver &app)
{
    AppDriver::settle(400);
    const QRectF window = app.windowRect();
    const QImage shot = app.screenshot();
    if (shot.isNull())
        return "no screenshot";
    const auto title = app.byName("titleBar");
    if (!title)
        return "no title bar";
    const int titleY = int(title->rect.center().y() - window.y());
    const QColor inBar = shot.pixelColor(shot.width() / 2, titleY);
    const QColor atEdge = shot.pixelColor(shot.width() - 3, titleY);
    if (!near(atEdge, inBar))
        return QString("the title bar ends before the right edge (%1 there, %2 in the bar)")
            .arg(atEdge.name(), inBar.name());
    const QColor railFoot = shot.pixelColor(8, shot.height() - 20);
    if (!near(railFoot, RailColour))
        return QString("the rail ends before the bottom edge (%1 there)").arg(railFoot.name());
    // The three panels keep their proportions 1 : 5 : 6, the right one to the window's edge.
    const auto rail = app.byName("leftRail");
    const auto middle = app.byName("middlePanel");
    const auto right = app.byName("rightPanel");
    if (!rail || !middle || !right)
        return "a panel is missing";
    const double unit = window.width() / 12;
    if (qAbs(rail->rect.width() - unit) > 1 || qAbs(middle->rect.width() - 5 * unit) > 1
        || qAbs(right->rect.right() - window.right()) > 1)
        return QString("panels %1, %2, %3 in %4")
            .arg(describe(rail->rect), describe(middle->rect), describe(right->rect),
                describe(window));
    for (const QString name : { "closeButton", "sendButton" }) {
        const auto item = app.byName(name);
        if (!item)
            return name + " is not shown";
        if (!inside(window, item->rect))
            return QString("%1 at %2 is outside the window %3")
                .arg(name, describe(item->rect), describe(window));
    }
    return {};
}

/// The close button takes a press (and turns red under it); the pointer then slides off
/// before letting go, so the window stays.
QString WindowSizeTest::closeButtonFault(AppDriver &app)
{
    const auto close = app.byName("closeButton");
    if (!close)
        return "no close button";
    app.press(close->centre());
    AppDriver::settle(200);
    const bool pressed = app.property("closeButton", "pressed").toBool();
    const QRectF window = app.windowRect();
    const QImage shot = app.screenshot();
    // Left of the cross, inside the button's rounded background.
    const QPoint at
        = (close->rect.topLeft() - window.topLeft() + QPointF(8, close->rect.height() / 2))
              .toPoint();
    const QColor colour = shot.pixelColor(at);
    app.moveTo(window.center());
    app.release();
    if (!pressed || !near(colour, CloseHoverColour, 12))
        return QString("the close button did not take the press (pressed %1, %2 under the "
                       "pointer)")
            .arg(pressed)
            .arg(colour.name());
    return {};
}

/// The tooltip of the conversation header's last button (just under the close button)
/// opens below it, inside the window, clear of the window's own buttons.
QString WindowSizeTest::tooltipFault(AppDriver &app)
{
    const auto button = app.byName("saveButton");
    if (!button)
        return "no save button";
    app.moveTo(button->centre());
    const auto tip = app.waitText("保存对话", 5000);
    const QRectF window = app.windowRect();
    QString fault;
    if (!tip)
        fault = "no tooltip";
    else if (!inside(window, tip->rect))
        fault = "the tooltip at " + describe(tip->rect) + " leaves the window " + describe(window);
    else if (tip->rect.top() < button->rect.bottom() - 1)
        fault = "the tooltip at " + describe(tip->rect) + " is not under its button";
    for (const QString name : { "minimiseButton", "fullScreenButton", "closeButton" }) {
        const auto covered = app.byName(name);
        if (tip && covered && fault.isEmpty() && tip->rect.intersects(covered->rect))
            fault = "the tooltip at " + describe(tip->rect) + " covers " + name;
    }
    app.moveTo(window.center());
    if (!AppDriver::waitFor([&] { return !app.byText("保存对话"); }, 5000) && fault.isEmpty())
        fault = "the tooltip stays";
    return fault;
}

/// The send button takes a click: the words reach the model and its answer is saved.
QString WindowSizeTest::sendFault(Session &s)
{
    AppDriver &app = s.app;
    const QString words = QString("step %1").arg(s.sent + 1);
    s.service.queueText("好的");
    if (!app.clickName("composerField") || !app.typeInto("composerField", words))
        return "the composer took no words";
    if (!app.clickName("sendButton"))
        return "no send button to click";
    if (!AppDriver::waitFor([&] { return s.service.chatRequests().size() == s.sent + 1; }))
        return "nothing was sent";
    ++s.sent;
    const QJsonArray messages = s.service.chatBody(s.sent - 1)["messages"].toArray();
    if (messages.isEmpty() || messages.last()["content"].toString() != words)
        return "the model did not get the words typed";
    // The turn has ended once its answer is saved.
    if (!AppDriver::waitFor([&] {
            return readFile(s.app.dataRoot() + "/AIChat/chat1.json").count("好的") == s.sent;
        }))
        return "the answer was not saved";
    return {};
}

bool WindowSizeTest::slidersInView(AppDriver &app)
{
    // The sliders are at the foot of the settings; the wheel brings them into view (an
    // item out of view is not found at all).
    return AppDriver::waitFor([&] {
        const auto slider = app.byName("widthSlider");
        if (slider && slider->box.height() >= slider->rect.height() - 1)
            return true;
        if (const auto panel = app.byName("middlePanel"))
            app.scroll(panel->centre(), 3);
        return false;
    });
}

bool WindowSizeTest::dragSlider(AppDriver &app, const QString &name, bool toEnd)
{
    if (!slidersInView(app))
        return false;
    const auto item = app.byName(name);
    if (!item)
        return false;
    // The handle sits at the slider's position along its groove.
    const double handleX = item->rect.x() + 8
        + (item->rect.width() - 16) * app.property(name, "position").toDouble();
    const QPointF from(handleX, item->rect.center().y());
    app.press(from);
    for (int i = 1; i <= 4; ++i)
        app.moveTo(from + QPointF((toEnd ? 1 : -1) * item->rect.width() * i / 4.0, 0));
    app.release();
    return true;
}

void WindowSizeTest::contentFollowsTheWindow_data()
{
    // One running window through all rows, in order: each row changes its size one way
    // and states what it must then cover. Leaving maximised or full screen gives back the
    // size before.
    QTest::addColumn<Change>("how");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Fill>("fill");
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<bool>("thenClose");
    QTest::newRow("start size") << Change::None << QSize() << Fill::Size << StartSize << false;
    QTest::newRow("1500x950 by the window manager")
        << Change::Resize << QSize(1500, 950) << Fill::Size << QSize(1500, 950) << false;
    QTest::newRow("maximised by the window manager")
        << Change::Maximise << QSize() << Fill::Maximised << QSize() << false;
    QTest::newRow("full screen by the button, from maximised")
        << Change::FullScreenButton << QSize() << Fill::Screen << QSize() << false;
    QTest::newRow("full screen left: maximised again")
        << Change::FullScreenButton << QSize() << Fill::Maximised << QSize() << false;
    QTest::newRow("maximised left: the size before")
        << Change::Restore << QSize() << Fill::Size << QSize(1500, 950) << false;
    QTest::newRow("full screen by the button")
        << Change::FullScreenButton << QSize() << Fill::Screen << QSize() << false;
    QTest::newRow("full screen left: the size before")
        << Change::FullScreenButton << QSize() << Fill::Size << QSize(1500, 950) << false;
    QTest::newRow("corner dragged by hand")
        << Change::CornerDrag << QSize(-300, -200) << Fill::Size << QSize(1200, 750) << false;
    QTest::newRow("smaller than the minimum: the minimum")
        << Change::Resize << QSize(500, 300) << Fill::Size << MinimumSize << false;
    QTest::newRow("back again, then closed by its button")
        << Change::Resize << StartSize << Fill::Size << StartSize << true;
}

void WindowSizeTest::contentFollowsTheWindow()
{
    QFETCH(Change, how);
    QFETCH(QSize, size);
    QFETCH(Fill, fill);
    QFETCH(QSize, expected);
    QFETCH(bool, thenClose);
    Session *s = session();
    QVERIFY(s);
    AppDriver &app = s->app;
    const QRectF before = app.windowRect();
    QVERIFY(change(*s, how, size));
    const QRectF wanted = expectedRect(*s, fill, expected, before);
    QVERIFY2(settlesAt(app, wanted, fill),
        qPrintable(
            QString("the window is %1, not %2").arg(describe(app.windowRect()), describe(wanted))));
    const QString layout = layoutFault(app);
    app.snap(QString("size-%1").arg(QString(QTest::currentDataTag()).replace(' ', '-')));
    QVERIFY2(layout.isEmpty(), qPrintable(layout));
    const QString tooltip = tooltipFault(app);
    QVERIFY2(tooltip.isEmpty(), qPrintable(tooltip));
    const QString close = closeButtonFault(app);
    QVERIFY2(close.isEmpty(), qPrintable(close));
    const QString send = sendFault(*s);
    QVERIFY2(send.isEmpty(), qPrintable(send));
    if (thenClose) {
        // A real click: the conversation is saved and the window goes.
        QVERIFY(app.clickName("closeButton"));
        QCOMPARE(app.waitForExit(10000), std::optional<int>(0));
        m_session.reset();
    }
}

void WindowSizeTest::slidersAndWindowAgree_data()
{
    // The sliders show the window's size whatever changed it, and size the window when
    // let go; the height is stored while it moves, the width when it is let go; a size
    // changed otherwise is not stored (-1: nothing stored yet).
    QTest::addColumn<Change>("how");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Fill>("fill");
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<QSize>("stored");
    QTest::newRow("start size") << Change::None << QSize() << Fill::Size << StartSize
                                << QSize(-1, -1);
    QTest::newRow("resized by the window manager: the sliders follow")
        << Change::Resize << QSize(1300, 700) << Fill::Size << QSize(1300, 700) << QSize(-1, -1);
    QTest::newRow("width slider to its end")
        << Change::WidthSliderToEnd << QSize() << Fill::Size << QSize(1535, 700) << QSize(1535, -1);
    QTest::newRow("height slider to its end") << Change::HeightSliderToEnd << QSize() << Fill::Size
                                              << QSize(1535, 810) << QSize(1535, 810);
    QTest::newRow("height slider to its start")
        << Change::HeightSliderToStart << QSize() << Fill::Size << QSize(1535, 486)
        << QSize(1535, 486);
    QTest::newRow("width slider to its start: the minimum")
        << Change::WidthSliderToStart << QSize() << Fill::Size << MinimumSize << QSize(921, 486);
    QTest::newRow("maximised: the sliders show the screen's size")
        << Change::Maximise << QSize() << Fill::Maximised << QSize() << QSize(921, 486);
    // The height slider stands at its end already, so it does not move: nothing is stored.
    QTest::newRow("height slider let go while maximised: a window of the sliders' size")
        << Change::HeightSliderToEnd << QSize() << Fill::Size << QSize(1535, 810)
        << QSize(921, 486);
}

void WindowSizeTest::slidersAndWindowAgree()
{
    QFETCH(Change, how);
    QFETCH(QSize, size);
    QFETCH(Fill, fill);
    QFETCH(QSize, expected);
    QFETCH(QSize, stored);
    Session *s = session();
    QVERIFY(s);
    AppDriver &app = s->app;
    if (!app.byName("widthSlider")) {
        // The settings in the middle panel; the conversation stays in the right one.
        QVERIFY(app.clickName("railSettings"));
        QVERIFY(slidersInView(app));
    }
    const QRectF before = app.windowRect();
    QVERIFY(change(*s, how, size));
    const QRectF wanted = expectedRect(*s, fill, expected, before);
    QVERIFY2(settlesAt(app, wanted, fill),
        qPrintable(
            QString("the window is %1, not %2").arg(describe(app.windowRect()), describe(wanted))));
    QVERIFY(slidersInView(app));
    const auto shown = [&] {
        return QSize(app.property("widthValue", "text").toInt(),
            app.property("heightValue", "text").toInt());
    };
    const QSize window = wanted.size().toSize();
    QVERIFY2(AppDriver::waitFor([&] { return shown() == window; }, 3000),
        qPrintable(QString("the sliders show %1x%2 for a %3x%4 window")
                       .arg(shown().width())
                       .arg(shown().height())
                       .arg(window.width())
                       .arg(window.height())));
    const QString layout = layoutFault(app);
    app.snap(QString("sliders-%1").arg(QString(QTest::currentDataTag()).replace(' ', '-')));
    QVERIFY2(layout.isEmpty(), qPrintable(layout));
    const QString tooltip = tooltipFault(app);
    QVERIFY2(tooltip.isEmpty(), qPrintable(tooltip));
    const QString close = closeButtonFault(app);
    QVERIFY2(close.isEmpty(), qPrintable(close));
    const QString send = sendFault(*s);
    QVERIFY2(send.isEmpty(), qPrintable(send));
    // What the settings file holds now.
    const QJsonObject entries
        = QJsonDocument::fromJson(readFile(app.settingsFile())).object()["entries"].toObject();
    const auto value = [&](const char *key) {
        return entries.contains(key) ? int(entries[key]["value"].toDouble()) : -1;
    };
    QCOMPARE(QSize(value("customWindowWidth"), value("customWindowHeight")), stored);
}

void WindowSizeTest::portraitPageFollowsTheWindow_data()
{
    QTest::addColumn<Change>("how");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Fill>("fill");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("1500x950 by the window manager")
        << Change::Resize << QSize(1500, 950) << Fill::Size << QSize(1500, 950);
    QTest::newRow("maximised by the window manager")
        << Change::Maximise << QSize() << Fill::Maximised << QSize();
    QTest::newRow("maximised left: the size before")
        << Change::Restore << QSize() << Fill::Size << QSize(1500, 950);
    QTest::newRow("smaller than the minimum: the minimum")
        << Change::Resize << QSize(500, 300) << Fill::Size << MinimumSize;
}

void WindowSizeTest::portraitPageFollowsTheWindow()
{
    QFETCH(Change, how);
    QFETCH(QSize, size);
    QFETCH(Fill, fill);
    QFETCH(QSize, expected);
    Session *s = session(true);
    QVERIFY(s);
    AppDriver &app = s->app;
    const QRectF before = app.windowRect();
    QVERIFY(change(*s, how, size));
    const QRectF wanted = expectedRect(*s, fill, expected, before);
    QVERIFY2(settlesAt(app, wanted, fill), qPrintable(describe(app.windowRect())));
    AppDriver::settle(400);
    const QRectF window = app.windowRect();
    const auto navigation = app.byName("bottomNavigation");
    QVERIFY(navigation);
    const QString where = describe(navigation->rect) + " in " + describe(window);
    QVERIFY2(qAbs(navigation->rect.bottom() - window.bottom()) < 1, qPrintable(where));
    QVERIFY2(qAbs(navigation->rect.right() - window.right()) < 1, qPrintable(where));
    // The bar is drawn to the window's bottom-right corner (inside its rounding).
    const QImage shot = app.screenshot();
    app.snap(QString("portrait-%1").arg(QString(QTest::currentDataTag()).replace(' ', '-')));
    const QPoint corner(shot.width() - 16, shot.height() - 10);
    const QPoint inBar(shot.width() / 2, shot.height() - 10);
    QVERIFY2(near(shot.pixelColor(corner), shot.pixelColor(inBar)), qPrintable(where));
}

WRENLET_WINDOW_TEST_MAIN(WindowSizeTest)
#include "tst_windowsize.moc"
