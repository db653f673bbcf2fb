// The AI conversation screen in the real window: what it shows, the composer, the lazy
// message list, copying, the status line, scrolling, the configuration dialog, the
// student strip, and where each layout puts it.
#include "fakemodelservice.h"
#include "support/conversationfixture.h"
#include "support/shellharness.h"

#include "app/pages.h"

#include "chat/chatmessage.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQuickStyle>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Drives the chat screen through a running window, with a fake model service in place of a real
// one. A test builds a PageFixture, adjusts the service's answers if it needs to, then calls
// open(), which starts the window, writes a chat to disk, opens it and waits until the page and
// its turns are there. From then on the test finds items by objectName, clicks or types, and
// compares what is drawn with the controllers, the requests the service received and the files on
// disk. Effects arrive through the event loop, so most results are polled for instead of read
// straight after the action.
Q_IMPORT_QML_PLUGIN(WrenletPlugin)

namespace {

// Doubles as the page that open() requests by name when no message index is given.
const Page PageSource = Page::AiChat;

// Walks the visual tree depth first, a parent before its children, and keeps every match. It
// follows childItems() and not QObject children, because items made by views and repeaters hang in
// the visual tree. A null root gives an empty list, so callers can take value(0) and get null when
// nothing matches.
QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> out;
    if (!root)
        return out;
    if (root->objectName() == name)
        out << root;
    for (QQuickItem *child : root->childItems())
        out += itemsNamed(child, name);
    return out;
}

/// The window with the custom provider pointing at a fake model service, and one AI chat
/// with Alice open on the conversation screen.
struct PageFixture {
    // Declared before the harness, so it is destroyed after it: the window never outlives the
    // service it talks to.
    FakeModelService service;
    std::unique_ptr<ShellHarness> harness;
    // Collects toast texts from the moment open() has started the window. Tests search it
    // afterwards, so a toast that has already faded still counts.
    QStringList toasts;

