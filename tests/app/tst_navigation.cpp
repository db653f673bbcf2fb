/*
 * Drives the shell's navigation in the tests and checks which pages end up on its two stacks, Root
 * and Panel. The table tests spell out calls as short strings such as "open About", which are
 * split into a verb and a name and turned into real calls. A small listener rebuilds both stacks
 * from the signals alone, so a missing or wrong signal shows up as a difference from the entries
 * that navigation itself reports. The other tests cover the section signal, opening a chat at a
 * given turn, and the faults raised for values that are no usable page, section or tool.
 */
#include "shellfixture.h"

#include "app/loadingsteps.h"
#include "app/navigation.h"
#include "base/log.h"
#include "support/conversationfixture.h"
#include "support/logcapture.h"

#include <QMetaEnum>
#include <QSignalSpy>
#include <QTest>

namespace {

// Looks the name up among the keys of the Page enum. An unknown or empty name gives Page(0), the
// same value QML passes for a misspelt one, so a typo in a table row reaches Navigation as a fault
// and not as some other page.
Page pageNamed(const QString &name)
{
    bool ok = false;
    const int value = QMetaEnum::fromType<Page>().keyToValue(name.toLatin1().constData(), &ok);
    return ok ? Page(value) : Page(0);
}

// Goes from a source URL back to a page name by trying every page, since the signals carry only
// the URL. The "?" matches no page name, so an unknown source fails the comparison visibly.
QString nameOf(const QUrl &source)
{
    for (const Page page : Pages::all()) {
        if (Pages::source(page) == source)
            return Pages::name(page);
    }
    return QStringLiteral("?");
}

/// What a view drawing the two stacks shows: it knows only the signals.
struct FollowingView {
    // Nothing is emitted for what was there before the view connected, so the start screen has to
    // be filled in by hand. The row with a lone "back" depends on it.
    QStringList root { QStringLiteral("Start") };
    QStringList panel;

    // The lambdas hold this object's address, so a view must not be copied or moved once it is
    // connected.
    explicit FollowingView(Navigation &navigation)
    {
        QObject::connect(&navigation, &Navigation::replaced,
            [this](Navigation::Stack stack, const QUrl &source, const QVariantMap &) {
                of(stack) = QStringList(nameOf(source));
            });
        QObject::connect(&navigation, &Navigation::pushed,
            [this](Navigation::Stack stack, const QUrl &source, const QVariantMap &) {
                of(stack).append(nameOf(source));
            });
        // The signal carries the depth that remains, not the number of pages removed. With
        // Landscape, Account and Devices on the root, closing Account ends at depth 1 and leaves
        // Landscape; depth 0 empties the panel.
        QObject::connect(&navigation, &Navigation::popped,
            [this](Navigation::Stack stack, int depth) { of(stack).resize(depth); });
    }
    QStringList &of(Navigation::Stack stack)
    {
        return stack == Navigation::Stack::Panel ? panel : root;
    }
};

QStringList names(const QList<Navigation::Entry> &entries)
{
    QStringList out;
    for (const Navigation::Entry &entry : entries)
        out << Pages::name(entry.page);
    return out;
}

} // namespace

/// Which page shows where: both stacks, back from every place, the sections, opening a
/// chat at a turn, and names that are no page or tool.
class NavigationTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs each slot with the one of the same name ending in _data, and runs the test
    // once per row with a new fixture each time.
    void stacks_data();
    void stacks();
    void sections();
    void openChatAtATurn();
    void unknownNamesAreProgrammingErrors_data();
    void unknownNamesAreProgrammingErrors();
};

