/*
 * Runs the shell controller without a window, from loading through the emergency pages to going
 * back and closing. Each test builds a fixture, gives the controller its own loading steps, clock
 * or save hook, and then drives the coroutines with QCoro::waitFor or lets the event loop run
 * them. Steps and signal handlers capture locals of the test by pointer or reference, and where
 * order matters they append to one shared list that is compared as a whole. The replacements have
 * to be set before the call that uses them.
 */
#include "shellfixture.h"

#include "app/appcontext.h"
#include "app/loadingsteps.h"
#include "base/async.h"
#include "support/logcapture.h"
#include "support/testhome.h"
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <stdexcept>

namespace {

// Makes a step that notes its name and then succeeds (empty text), reports an error text or throws
// that text. The list behind the order pointer must outlive the step.
LoadingSteps::Step recording(
    QStringList *order, const QString &name, QString error = {}, bool throws = false)
{
    // The captures are read after the pause, and a coroutine lambda reaches them through the
    // lambda object, so that object has to stay alive until the task ends.
    return [order, name, error, throws]() -> QCoro::Task<QString> {
        // A real suspension: if the steps were started together instead of awaited one by one,
        // nothing would guarantee the order in the list.
        co_await Async::pause(1);
        order->append(name);
        // The name is appended before this, so a throwing step still shows up in the order.
        if (throws)
            throw std::runtime_error(error.toStdString());
        co_return error;
    };
}

} // namespace

/// The loading steps, the emergency page, going back and closing.
class ShellTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void loadingRunsInOrderAndGuardsEachFile_data();
    void loadingRunsInOrderAndGuardsEachFile();
    void mainPageDelayCountsFromTheLoadedMark();
    void damagedChatListIsReportedAndMainPageOpens();
    void emergencyEntries_data();
    void emergencyEntries();
    void loadingReplacesEmergencyPageByMainPage();
    void backTwice_data();
    void backTwice();
    void closeSavesFirst();
};

void ShellTest::loadingRunsInOrderAndGuardsEachFile_data()
{
    QTest::addColumn<int>("failing"); // index of the failing user file, -1 none
    QTest::addColumn<bool>("throws");
    QTest::newRow("all files load") << -1 << false;
    QTest::newRow("chat list fails with an error text") << 0 << false;
    // Index 2 is 学生备注 in the test's list of names.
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
    // The throws flag holds for the whole row: with failing = 2 all four files throw, but only
    // 学生备注 has an error text, and the single toast expected below is the one for that name.
    for (int i = 0; i < names.size(); ++i)
        steps.userFiles.append(
            { names[i], recording(&order, names[i], i == failing ? "坏了" : QString(), throws) });
    ShellController &shell = f.context->shell();
    // Notes the page at the moment the sync starts, so "wiki:main" shows that the main page was
    // already open by then.
    steps.startWikiSync = [&order, &shell] { order << QStringLiteral("wiki:") + shell.page(); };
    steps.startAutomaticBackup = [&order] { order << "backup"; };
    shell.setLoadingSteps(steps);
    // These handlers write into the same list as the steps, which places the signals between them.
    connect(&shell, &ShellController::loadedChanged, [&] { order << "loaded"; });
    connect(&shell, &ShellController::pageChanged, [&] { order << "page:" + shell.page(); });

    QCoro::waitFor(shell.runLoading());

    // The expected order is the same for each row: a failing first file, for example, still lets
    // the other three load and the main page open.
    QCOMPARE(order,
        QStringList({ "catalogue", "schools", "feed", "stickers", "本地聊天记录", "自定义学生",
            "学生备注", "常用学生", "loaded", "page:main", "wiki:main", "backup" }));
    QVERIFY(shell.loaded());
    // The sticker step fails in each row but is only logged, so the toast counts below belong to
    // the user files alone.
    QVERIFY(log.contains("加载特殊学生失败: no gallery"));
    if (failing < 0) {
        QCOMPARE(toasts.count(), 0);
        QVERIFY(!log.hasPrefix("加载本地聊天记录失败"));
    } else {
        QCOMPARE(toasts.count(), 1);
        // The toast is written with a full-width colon, the log line with an ASCII colon and a
        // space.
        QCOMPARE(toasts.first().first().toString(), "加载" + names[failing] + "失败：坏了");
        QVERIFY(log.contains("加载" + names[failing] + "失败: 坏了"));
    }
}