    // The service listens before its base URL goes into the settings. With stream set, the custom
    // entry becomes {"customUrl":"…","model":"fake-model","enabled":true,"stream":true}; without
    // it the last key is left out. The settings are handed over as a callback, and the window
    // itself starts only in open(), which leaves tests room to change the answers first.
    explicit PageFixture(bool landscape = true, bool stream = false)
    {
        service.listen();
        // A fallback that tests may replace before or after opening the chat.
        service.setDefaultAnswer(FakeResponse::json(FakeModelService::textAnswer("好的，老师。")));
        // The pieces are joined as raw text, so the commas and braces at each seam matter. The
        // second provider is enabled so that the configuration dialog has something to switch to.
        const QString providers = R"({"custom":{"customUrl":")" + service.baseUrl()
            + R"(","model":"fake-model","enabled":true)" + (stream ? R"(,"stream":true)" : "")
            + R"(},"deepseek":{"enabled":true}})";
        harness = std::make_unique<ShellHarness>([=](SettingsStore &s) {
            s.setString("aiProviderConfigs", providers);
            s.setBool("applyLandscape", landscape);
        });
    }

    ShellHarness &h() { return *harness; }
    AppContext &context() { return harness->context(); }

    /// Opens the chat of `turns`; at `messageIndex` as a chosen search result does (the
    /// conversation screen the open shows), else on the page opened by name.
    bool open(const QJsonArray &turns, int messageIndex = -1)
    {
        if (!harness->start())
            return false;
        QObject::connect(&context().ui(), &Interaction::toastRequested,
            [this](const QString &t) { toasts << t; });
        // A stack that cannot be found counts as settled. This lets the same wait serve both
        // layouts, even where one of the two stacks does not exist.
        const auto settled = [&](const char *stack) {
            QQuickItem *item = harness->find(stack);
            return !item || !item->property("busy").toBool();
        };
        // The start-up transition has to finish before navigation begins, or the chat would be
        // opened on top of a page change still in progress.
        ShellHarness::waitFor([&] {
            return context().shell().page() == ShellController::MainPage && settled("rootStack");
        });
        // The order matters: writing the chat yields the id, the chat's own configuration file is
        // named after that id, and the list is loaded once both files are on disk.
        ConversationFixture::addStudents(context());
        const QString uid
            = ConversationFixture::writeChat(context(), ConversationFixture::Alice, turns);
        // Names the provider and nothing else, so the remaining chat options show their defaults
        // in the dialog.
        TestHome::writeFile(context().paths().aiChatConfigFile(uid), R"({"provider":"custom"})");
        context().chatList().loadChatList();
        // The window's start shows the screen of every chat that opens; so does this one.
        if (messageIndex >= 0)
            QObject::connect(&context().conversation(), &OpenConversation::opened,
                &context().navigation(), [this] { context().navigation().showOpenChat(); });
        context().navigation().openChat(uid, messageIndex);
        // Opening may finish later, so the id is awaited before the page is requested.
        if (!ShellHarness::waitFor([&] { return context().conversation().chatId() == uid; }))
            return false;
        if (messageIndex < 0)
            context().navigation().open(PageSource);
        // Two waits in sequence: first the page is visible and neither stack is animating, then
        // the conversation holds as many turns as were written. An empty chat meets the second at
        // once with 0 turns.
        return ShellHarness::waitFor([&] {
            return shown(harness->find("aiChatPage")) && settled("rootStack")
                && settled("rightPanel");
        }) && ShellHarness::waitFor([&] {
            return context().conversation().count() == turns.size();
        });
    }

    QQuickItem *list() { return harness->find("messageList"); }
    // Searches the list's contentItem, where the view keeps its delegates. The result holds the
    // bubbles that exist right now, including any built just outside the visible area, so its size
    // measures how lazy the list is.
    QList<QQuickItem *> bubbles()
    {
        QQuickItem *l = list();
        if (!l)
            return {};
        QQuickItem *content = l->property("contentItem").value<QQuickItem *>();
        return itemsNamed(content, "messageBubble");
    }
    /// The bubble of a turn by its position in the conversation, when it is built.
    QQuickItem *bubbleAt(int position)
    {
        // Compares the position property because the order of a view's child items says nothing
        // about the order of the turns.
        for (QQuickItem *b : bubbles())
            if (b->property("position").toInt() == position)
                return b;
        return nullptr;
    }
    /// Whether an item lies inside the list's visible area.
    bool inView(QQuickItem *item)
    {
        // Any vertical overlap is enough. In a list 600 high, a box from -20 to 30 is in view,
        // while one from 600 to 650 is not. A null item gives false, so the check can be polled
        // before the bubble has been built.
        QQuickItem *l = list();
        if (!item || !l)
            return false;
        const QRectF box = item->mapRectToItem(l, QRectF(0, 0, item->width(), item->height()));
        return box.bottom() > 0 && box.top() < l->height();
    }
    // Sets the text as a property, which puts Chinese text and line breaks in without an input
    // method. The focus is needed because later key clicks go to the window and reach the focused
    // item; the cursor goes to the end so that a typed line break lands after the text.
    void type(const QString &text)
    {
        QQuickItem *field = harness->find("composerField");
        field->forceActiveFocus();
        field->setProperty("text", text);
        field->setProperty("cursorPosition", text.size());
    }
    // A row past the end gives an empty object, so a missing turn fails the comparison and does
    // not crash.
    QJsonObject turnAt(int row) { return context().conversation().messages().at(row).toObject(); }
};

// The size is relied on: the newest bubble is at position 3, a message sent from here becomes row
// 4 and its answer row 5.
QJsonArray shortConversation()
{
    return ConversationFixture::longConversation(4, ConversationFixture::Alice);
}

} // namespace

