// The boundary between the core and the views: answers that arrive as script values,
// toasts that queue instead of hiding each other, the busy overlay that steps aside for a
// question, and the desktop's colour scheme read from the portal.
#include "fakeportal.h"

#include "app/appcontext.h"
#include "base/interaction.h"
#include "support/testhome.h"
#include "ui/systemcolorscheme.h"

#include <QDir>
#include <QGuiApplication>
#include <QJSEngine>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>

// ScriptHost plays the view and answers through a real script engine, and await() keeps the event
// loop running until a task ends. The colour scheme tests use a private bus, so the desktop's own
// portal cannot influence them.
class InteractionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scriptAnswersBecomePlainValues_data();
    void scriptAnswersBecomePlainValues();
    void diffPicturesPickedInTheViewAreCopied();
    void toastsQueue_data();
    void toastsQueue();
    void busyOverlayStepsAsideForAQuestion();
    void colourSchemeFollowsThePortal();
    void colourSchemeWithoutPortalUsesThePalette();
};

namespace {

/// Answers every question of `ui` from script, as the dialog host does.
struct ScriptHost {
    QJSEngine engine;
    // Script source, not a value: it is pasted into the call as it stands, so a string needs its
    // own quotes.
    QString answer;
    // Answers each request at once, while the signal is still being emitted. The connection
    // captures this and belongs to ui, so the host has to exist whenever ui sends a request. Set
    // answer before making the request.
    explicit ScriptHost(Interaction &ui)
    {
        // Without this the engine's garbage collector could take ownership of an object without a
        // parent and delete it, though it belongs to the test or to the context.
        QJSEngine::setObjectOwnership(&ui, QJSEngine::CppOwnership);
        engine.globalObject().setProperty("Interaction", engine.newQObject(&ui));
        QObject::connect(&ui, &Interaction::requested, &ui,
            [this](int id, const QString &, const QVariantMap &) {
                // For id 3 and the answer true this evaluates "Interaction.respond(3, true)", so
                // the value goes through the same conversion from script to C++ as an answer from
                // QML.
                const QJSValue result
                    = engine.evaluate(QString("Interaction.respond(%1, %2)").arg(id).arg(answer));
                // evaluate() returns a script exception as a value. Without the warning, a mistake
                // in the answer would show only as a request that never finishes.
                if (result.isError())
                    qWarning("script answer failed: %s", qPrintable(result.toString()));
            });
    }
};

/// The task's result once it has finished (the event loop runs meanwhile); a default
/// value when it did not finish in five seconds.
template <typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> result;
    // The lambda has no captures: the task moves into a parameter and so lives in the coroutine's
    // frame, while the lambda object is gone after this statement. A filled result is the sign
    // that the task has finished.
    [](QCoro::Task<T> t, std::optional<T> &out) -> QCoro::Task<> { out = co_await std::move(t); }(
                                                    std::move(task), result);
    // At most 250 rounds of 20 ms, and the loop ends early as soon as there is a result.
    for (int waited = 0; !result && waited < 5000; waited += 20)
        QTest::qWait(20);
    return result.value_or(T());
}

} // namespace

void InteractionTest::scriptAnswersBecomePlainValues_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("paths as a script array")
        << "pickFiles"
        << R"(["/p/a.png", "/p/b.png"])" << QVariant(QStringList { "/p/a.png", "/p/b.png" });
    // An empty array stays a list, while null in the next row becomes an invalid QVariant. The two
    // differ in type, which the test compares.
    QTest::newRow("empty array is no choice") << "pickFiles"
                                              << "[]" << QVariant(QStringList());
    QTest::newRow("null paths is no choice") << "pickFiles"
                                             << "null" << QVariant();
    QTest::newRow("a folder") << "pickFolder"
                              << R"("/home/t/备份")" << QVariant(QString("/home/t/备份"));
    QTest::newRow("yes") << "confirm"
                         << "true" << QVariant(true);
    // A script would treat 1 as true in a condition, but the answer to a confirmation is not
    // converted that way.
    QTest::newRow("a number is no yes") << "confirm"
                                        << "1" << QVariant(false);
    // Script numbers have no separate 64-bit integer type, so the id must be turned into a qint64
    // on the way in.
    QTest::newRow("a student id as a script number") << "pickStudent"
                                                     << "301" << QVariant(qint64(301));
    QTest::newRow("text") << "input"
                          << R"("晚自习")" << QVariant(QString("晚自习"));
}

void InteractionTest::scriptAnswersBecomePlainValues()
{
    QFETCH(QString, kind);
    QFETCH(QString, script);
    QFETCH(QVariant, expected);
    Interaction ui;
    ScriptHost host(ui);
    host.answer = script;
    const QVariant answer = await(ui.request(kind, {}));
    // The type is compared first because QVariant's equality converts between number types: a
    // double 301 would equal the qint64 301.
    QCOMPARE(answer.typeId(), expected.typeId());
    QCOMPARE(answer, expected);
}

void InteractionTest::diffPicturesPickedInTheViewAreCopied()
{
    // Locals are destroyed in reverse order, so the script host goes before the context whose
    // Interaction it wraps, and the home folder goes last.
    TestHome home;
    AppContext context(home.dataPaths(), home.settingsFile());
    const QString picked = home.path() + "/Pictures/smile.png";
    QVERIFY(TestHome::writeFile(picked, TestHome::png(Qt::red, QSize(8, 8))));
    ScriptHost host(context.ui());
    host.answer = QString(R"(["%1"])").arg(picked);
    QSignalSpy toasts(&context.ui(), &Interaction::toastRequested);
    // addDiffs() asks for files through the context's Interaction, the host answers with the
    // picture's path, and the result is the number of pictures copied.
    const int copied = await(context.customStudents().addDiffs(100001));
    QCOMPARE(copied, 1);
    QVERIFY(QFile::exists(home.dataPaths().customDiffFolder(100001) + "/smile.png"));
    QCOMPARE(toasts.last().first().toString(), QString("已添加 1 张差分"));
}