void NavigationTest::stacks_data()
{
    // Steps: "main" (the shell shows the main page), "root <Page>", "open <Page>",
    // "top <Page>" (openOnTop), "close <Page>", "back" (its outcome is recorded).
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("root");
    QTest::addColumn<QStringList>("panel");
    QTest::addColumn<QString>("backs"); // outcomes of the backs in order: 1 went back, 0 not
    QTest::addColumn<int>("pressesToLeave"); // backFromMainPage emitted

    QTest::newRow("landscape: a page of the panel replaces what it shows")
        << true << QStringList { "main", "open About", "open Credits" }
        << QStringList { "Landscape" } << QStringList { "Credits" } << "" << 0;
    // The first back removes Credits and records 1. The second finds About alone in the panel and
    // records 0, which gives "10".
    QTest::newRow("landscape: a page on top goes back to the one below, the last stays")
        << true << QStringList { "main", "open About", "top Credits", "back", "back" }
        << QStringList { "Landscape" } << QStringList { "About" } << "10" << 0;
    // Account lands on the root above Landscape, so the single back takes it off and leaves both
    // panel pages alone.
    QTest::newRow("landscape: a page of its own goes first, the panel keeps its pages")
        << true << QStringList { "main", "open About", "top Credits", "open Account", "back" }
        << QStringList { "Landscape" } << QStringList { "About", "Credits" } << "1" << 0;
    QTest::newRow("landscape: a page of its own over another one")
        << true << QStringList { "main", "open Account", "open Devices", "back" }
        << QStringList { "Landscape", "Account" } << QStringList() << "1" << 0;
    QTest::newRow("landscape: the panel's only page closes to the placeholder")
        << true << QStringList { "main", "open AiChat", "close AiChat" }
        << QStringList { "Landscape" } << QStringList() << "" << 0;
    QTest::newRow("landscape: closing a page takes the pages above it")
        << true << QStringList { "main", "open Account", "open Devices", "close Account" }
        << QStringList { "Landscape" } << QStringList() << "" << 0;
    QTest::newRow("landscape: closing a page that is not open does nothing")
        << true << QStringList { "main", "open About", "close Credits", "close Devices" }
        << QStringList { "Landscape" } << QStringList { "About" } << "" << 0;
    QTest::newRow("landscape main page: back with nothing open does nothing")
        << true << QStringList { "main", "back" } << QStringList { "Landscape" } << QStringList()
        << "0" << 0;
    QTest::newRow("portrait: a page of the panel is a page of its own")
        << false << QStringList { "main", "open About", "top Credits" }
        << QStringList { "Portrait", "About", "Credits" } << QStringList() << "" << 0;
    // The first back closes AiChat. The other two find only the main page: each still counts as
    // handled and emits backFromMainPage, hence "111" with 2 signals. In landscape the same press
    // records 0 and emits nothing.
    QTest::newRow("portrait: back closes pages, then reaches the press-twice rule")
        << false << QStringList { "main", "open AiChat", "back", "back", "back" }
        << QStringList { "Portrait" } << QStringList() << "111" << 2;
    QTest::newRow("start screen: back does nothing")
        << true << QStringList { "back" } << QStringList { "Start" } << QStringList() << "0" << 0;
    // Without the main page there is no panel to fill, so ChatStyle goes onto the root even though
    // landscape is set.
    QTest::newRow("emergency page: pages open over it and back stops at it")
        << true << QStringList { "root SoftwareSettings", "open ChatStyle", "back", "back" }
        << QStringList { "SoftwareSettings" } << QStringList() << "10" << 0;
    QTest::newRow("the main page replaces an emergency page and what is over it")
        << true << QStringList { "root DataManagement", "open About", "main", "open Credits" }
        << QStringList { "Landscape" } << QStringList { "Credits" } << "" << 0;
    // Showing the main page a second time must not reset the root, or Account would be lost.
    QTest::newRow("the main page shown again keeps what is open")
        << false << QStringList { "main", "open Account", "main" }
        << QStringList { "Portrait", "Account" } << QStringList() << "" << 0;
}