// The slots share no members. Each test builds its own fixture, so none depends on what an earlier
// one left behind.
class AiChatPageTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test, because the style has to be chosen before any Qt Quick
    // Controls QML is loaded.
    void initTestCase() { QQuickStyle::setStyle("Material"); }
    void showsTheConversation();
    void emptyConversation();
    void composer_data();
    void composer();
    void listBuildsOnlyWhatIsShown();
    void opensAtTheChosenTurn_data();
    void opensAtTheChosenTurn();
    void doubleTapCopies();
    void statusLineAndScrollToNewest();
    void streamedAnswerGrowsInTheTypingBubble();
    void configDialog();
    void providerChoiceAppliesAtOnce();
    void studentStrip();
    void clearAndSave();
    void hostedByLayout_data();
    void hostedByLayout();
};

void AiChatPageTest::showsTheConversation()
{
    PageFixture f;
    QVERIFY(f.open(shortConversation()));
    QQuickItem *page = f.h().find("aiChatPage");
    QCOMPARE(page->property("pageTitle").toString(),
        f.context().catalogue().displayName(ConversationFixture::Alice, 0));
    QVERIFY(!shown(f.h().find("emptyConversation")));
    QVERIFY(!shown(f.h().find("statusLine")));
    QVERIFY(!shown(f.h().find("studentStrip")));
    QCOMPARE(
        f.h().find("composerField")->property("placeholderText").toString(), QString("输入..."));
    // The newest turn sits at the bottom of the list.
    QTRY_VERIFY(f.inView(f.bubbleAt(3)));
    QQuickItem *newest = f.bubbleAt(3);
    const QRectF box
        = newest->mapRectToItem(f.list(), QRectF(0, 0, newest->width(), newest->height()));
    // The bubble's lower edge must fall within the last 40 pixels of the list. With a height of
    // 600 that means above 560 and up to 600, so a bubble that is cut off fails, and so does one
    // floating too high.
    QVERIFY2(box.bottom() <= f.list()->height() && box.bottom() > f.list()->height() - 40,
        qPrintable(QString::number(box.bottom())));
    for (const char *name : { "configButton", "clearButton", "saveButton" })
        QVERIFY2(shown(f.h().find(name)), name);
    QCOMPARE(f.h().find("configButton")->property("tip").toString(), QString("API 设置"));
}

void AiChatPageTest::emptyConversation()
{
    PageFixture f;
    QVERIFY(f.open({}));
    QQuickItem *empty = f.h().find("emptyConversation");
    QVERIFY(shown(empty));
    QCOMPARE(empty->property("text").toString(), QString("开始 AI 对话"));
}

// The "how" text is matched literally in composer(), where anything it does not recognise becomes
// a plain Return. A new way of sending therefore needs a branch there as well as a row here.
void AiChatPageTest::composer_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("sent");

    QTest::newRow("empty text, Enter: nothing") << ""
                                                << "Enter" << false;
    QTest::newRow("empty text, send button: nothing") << ""
                                                      << "button" << false;
    QTest::newRow("blanks are sent as they are") << "   "
                                                 << "Enter" << true;
    QTest::newRow("text, Enter") << "老师来了"
                                 << "Enter" << true;
    // Qt reports the keypad key as Key_Enter and the main one as Key_Return, so handling one does
    // not cover the other.
    QTest::newRow("text, keypad Enter") << "老师来了"
                                        << "keypad Enter" << true;
    QTest::newRow("text, send button") << "  早上好 "
                                       << "button" << true;
    QTest::newRow("Shift+Enter breaks the line, sends nothing") << "第一行"
                                                                << "Shift+Enter" << false;
    QTest::newRow("several lines are sent whole") << "第一行\n第二行"
                                                  << "Enter" << true;
}