void InteractionTest::toastsQueue_data()
{
    // Messages sent at once, and the order in which they show.
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("start-up warnings then the feed's")
        << QStringList { "加载本地聊天记录失败：坏了", "网络错误" }
        << QStringList { "加载本地聊天记录失败：坏了", "网络错误" };
    QTest::newRow("the same words twice show once")
        << QStringList { "已保存", "已保存" } << QStringList { "已保存" };
    // Together with the row above, this shows that a repeat is dropped next to its twin but kept
    // when another message stands between them.
    QTest::newRow("repeats apart both show")
        << QStringList { "甲", "乙", "甲" } << QStringList { "甲", "乙", "甲" };
    QTest::newRow("empty text shows nothing") << QStringList { "" } << QStringList();
}

void InteractionTest::toastsQueue()
{
    QFETCH(QStringList, sent);
    QFETCH(QStringList, shown);
    Interaction ui;
    QStringList seen;
    // Only changes that leave a toast on show are recorded, so hiding one adds nothing to the
    // list.
    connect(&ui, &Interaction::toastChanged, &ui, [&] {
        if (ui.toastShown())
            seen << ui.toastText();
    });
    for (const QString &text : sent)
        ui.toast(text);
    // The first shows at once and stays; nothing else replaces it meanwhile.
    if (!shown.isEmpty()) {
        QCOMPARE(seen, QStringList { shown.first() });
        // Half the display time is long enough for a wrong replacement to appear and short enough
        // that the first toast is still up.
        QTest::qWait(Interaction::ToastMs / 2);
        QCOMPARE(ui.toastText(), shown.first());
        QVERIFY(ui.toastShown());
    }
    // Allows each toast its display time and the gap after it, plus a second of slack. With
    // nothing to show, the lists are equal at once.
    QTRY_COMPARE_WITH_TIMEOUT(
        seen, shown, shown.size() * (Interaction::ToastMs + Interaction::ToastGapMs) + 1000);
    QTRY_VERIFY_WITH_TIMEOUT(!ui.toastShown(), Interaction::ToastMs + 1000);
}

void InteractionTest::busyOverlayStepsAsideForAQuestion()
{
    Interaction ui;
    // Keeps ui busy to the end of the test, so busy() stays true while only busyShown() changes.
    BusyGuard busy(ui);
    QVERIFY(ui.busyShown());
    int asked = -1;
    connect(&ui, &Interaction::requested, &ui, [&](int id) { asked = id; });
    bool done = false;
    // The coroutine runs up to its first wait inside the call, so the request has been sent and
    // asked is set before the next line, without running the event loop.
    [](Interaction &i, bool &d) -> QCoro::Task<> {
        co_await i.pickFiles("选择头像", true, 1);
        d = true;
    }(ui, done);
    QVERIFY(asked > 0);
    QVERIFY(ui.busy());
    QVERIFY(!ui.busyShown());
    // An empty list is an answer too: it ends the question and brings the overlay back.
    ui.respond(asked, QStringList());
    QTRY_VERIFY(done);
    QVERIFY(ui.busyShown());
    // A second answer to the same question changes nothing.
    ui.respond(asked, QStringList { "/x.png" });
    QVERIFY(ui.busyShown());
}

void InteractionTest::colourSchemeFollowsThePortal()
{
    PrivateBus bus;
    if (!bus.started())
        QSKIP("dbus-daemon is not available");
    FakePortal portal;
    // In the portal's colour scheme setting, 1 means prefer dark and 2 prefer light. It is set
    // before the portal is published, so the first read already finds it.
    portal.setScheme(1);
    QVERIFY(portal.publish(bus.connect("portal")));
    SystemColorScheme scheme(bus.connect("app"));
    QTRY_VERIFY(scheme.settled());
    QCOMPARE(portal.reads(), 1);
    QVERIFY(scheme.dark());
    QSignalSpy changed(&scheme, &SystemColorScheme::changed);
    portal.setScheme(2);
    QTRY_COMPARE(changed.size(), 1);
    QVERIFY(!scheme.dark());
    // Other settings of the portal are not the colour scheme.
    portal.announce("org.freedesktop.appearance", "accent-color", 1);
    // That nothing happens cannot be polled for, so a wrong signal is given 100 ms to arrive
    // before the count is checked.
    QTest::qWait(100);
    QCOMPARE(changed.size(), 1);
}

void InteractionTest::colourSchemeWithoutPortalUsesThePalette()
{
    PrivateBus bus;
    if (!bus.started())
        QSKIP("dbus-daemon is not available");
    // A bus without a portal: the answer comes from the palette, and nothing waits.
    SystemColorScheme scheme(bus.connect("app"));
    QTRY_VERIFY(scheme.settled());
    QCOMPARE(scheme.portalPreference(), SystemColorScheme::Preference::None);
    // Lightness runs from 0 to 255, so a window colour in the lower half counts as dark.
    QCOMPARE(scheme.dark(), QGuiApplication::palette().color(QPalette::Window).lightness() < 128);
}

// The full main is needed here, since reading the palette takes a QGuiApplication.
QTEST_MAIN(InteractionTest)
#include "tst_interaction.moc"