void ShellTest::mainPageDelayCountsFromTheLoadedMark()
{
    // What the loaded mark sets off runs inside the 300 ms, not before them: a mark whose
    // listeners take 250 ms still has the main page about 300 ms after it (550 ms when the
    // delay started after them; the bound leaves room for a slow machine).
    Fixture f;
    ShellController &shell = f.context->shell();
    shell.setLoadingSteps(LoadingSteps {});
    QElapsedTimer sinceMark;
    connect(&shell, &ShellController::loadedChanged, [&] {
        // Started before the sleep, so the time is counted from the mark and not from the end of
        // its listeners.
        sinceMark.start();
        // Blocks the thread on purpose: a directly connected handler runs inside the emit and
        // holds up the controller.
        QThread::msleep(250);
    });
    qint64 shownAfter = -1;
    connect(&shell, &ShellController::pageChanged, [&] { shownAfter = sinceMark.elapsed(); });
    QCoro::waitFor(shell.runLoading());
    QCOMPARE(shell.page(), ShellController::MainPage);
    // 295 leaves 5 ms for a timer that fires a little early; 500 stays below the 550 ms that 250 +
    // 300 would give.
    QVERIFY2(shownAfter >= 295 && shownAfter < 500, qPrintable(QString::number(shownAfter)));
}

void ShellTest::damagedChatListIsReportedAndMainPageOpens()
{
    Fixture f;
    // The JSON breaks off in the middle of an object, so the file exists but can't be parsed.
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
    QVERIFY2(
        loadToasts.first().startsWith("加载本地聊天记录失败："), qPrintable(loadToasts.first()));
    QCOMPARE(f.context->shell().page(), ShellController::MainPage);
    // The anonymous student is always there after loading.
    QVERIFY(f.context->catalogue().mainCatalogue().contains(99));
}

// An entry counts as forced only when it is confirmed before loading is done; once loaded, nothing
// is asked and the page opens directly.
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
    // The answer is set to no here and the page still opens, which shows that it isn't consulted
    // after loading.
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
    // Has to be set before the entry is run, because the question is answered during that call.
    f.answer = yes;
    ShellController &shell = f.context->shell();
    if (loaded) {
        // Loading done, but still on the start screen (inside the 300 ms).
        LoadingSteps none;
        shell.setLoadingSteps(none);
        // Started without waiting: runLoading would only come back with the main page open, too
        // late to see the start screen with loading done.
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
    // Keeps loading unfinished until the flag is set; each pause hands control back to the event
    // loop, so the rescue entry can run meanwhile.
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
    // Polled, because the held step first has to notice the flag and the main page follows the
    // loaded mark with a delay.
    QTRY_COMPARE(shell.page(), ShellController::MainPage);
}

void ShellTest::backTwice_data()
{
    QTest::addColumn<QList<qint64>>("presses"); // clock values in ms
    QTest::addColumn<int>("toasts");
    QTest::addColumn<int>("closeAt"); // index of the press that closes, -1 none
    QTest::newRow("one press only warns") << QList<qint64> { 0 } << 1 << -1;
    QTest::newRow("second press within a second closes") << QList<qint64> { 0, 600 } << 1 << 1;
    // 1099 - 100 = 999 ms, the longest gap that still closes.
    QTest::newRow("just inside the window") << QList<qint64> { 100, 1099 } << 1 << 1;
    QTest::newRow("exactly one second later warns again") << QList<qint64> { 0, 1000 } << 2 << -1;
    QTest::newRow("1.5 s apart warns twice") << QList<qint64> { 0, 1500 } << 2 << -1;
    // 1500 comes too late for the press at 0, so it warns and opens a new window; 2000 is 500 ms
    // after it and closes at index 2.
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
    // The controller reads the time from this variable, so the gaps are exact and no real waiting
    // is needed.
    shell.setClock([&now] { return now; });
    QSignalSpy toastSpy(&f.context->ui(), &Interaction::toastRequested);
    QSignalSpy closeSpy(&shell, &ShellController::closeRequested);
    int closedAt = -1;
    for (int i = 0; i < presses.size(); ++i) {
        now = presses[i];
        // Only the first press that reports a close is kept.
        if (shell.portraitBack() && closedAt < 0)
            closedAt = i;
    }
    QCOMPARE(closedAt, closeAt);
    QCOMPARE(closeSpy.count(), closeAt < 0 ? 0 : 1);
    QCOMPARE(toastSpy.count(), toasts);
    // The first press warns in each row, so the list is never empty here.
    QCOMPARE(toastSpy.first().first().toString(), QString("再按一次退出应用"));
}

void ShellTest::closeSavesFirst()
{
    Fixture f;
    ShellController &shell = f.context->shell();
    QStringList order;
    bool saves = true;
    // The pause makes the save finish later than runClose begins; "closed" would come first if the
    // controller didn't wait for the result.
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
    // The hook holds a reference to this flag, so the second close sees the failure without a new
    // hook.
    saves = false;
    QCoro::waitFor(shell.runClose());
    QCOMPARE(order, QStringList({ "save failed" }));
}

// A core application is enough, as nothing is drawn. The moc file is included because the Q_OBJECT
// class is declared in a .cpp file.
QTEST_GUILESS_MAIN(ShellTest)
#include "tst_shell.moc"