void AiChatPageTest::composer()
{
    QFETCH(QString, text);
    QFETCH(QString, how);
    QFETCH(bool, sent);
    PageFixture f;
    QVERIFY(f.open(shortConversation()));
    // This count, 4 here, is also the row where the sent message will land.
    const int before = f.context().conversation().count();
    f.type(text);
    if (how == "button")
        f.h().click(f.h().find("sendButton"));
    else if (how == "Shift+Enter")
        QTest::keyClick(f.h().window(), Qt::Key_Return, Qt::ShiftModifier);
    else if (how == "keypad Enter")
        QTest::keyClick(f.h().window(), Qt::Key_Enter, Qt::KeypadModifier);
    else
        QTest::keyClick(f.h().window(), Qt::Key_Return);
    // That something does not happen cannot be polled for, so the test waits 300 ms to give an
    // unwanted send time to show up, then checks both the conversation and the service.
    if (!sent) {
        QTest::qWait(300);
        QCOMPARE(f.context().conversation().count(), before);
        QCOMPARE(f.service.chatRequests().size(), 0);
        if (how == "Shift+Enter")
            QCOMPARE(f.h().find("composerField")->property("text").toString(), text + "\n");
        return;
    }
    // Asks for more than before and not for exactly one more, because the fake answer can already
    // have been added by the time of the check.
    QTRY_VERIFY(f.context().conversation().count() > before);
    const QJsonObject teacher = f.turnAt(before);
    QCOMPARE(teacher.value("senderId").toInt(), 1);
    // Compared with the text as typed, so leading and trailing blanks must survive.
    QCOMPARE(teacher.value("messageContentList").toArray().first().toString(), text);
    QCOMPARE(f.h().find("composerField")->property("text").toString(), QString());
    // The model hears the text untrimmed and answers as the student.
    QTRY_COMPARE_WITH_TIMEOUT(f.context().conversation().count(), before + 2, 10000);
    const QJsonArray messages = f.service.chatBody(0).value("messages").toArray();
    QCOMPARE(messages.last().toObject().value("content").toString(), text);
    QCOMPARE(f.turnAt(before + 1).value("senderId").toInteger(), ConversationFixture::Alice);
}

// Checks the number of built bubbles at rest, during a long scroll and after a jump to the far
// end. The bound of 30 against 3000 turns would be broken at once by a list that builds
// everything.
void AiChatPageTest::listBuildsOnlyWhatIsShown()
{
    const QJsonArray turns
        = ConversationFixture::longConversation(3000, ConversationFixture::Alice);
    PageFixture f;
    QVERIFY(f.open(turns));
    QTRY_VERIFY(f.inView(f.bubbleAt(2999)));
    const int onScreen = int(f.bubbles().size());
    QVERIFY2(onScreen > 2 && onScreen <= 30, qPrintable(QString::number(onScreen)));

    // Scrolling through the whole conversation keeps building only what is near the screen.
    QQuickItem *list = f.list();
    // Keeps the peak over the whole scroll, since bubbles that pile up midway and are released
    // later would not show in a final count.
    int most = 0;
    for (int step = 0; step < 40; ++step) {
        // Lowering contentY moves towards older turns, 40 steps of 2000 pixels or 80000 in all.
        // The short wait after each step lets the event loop build and release bubbles.
        list->setProperty("contentY", list->property("contentY").toDouble() - 2000);
        QTest::qWait(5);
        most = std::max(most, int(f.bubbles().size()));
    }
    // The end of this list is its oldest turn, so the jump brings position 0 into view.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    QTRY_VERIFY(f.inView(f.bubbleAt(0)));
    most = std::max(most, int(f.bubbles().size()));
    QVERIFY2(most <= 30, qPrintable(QString::number(most)));
}

// "turn" is the index asked for and "shown" the bubble expected on screen. They differ only when
// the index is past the end: 20000 in a chat of 10000 turns lands on 9999.
void AiChatPageTest::opensAtTheChosenTurn_data()
{
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<int>("turn");
    QTest::addColumn<int>("shown");
    QTest::newRow("landscape: a turn far up") << true << 1234 << 1234;
    QTest::newRow("portrait: the very first turn") << false << 0 << 0;
    QTest::newRow("a turn the chat no longer has: the newest") << true << 20000 << 9999;
}