void NavigationTest::stacks()
{
    QFETCH(bool, landscape);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, root);
    QFETCH(QStringList, panel);
    QFETCH(QString, backs);
    QFETCH(int, pressesToLeave);
    Fixture f([landscape](SettingsStore &s) {
        QCoro::waitFor(s.setBool(QStringLiteral("applyLandscape"), landscape));
    });
    Navigation &navigation = f.context->navigation();
    // Has to be connected before the first step, because a missed signal cannot be recovered
    // later.
    FollowingView view(navigation);
    QSignalSpy leave(&navigation, &Navigation::backFromMainPage);
    QString backed;
    // Comparing inside the loop catches a wrong signal at the step that caused it, even when a
    // later replacement would hide it.
    for (const QString &step : std::as_const(steps)) {
        // "open About" splits into "open" and "About". "main" and "back" have no second part, so
        // their page is Page(0) and goes unused.
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        const Page page = pageNamed(step.section(QLatin1Char(' '), 1));
        if (verb == "main")
            f.context->shell().showMainPage();
        else if (verb == "root")
            navigation.showRoot(page);
        else if (verb == "open")
            navigation.open(page);
        else if (verb == "top")
            navigation.openOnTop(page);
        else if (verb == "close")
            navigation.close(page);
        else if (verb == "back")
            backed += navigation.back() ? "1" : "0";
        else
            QFAIL(qPrintable(step));
        // The view follows every step.
        QCOMPARE(view.root, names(navigation.entries(Navigation::Stack::Root)));
        QCOMPARE(view.panel, names(navigation.entries(Navigation::Stack::Panel)));
    }
    QCOMPARE(names(navigation.entries(Navigation::Stack::Root)), root);
    QCOMPARE(names(navigation.entries(Navigation::Stack::Panel)), panel);
    QCOMPARE(backed, backs);
    QCOMPARE(leave.count(), pressesToLeave);
}

void NavigationTest::sections()
{
    Fixture f;
    Navigation &navigation = f.context->navigation();
    QCOMPARE(navigation.section(), Navigation::Section::Conversations);
    QSignalSpy changed(&navigation, &Navigation::sectionChanged);
    navigation.showSection(Navigation::Section::Settings);
    // Repeating the current section must stay silent, which is why two calls are expected to give
    // one signal.
    navigation.showSection(Navigation::Section::Settings);
    QCOMPARE(navigation.section(), Navigation::Section::Settings);
    QCOMPARE(changed.count(), 1);
}

void NavigationTest::openChatAtATurn()
{
    Fixture f;
    connectShell(*f.context);
    ConversationFixture::addStudents(*f.context);
    const QString uid = ConversationFixture::writeChat(
        *f.context, ConversationFixture::Alice, ConversationFixture::longConversation(40, 0));
    QVERIFY(f.context->chatList().loadChatList());
    Navigation &navigation = f.context->navigation();
    f.context->shell().showMainPage();
    QList<QVariantMap> shown;
    // Counts only the conversation screen replacing the panel's content, so the size of the list
    // tells how often a chat was shown and its last entry with which arguments.
    connect(&navigation, &Navigation::replaced,
        [&](Navigation::Stack stack, const QUrl &source, const QVariantMap &arguments) {
            if (stack == Navigation::Stack::Panel
                && source == Pages::source(Pages::conversationScreen()))
                shown << arguments;
        });

    // One call opens the chat and shows its screen at the turn.
    navigation.openChat(uid, 17);
    // The screen appears only after the event loop has run, so the check polls instead of
    // comparing at once.
    QTRY_COMPARE(shown.size(), 1);
    QCOMPARE(f.context->conversation().chatId(), uid);
    QCOMPARE(shown.first().value("messageIndex"), QVariant(17));
    // The stored entry must hold the same arguments as the signal, so that reading the stack also
    // yields the turn.
    QCOMPARE(navigation.entries(Navigation::Stack::Panel).first().arguments, shown.first());
    // A tap on the row asks for no turn: the newest shows.
    navigation.openChat(uid);
    QTRY_COMPARE(shown.size(), 2);
    QVERIFY(!shown.last().contains("messageIndex"));
    // A chat opened another way does not take an earlier request's turn.
    navigation.openChat(QStringLiteral("NOSUCHCHAT"), 3);
    // Opens the chat through the conversation object, bypassing Navigation::openChat, right after
    // a request for turn 3 that found no chat. That 3 must not stick to this chat.
    const std::optional<ChatTile> tile = f.context->chatList().findChat(uid);
    QVERIFY(tile);
    QVERIFY(QCoro::waitFor(
        f.context->conversation().openChat(*tile, OpenConversation::Layout::Landscape)));
    QTRY_COMPARE(shown.size(), 3);
    QVERIFY(!shown.last().contains("messageIndex"));

    // A chat that is gone (a notification of a deleted chat) opens nothing.
    LogCapture log;
    navigation.openChat(QStringLiteral("WRENDGONE"), 2);
    // There is no signal to wait for when nothing should happen, so the event loop gets 50 ms in
    // which a wrong opening could show itself.
    QTest::qWait(50);
    QCOMPARE(shown.size(), 3);
    QVERIFY(log.contains(QStringLiteral("要打开的聊天已不存在: WRENDGONE")));
}