void AiChatPageTest::opensAtTheChosenTurn()
{
    QFETCH(bool, landscape);
    QFETCH(int, turn);
    // This local hides the shown() helper inside the method, so visibility is checked with
    // inView() here.
    QFETCH(int, shown);
    const QJsonArray turns
        = ConversationFixture::longConversation(10000, ConversationFixture::Alice);
    PageFixture f(landscape);
    // As a chosen search result does: one open, at that turn.
    QVERIFY(f.open(turns, turn));
    // The page keeps the index as requested, even 20000, and does not replace it with the turn it
    // falls back to.
    QCOMPARE(f.h().find("aiChatPage")->property("messageIndex").toInt(), turn);
    QTRY_VERIFY(f.inView(f.bubbleAt(shown)));
    // Only a turn that was really asked for lights up. For 20000 the newest turn, 9999, is in view
    // but must not flash.
    QCOMPARE(f.bubbleAt(shown)->property("flashing").toBool(), turn == shown);
    // The controller's jump to the newest, which follows every open, leaves it there, and
    // the list still builds only what is near the screen.
    QTest::qWait(300);
    QVERIFY(f.inView(f.bubbleAt(shown)));
    QVERIFY2(f.bubbles().size() <= 30, qPrintable(QString::number(f.bubbles().size())));
    // It lights up once.
    QTRY_VERIFY_WITH_TIMEOUT(!f.bubbleAt(shown)->property("flashing").toBool(), 3000);
}

void AiChatPageTest::doubleTapCopies()
{
    PageFixture f;
    QVERIFY(f.open(shortConversation()));
    QTRY_VERIFY(f.inView(f.bubbleAt(2)));
    QQuickItem *teacher = f.bubbleAt(2);
    QQuickItem *box = itemsNamed(teacher, "colouredBubble").value(0);
    QVERIFY(box);
    // Input events take window coordinates, hence the mapping to the scene. The centre of the
    // coloured box is used because the bubble item around it can cover space outside the box.
    const QPoint centre = box->mapToScene(QPointF(box->width() / 2, box->height() / 2)).toPoint();
    QTest::mouseDClick(f.h().window(), Qt::LeftButton, {}, centre);
    QTRY_VERIFY(f.toasts.contains("已复制"));
    QCOMPARE(QGuiApplication::clipboard()->text(),
        f.turnAt(2).value("messageContentList").toArray().first().toString());
}

void AiChatPageTest::statusLineAndScrollToNewest()
{
    const QJsonArray turns = ConversationFixture::longConversation(60, ConversationFixture::Alice);
    PageFixture f;
    FakeResponse slow = FakeResponse::json(FakeModelService::textAnswer("我在想……"));
    // Holds the answer back long enough for the status line to be seen before the turn completes.
    slow.delayMs = 700;
    f.service.setDefaultAnswer(slow);
    QVERIFY(f.open(turns));

    // Reading old messages when the answer comes in.
    QMetaObject::invokeMethod(f.list(), "positionViewAtEnd");
    // Position 0 is the oldest turn, so the view is now as far from the coming answer as it can
    // be.
    QTRY_VERIFY(f.inView(f.bubbleAt(0)));
    QVERIFY(!shown(f.h().find("statusLine")));
    f.type("你在吗");
    QTest::keyClick(f.h().window(), Qt::Key_Return);
    QTRY_VERIFY(shown(f.h().find("statusLine")));
    QCOMPARE(f.h().find("statusText")->property("text").toString(), QString("AI 回复中..."));
    QTRY_VERIFY_WITH_TIMEOUT(!f.context().aiChat().busy(), 10000);
    QVERIFY(!shown(f.h().find("statusLine")));
    // 100 ms after the turn, the list glides to the answer.
    QTRY_VERIFY_WITH_TIMEOUT(f.inView(f.bubbleAt(turns.size() + 1)), 2000);
    QTRY_VERIFY(f.list()->property("atNewest").toBool());
}

void AiChatPageTest::configDialog()
{
    PageFixture f;
    // Must be in place before the dialog opens, because opening it already requests the list. The
    // two ids here are the 2 counted in the toast.
    f.service.setGetAnswer(
        "/v1/models", FakeResponse::json(R"({"data":[{"id":"fake-model"},{"id":"fake-large"}]})"));
    QVERIFY(f.open(shortConversation()));
    f.h().click(f.h().find("configButton"));
    QTRY_VERIFY(f.h().findObject("aiChatConfigDialog")
        && f.h().findObject("aiChatConfigDialog")->property("opened").toBool());
    // The dialog host deletes a dialog once it has closed.
    QPointer<QObject> dialog = f.h().findObject("aiChatConfigDialog");
    QCOMPARE(dialog->property("title").toString(), QString("AI 会话配置"));
    // Opening the dialog refreshes the model list, which always ends in a toast.
    QTRY_VERIFY(f.toasts.contains("模型列表已更新（2 个）"));
    QCOMPARE(f.context().aiChat().modelMenu(), QStringList({ "fake-model", "fake-large" }));
    QCOMPARE(f.h().find("modelField")->property("text").toString(), QString("fake-model"));
    QCOMPARE(f.h().find("promptField")->property("placeholderText").toString(),
        QString("You are a student."));
    // These are defaults, as the chat's file holds only the provider: tools on, workspace off and
    // its path field hidden.
    QVERIFY(f.h().find("toolsSwitch")->property("checked").toBool());
    QVERIFY(!f.h().find("workspaceSwitch")->property("checked").toBool());
    QVERIFY(!shown(f.h().find("workspaceField")));
    QVERIFY(shown(f.h().find("refreshModelsButton")));

    f.h().click(f.h().find("workspaceSwitch"));
    QTRY_VERIFY(shown(f.h().find("workspaceField")));
    // The suggested folder ends in the chat id.
    QVERIFY(f.h()
                .find("workspaceField")
                ->property("text")
                .toString()
                .endsWith(f.context().conversation().chatId()));
    f.h().find("promptField")->setProperty("text", "你是爱丽丝。");
    // The surrounding blanks are there on purpose: the saved model must be "fake-large", trimmed.
    f.h().find("modelField")->setProperty("text", "  fake-large ");
    f.h().click(f.h().find("configConfirm"));
    QTRY_VERIFY(f.toasts.contains("配置已保存"));
    QTRY_VERIFY(!dialog || !dialog->property("visible").toBool());
    const QJsonObject saved = QJsonDocument::fromJson(
        TestHome::readFile(
            f.context().paths().aiChatConfigFile(f.context().conversation().chatId())))
                                  .object();
    QCOMPARE(saved.value("systemPrompt").toString(), QString("你是爱丽丝。"));
    QCOMPARE(saved.value("model").toString(), QString("fake-large"));
    QCOMPARE(saved.value("workspace").toBool(), true);
    QCOMPARE(f.context().aiChat().systemPrompt(), QString("你是爱丽丝。"));
}

// A provider picked in the dialog takes effect immediately and survives Cancel, but it is held in
// memory only. The configuration file must stay byte for byte the same, and no save toast may
// appear.
void AiChatPageTest::providerChoiceAppliesAtOnce()
{
    PageFixture f;
    QVERIFY(f.open(shortConversation()));
    const QString file = f.context().paths().aiChatConfigFile(f.context().conversation().chatId());
    const QByteArray before = TestHome::readFile(file);
    QCOMPARE(f.context().aiChat().provider(), QString("custom"));
    f.h().click(f.h().find("configButton"));
    QTRY_VERIFY(f.h().findObject("aiChatConfigDialog")
        && f.h().findObject("aiChatConfigDialog")->property("opened").toBool());
    QQuickItem *box = f.h().find("providerBox");
    const QVariantList providers
        = f.h().findObject("aiChatConfigDialog")->property("providers").toList();
    // Found by id so that the test does not depend on the order of the providers; -1 means it is
    // not offered at all.
    int deepseek = -1;
    for (int i = 0; i < providers.size(); ++i)
        if (providers[i].toMap().value("id") == "deepseek")
            deepseek = i;
    QVERIFY(deepseek >= 0);
    // Changing currentIndex from code does not emit activated, which a combo box sends only for a
    // user's choice. The signal is therefore invoked by hand after the index is set.
    box->setProperty("currentIndex", deepseek);
    QMetaObject::invokeMethod(box, "activated", Q_ARG(int, deepseek));
    QCOMPARE(f.context().aiChat().provider(), QString("deepseek"));
    // The model field has to follow the new provider while the dialog is still open.
    QCOMPARE(f.h().find("modelField")->property("text").toString(), f.context().aiChat().model());
    f.h().click(f.h().find("configCancel"));
    QTRY_VERIFY(!f.h().findObject("aiChatConfigDialog")
        || !f.h().findObject("aiChatConfigDialog")->property("visible").toBool());
    QCOMPARE(f.context().aiChat().provider(), QString("deepseek"));
    QCOMPARE(TestHome::readFile(file), before);
    QVERIFY(!f.toasts.contains("配置已保存"));
}