void NavigationTest::unknownNamesAreProgrammingErrors_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("fault");
    // What QML passes for a misspelt name is 0.
    QTest::newRow("open a misspelt page") << "open 0"
                                          << "没有这个页面: 0";
    // Toast and Landscape are real keys of Page, so the fault names them; they are refused because
    // they cannot be opened as pages.
    QTest::newRow("open a part of the window") << "open Toast"
                                               << "没有这个页面: Toast";
    QTest::newRow("open the main page as a page") << "open Landscape"
                                                  << "没有这个页面: Landscape";
    // Account may be opened over another page but not serve as the bottom one, unlike
    // SoftwareSettings in the stacks() rows.
    QTest::newRow("a page of its own at the bottom") << "root Account"
                                                     << "这个页面不能作为根页面: Account";
    QTest::newRow("close a misspelt page") << "close 0"
                                           << "没有这个页面: 0";
    QTest::newRow("a misspelt section") << "section 0"
                                        << "没有这个栏目: 0";
    QTest::newRow("a misspelt tool") << "tool 0"
                                     << "没有这个工具: 0";
    QTest::newRow("a tool nobody set up") << "tool AddGroup"
                                          << "没有这个工具: AddGroup";
}

void NavigationTest::unknownNamesAreProgrammingErrors()
{
    QFETCH(QString, call);
    QFETCH(QString, fault);
    Fixture f;
    Navigation &navigation = f.context->navigation();
    FollowingView view(navigation);
    f.context->shell().showMainPage();
    QStringList faults;
    // Collects the faults in a local list so the test can go on and inspect them.
    const Log::FaultHandler previous
        = Log::setFaultHandler([&faults](const QString &text) { faults << text; });
    LogCapture log;
    QSignalSpy toasts(&f.context->ui(), &Interaction::toastRequested);
    const QString verb = call.section(QLatin1Char(' '), 0, 0);
    const QString name = call.section(QLatin1Char(' '), 1);
    const Page page = name == "0" ? Page(0) : pageNamed(name);
    // The name is ignored for "section", and "tool" knows only 0 and AddGroup. A row with another
    // value needs its own branch here.
    if (verb == "open")
        navigation.open(page);
    else if (verb == "root")
        navigation.showRoot(page);
    else if (verb == "close")
        navigation.close(page);
    else if (verb == "section")
        navigation.showSection(Navigation::Section(0));
    else if (name == "0")
        f.context->shell().runTool(ShellController::Tool(0));
    else
        f.context->shell().runTool(ShellController::Tool::AddGroup);
    // Restored before the first check, because a failing QCOMPARE returns at once and would leave
    // a handler pointing at the dead local list.
    Log::setFaultHandler(previous);
    // Comparing the whole list also proves that the call raised exactly one fault.
    QCOMPARE(faults, QStringList(fault));
    QVERIFY(log.contains("程序错误: " + fault));
    // Nothing opened, and no toast stands in for the fault.
    QCOMPARE(view.root, QStringList("Landscape"));
    QCOMPARE(view.panel, QStringList());
    QCOMPARE(toasts.count(), 0);
}

// The test class is declared in a .cpp file, so moc's output for it has to be included below.
QTEST_MAIN(NavigationTest)
#include "tst_navigation.moc"