void AiChatPageTest::studentStrip()
{
    QJsonArray turns = shortConversation();
    // A second student among the senders gives the strip two entries, Alice first and Momo second;
    // the teacher's turns add none.
    turns.append(ChatMessage::make(ConversationFixture::Momo, "我也在", 0).toJson());
    PageFixture f;
    QVERIFY(f.open(turns));
    QQuickItem *strip = f.h().find("studentStrip");
    QVERIFY(!shown(strip));
    f.h().click(f.h().find("composerAvatar"));
    QTRY_VERIFY(shown(strip));
    QCOMPARE(strip->height(), 110.0);
    QList<QQuickItem *> entries;
    // The assignment sits inside the polled expression, so the search is repeated on each try and
    // entries holds the final two items afterwards.
    QTRY_COMPARE((entries = itemsNamed(strip, "stripStudent")).size(), 2);
    f.h().click(entries[1]);
    // Picking a student changes who answers next and the page title, not the owner of the chat.
    QTRY_COMPARE(f.context().aiChat().currentStudentId(), ConversationFixture::Momo);
    QCOMPARE(f.h().find("aiChatPage")->property("pageTitle").toString(),
        f.context().catalogue().displayName(ConversationFixture::Momo, 0));
    // The chat itself keeps its student.
    QCOMPARE(f.context().conversation().senderId(), ConversationFixture::Alice);
    f.h().click(f.h().find("composerAvatar"));
    QTRY_VERIFY(!shown(strip));
}

void AiChatPageTest::clearAndSave()
{
    PageFixture f;
    QVERIFY(f.open(shortConversation()));
    // It asks first; "取消" keeps the conversation, "确认" clears it.
    f.h().click(f.h().find("clearButton"));
    QTRY_VERIFY(shown(f.h().find("confirmNo")));
    QCOMPARE(f.h().find("confirmText")->property("text").toString(), QString("确定清除本对话？"));
    f.h().click(f.h().find("confirmNo"));
    QTRY_VERIFY(!shown(f.h().find("confirmNo")));
    QCOMPARE(f.context().conversation().count(), 4);
    f.h().click(f.h().find("clearButton"));
    QTRY_VERIFY(shown(f.h().find("confirmYes")));
    f.h().click(f.h().find("confirmYes"));
    QTRY_VERIFY(f.toasts.contains("对话已清除"));
    // The dialog must be gone before the save button is clicked, since an open dialog could take
    // the click.
    QTRY_VERIFY(!f.h().findObject("confirmDialog"));
    QTRY_VERIFY(shown(f.h().find("emptyConversation")));
    QCOMPARE(f.bubbles().size(), 0);
    f.h().click(f.h().find("saveButton"));
    QTRY_VERIFY(f.toasts.contains("保存成功"));
    // Clearing writes nothing: the file keeps the old turns.
    const QJsonArray stored = QJsonDocument::fromJson(
        TestHome::readFile(
            f.context().paths().conversationFile(f.context().conversation().chatId())))
                                  .array();
    QCOMPARE(stored.size(), 4);
}

void AiChatPageTest::hostedByLayout_data()
{
    QTest::addColumn<bool>("landscape");
    QTest::newRow("landscape: the right panel") << true;
    QTest::newRow("portrait: a page of its own") << false;
}

// The same page item is hosted in two ways. Ancestry in the visual tree shows which container
// really holds it, and the back button exists in both layouts but is visible only in portrait.
void AiChatPageTest::hostedByLayout()
{
    QFETCH(bool, landscape);
    PageFixture f(landscape);
    QVERIFY(f.open(shortConversation()));
    QQuickItem *page = f.h().find("aiChatPage");
    QQuickItem *host = landscape ? f.h().find("rightPanel") : f.h().find("rootStack");
    QVERIFY(host);
    QVERIFY(host->isAncestorOf(page));
    QQuickItem *back = itemsNamed(page, "pageBack").value(0);
    QVERIFY(back);
    QCOMPARE(back->isVisible(), !landscape);
    if (!landscape) {
        // Depth 2 is the main page with the chat on top; going back pops the chat and leaves 1.
        QCOMPARE(host->property("depth").toInt(), 2);
        f.h().click(back);
        QTRY_COMPARE(host->property("depth").toInt(), 1);
    }
}

// The moc include below is needed because a class with Q_OBJECT is declared in this source file.
// The test defined after it still runs, as its slot is declared in the class.
QTEST_MAIN(AiChatPageTest)
#include "tst_aichatpage.moc"

void AiChatPageTest::streamedAnswerGrowsInTheTypingBubble()
{
    // Landscape with streaming switched on for the custom provider.
    PageFixture f(true, true);
    FakeModelService::StreamStyle style;
    // Two characters a piece and three pieces before the pause make six characters, which is
    // exactly the "老师，我在这" expected while the gate is shut.
    style.charsPerDelta = 2;
    style.holdBeforeEvent = 4; // the role and three pieces, then a pause
    // The gate is shared, so opening it through this copy of the style also releases the answer
    // queued with it.
    style.hold = std::make_shared<FakeGate>();
    f.service.queue(
        FakeResponse::json(FakeModelService::textAnswer("老师，我在这里。今天也一起加油吧！")),
        style);
    QVERIFY(f.open(shortConversation()));
    // The bubble exists while hidden, so it can be looked up once before anything is sent.
    QQuickItem *bubble = f.h().find("typingBubble");
    QVERIFY(bubble);
    QVERIFY(!shown(bubble));
    f.type("你在吗");
    QTest::keyClick(f.h().window(), Qt::Key_Return);
    // The text can be spread over several blocks, so they are joined in tree order before
    // comparing.
    const auto streamedText = [&] {
        QString text;
        for (QQuickItem *block : itemsNamed(bubble, "typingText"))
            text += block->property("text").toString();
        return text;
    };
    // What arrived is drawn at the newest end of the list while the rest is on its way.
    QTRY_COMPARE(streamedText(), QString("老师，我在这"));
    QVERIFY(shown(bubble));
    QVERIFY(f.inView(bubble));
    QTRY_VERIFY(f.h().find("typingFrame")->width() > 60);
    // With the gate still shut the answer cannot finish, so the busy state is certain here and
    // needs no polling.
    QVERIFY(f.context().aiChat().busy());
    style.hold->open();
    QTRY_VERIFY_WITH_TIMEOUT(!f.context().aiChat().busy(), 10000);
    // The answer is a turn of the chat now, and the typing bubble is gone.
    QTRY_VERIFY(!shown(bubble));
    // Rows 0 to 3 were there, row 4 is the sent message and row 5 the finished answer, whole and
    // stored once.
    QCOMPARE(f.turnAt(5)["messageContentList"].toArray().first().toString(),
        QString("老师，我在这里。今天也一起加油吧！"));
}
