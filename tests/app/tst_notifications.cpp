#include "app/appcontext.h"
#include "app/loadingsteps.h"
#include "app/startup.h"
#include "chat/chatmessage.h"
#include "fakemodelservice.h"
#include "fakenotifications.h"
#include "fakeportal.h"
#include "support/logcapture.h"
#include "support/testhome.h"
#include "ui/answernotices.h"
#include "ui/dbusnotices.h"

#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <QCoroTask>

#include <memory>

namespace {

/// The application's objects around a temporary home, two chats (爱丽丝 with a red avatar
/// picture, 柚子 without one) answered by the fake model service, and the desktop's
/// notifications going to a fake service on a private session bus.
struct NoticeFixture {
    TestHome home;
    AppContext context { home.dataPaths(), home.settingsFile() };
    PrivateBus bus;
    FakeNotifications service;
    FakeModelService model;
    std::unique_ptr<DBusNotices> sink;
    bool windowActive = false;
    /// Connections are named once per process: each fixture's names are its own.
    const QString names = QString::number(++fixtures());
    static int &fixtures()
    {
        static int count = 0;
        return count;
    }
    QDBusConnection connect(const QString &name) const { return bus.connect(name + names); }

    enum class Service { Answers, Absent, Failing, NoBus };

    explicit NoticeFixture(Service kind = Service::Answers)
    {
        Startup::prepareFolders(context.paths());
        QCoro::waitFor(context.loadSettings());
        model.listen();
        const QString avatar = home.path() + "/avatars/alice.png";
        TestHome::writeFile(avatar, TestHome::png(Qt::red, QSize(300, 300)));
        context.catalogue().insertCustomStudent(EStudent::custom(150010, "", "爱丽丝", avatar));
        context.catalogue().insertCustomStudent(
            EStudent::custom(150011, "", "柚子", home.path() + "/avatars/missing.png"));
        TestHome::writeFile(context.paths().chatListFile(),
            R"([{"groupName":"默认分组","chatTiles":[)"
            R"({"senderId":150010,"chatTileUID":"chatA","chatTileName":"爱丽丝","tileTitle":"A",)"
            R"("tileSubtitle":"","unreadNum":0,"storageInfo":{"isAI":true}},)"
            R"({"senderId":150011,"chatTileUID":"chatB","chatTileName":"柚子","tileTitle":"B",)"
            R"("tileSubtitle":"","unreadNum":0,"storageInfo":{"isAI":true}}]}])");
        context.chatList().loadChatList();
        QCoro::waitFor(context.settings().setAndStore("aiProviderConfigs",
            R"({"custom":{"customUrl":")" + model.baseUrl() + R"(","enabled":true}})"));
        for (const QString id : { "chatA", "chatB" })
            TestHome::writeFile(
                context.paths().aiChatConfigFile(id), R"({"provider":"custom","model":"m"})");
        connectShell(context);

        if (kind == Service::Answers || kind == Service::Failing)
            service.publish(connect("service"));
        service.setFailing(kind == Service::Failing);
        DBusNotices::BusSource source = [this] { return connect("app"); };
        if (kind == Service::NoBus)
            source
                = [] { return QDBusConnection::connectToBus("unix:path=/nonexistent", "nowhere"); };
        sink = std::make_unique<DBusNotices>(
            DBusNotices::Identity { "Wrenlet", "app.wrenlet.Wrenlet", "app.wrenlet.Wrenlet" },
            source);
        context.answerNotices().setSink(sink.get());
        context.answerNotices().setWindowActive([this] { return windowActive; });
    }
    ~NoticeFixture() { context.shutdown(); }

    void open(const QString &chatId)
    {
        const ChatTile tile = *context.chatList().findChat(chatId);
        QVERIFY(QCoro::waitFor(
            context.conversation().openChat(tile, OpenConversation::Layout::Landscape)));
        QTRY_COMPARE(context.aiChat().currentStudentId(), tile.senderId);
    }

    /// The teacher asks in `chatId` and the model answers `text`. With `openMeanwhile`, that
    /// chat is opened while the answer is on its way (a slow service), so the answer lands
    /// in a chat that is not open.
    void answer(const QString &chatId, const QString &text, const QString &openMeanwhile = {})
    {
        open(chatId);
        FakeResponse reply = FakeResponse::json(FakeModelService::textAnswer(text));
        if (!openMeanwhile.isEmpty())
            reply.delayMs = 300;
        model.queue(reply);
        QVERIFY(context.aiChat().sendText("老师的问题"));
        if (!openMeanwhile.isEmpty())
            open(openMeanwhile);
        QTRY_VERIFY_WITH_TIMEOUT(
            !context.aiChat().busy() && context.aiChat().sessionCount() == 1, 10000);
    }

    /// Waits until the service has received `count` notices.
    bool received(int count)
    {
        return QTest::qWaitFor([&] { return service.notices().size() >= count; }, 5000)
            && service.notices().size() == count;
    }

    QStringList fileContents(const QString &chatId)
    {
        QStringList out;
        const QJsonArray turns
            = QJsonDocument::fromJson(TestHome::readFile(context.paths().conversationFile(chatId)))
                  .array();
        for (const QJsonValue &t : turns)
            out << t.toObject().value("messageContentList").toArray().at(0).toString();
        return out;
    }
};

} // namespace

/// "新消息通知": the notification of an answer the window does not show, what it says,
/// choosing it, and a desktop without a notification service.
class NotificationsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void noticeOnlyWhenTheWindowDoesNotShowTheAnswer_data();
    void noticeOnlyWhenTheWindowDoesNotShowTheAnswer();
    void noticeSaysWhoAndWhat();
    void bodyIsEscapedForMarkup_data();
    void bodyIsEscapedForMarkup();
    void firstLine_data();
    void firstLine();
    void choosingOpensTheChat_data();
    void choosingOpensTheChat();
    void openingTheChatTakesItsNoticeBack();
    void withoutServiceNothingBreaks_data();
    void withoutServiceNothingBreaks();
};

void NotificationsTest::initTestCase()
{
    PrivateBus probe;
    if (!probe.started())
        QSKIP("dbus-daemon is not available");
}

void NotificationsTest::noticeOnlyWhenTheWindowDoesNotShowTheAnswer_data()
{
    QTest::addColumn<bool>("closedChat");
    QTest::addColumn<bool>("windowActive");
    QTest::addColumn<bool>("switchedOn");
    QTest::addColumn<bool>("noticed");
    QTest::newRow("closed chat, window active") << true << true << true << true;
    QTest::newRow("closed chat, window in the background") << true << false << true << true;
    QTest::newRow("open chat, window in the background") << false << false << true << true;
    QTest::newRow("open chat, window active: seen already") << false << true << true << false;
    QTest::newRow("switched off, closed chat") << true << false << false << false;
    QTest::newRow("switched off, open chat in the background") << false << false << false << false;
}

void NotificationsTest::noticeOnlyWhenTheWindowDoesNotShowTheAnswer()
{
    QFETCH(bool, closedChat);
    QFETCH(bool, windowActive);
    QFETCH(bool, switchedOn);
    QFETCH(bool, noticed);
    NoticeFixture f;
    f.windowActive = windowActive;
    if (!switchedOn)
        QVERIFY(QCoro::waitFor(f.context.settings().setAndStore("newMessageNotice", false)));
    f.answer("chatA", "老师好", closedChat ? "chatB" : QString());
    QCOMPARE(f.fileContents("chatA"), QStringList({ "老师的问题", "老师好" }));

    // A later answer that is noticed comes after anything the first one sent: notices go
    // out in the order of their answers.
    QVERIFY(QCoro::waitFor(f.context.settings().setAndStore("newMessageNotice", true)));
    f.windowActive = false;
    f.answer("chatB", "标记");
    QVERIFY(f.received(noticed ? 2 : 1));
    if (noticed)
        QCOMPARE(f.service.notices().first().body, QString("老师好"));
    QCOMPARE(f.service.notices().last().body, QString("标记"));
    // The teacher's own question never made a notice.
    for (const FakeNotifications::Notice &n : f.service.notices())
        QVERIFY(n.body != "老师的问题");
}

void NotificationsTest::noticeSaysWhoAndWhat()
{
    NoticeFixture f;
    f.answer("chatA", "老师，欢迎回来！\n今天也要加油哦。", "chatB");
    QVERIFY(f.received(1));
    const FakeNotifications::Notice n = f.service.notices().first();
    QCOMPARE(n.appName, QString("Wrenlet"));
    QCOMPARE(n.replacesId, 0u);
    QCOMPARE(n.appIcon, QString("app.wrenlet.Wrenlet"));
    QCOMPARE(n.summary, QString("爱丽丝"));
    QCOMPARE(n.body, QString("老师，欢迎回来！"));
    QCOMPARE(n.actions, QStringList({ "default", "打开聊天" }));
    QCOMPARE(n.expireTimeout, -1);
    QCOMPARE(n.hints.value("desktop-entry").toString(), QString("app.wrenlet.Wrenlet"));
    QCOMPARE(n.hints.value("category").toString(), QString("im.received"));
    // The avatar, as a small local picture.
    const QUrl image(n.hints.value("image-path").toString());
    QVERIFY(image.isLocalFile());
    const QImage avatar(image.toLocalFile());
    QCOMPARE(avatar.size(), QSize(AnswerNotices::AvatarSize, AnswerNotices::AvatarSize));
    QCOMPARE(avatar.pixelColor(64, 64), QColor(Qt::red));

    // Another answer landing in the chat while it is still closed takes the place of its
    // notice.
    Q_EMIT f.context.aiChat().turnShown("chatA", 150010, "第二个回答", 100, 0, false);
    QVERIFY(f.received(2));
    QCOMPARE(f.service.notices().at(1).body, QString("第二个回答"));
    QCOMPARE(f.service.notices().at(1).replacesId, n.id);
    QCOMPARE(f.service.notices().at(1).id, n.id);
    // Another student's chat gets a notice of its own; a student without a picture shows
    // the application's icon.
    f.answer("chatB", "柚子来了", "chatA");
    QVERIFY(f.received(3));
    const FakeNotifications::Notice other = f.service.notices().at(2);
    QCOMPARE(other.replacesId, 0u);
    QVERIFY(other.id != n.id);
    QCOMPARE(other.summary, QString("柚子"));
    QVERIFY(!other.hints.contains("image-path"));
}

void NotificationsTest::bodyIsEscapedForMarkup_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");
    const QString answer = "<b>1 & 2</b> 不是标签";
    QTest::newRow("plain bodies: the text as it is")
        << QStringList({ "actions", "body" }) << answer;
    QTest::newRow("markup bodies: tags and ampersands escaped") << QStringList(
        { "actions", "body", "body-markup" }) << QString("&lt;b&gt;1 &amp; 2&lt;/b&gt; 不是标签");
}

void NotificationsTest::bodyIsEscapedForMarkup()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, body);
    NoticeFixture f;
    f.service.setCapabilities(capabilities);
    f.answer("chatA", "<b>1 & 2</b> 不是标签", "chatB");
    QVERIFY(f.received(1));
    QCOMPARE(f.service.notices().first().body, body);
}

void NotificationsTest::firstLine_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("line");
    QTest::newRow("one line") << "老师好"
                              << "老师好";
    QTest::newRow("blank lines and spaces before the first words")
        << "\n  \r\n  老师，早上好  \r\n第二行"
        << "老师，早上好";
    QTest::newRow("nothing but white space") << " \n\t\n"
                                             << "";
    const QString longLine = QString(130, QChar(u'长'));
    QTest::newRow("a long line ends in an ellipsis")
        << longLine << QString(AnswerNotices::MaxBodyLength - 1, QChar(u'长')) + "…";
    // An emoji (two UTF-16 units) right at the cut is left out whole.
    const QString atCut = QString(AnswerNotices::MaxBodyLength - 2, QChar(u'a')) + "😀" + "bbb";
    QTest::newRow("a character outside the basic plane is not cut in half")
        << atCut << QString(AnswerNotices::MaxBodyLength - 2, QChar(u'a')) + "…";
}

void NotificationsTest::firstLine()
{
    QFETCH(QString, answer);
    QFETCH(QString, line);
    QCOMPARE(AnswerNotices::firstLine(answer), line);
}

void NotificationsTest::choosingOpensTheChat_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("ours");
    QTest::addColumn<bool>("opens");
    QTest::newRow("the notice itself") << "default" << true << true;
    QTest::newRow("another action of ours") << "reply" << true << false;
    QTest::newRow("another application's notice") << "default" << false << false;
}

void NotificationsTest::choosingOpensTheChat()
{
    QFETCH(QString, action);
    QFETCH(bool, ours);
    QFETCH(bool, opens);
    NoticeFixture f;
    f.answer("chatA", "老师好", "chatB");
    QVERIFY(f.received(1));
    // Something typed in the open chat and not saved yet.
    f.context.conversation().appendTurn(1, "还没保存的话");
    QVERIFY(f.context.conversation().isDirty());

    QSignalSpy requested(&f.context.answerNotices(), &AnswerNotices::openChatRequested);
    QSignalSpy opened(&f.context.conversation(), &OpenConversation::opened);
    const uint id = f.service.notices().first().id;
    f.service.click(ours ? id : id + 100, action, "token-7");
    if (opens) {
        QTRY_COMPARE(f.context.conversation().chatId(), QString("chatA"));
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first(), QVariantList({ "chatA", "token-7" }));
        // The chat that was open was saved first, as a tap on a chat row does.
        QCOMPARE(f.fileContents("chatB"), QStringList({ "还没保存的话" }));
        QCOMPARE(f.context.chatList().findChat("chatA")->unreadNum, 0);
        QTRY_COMPARE(f.context.aiChat().currentStudentId(), 150010);
    } else {
        // The click's signals came before this notice's answer on the bus.
        f.answer("chatB", "标记");
        QVERIFY(f.received(2));
        QCOMPARE(requested.size(), 0);
        QCOMPARE(f.context.conversation().chatId(), QString("chatB"));
    }
}

void NotificationsTest::openingTheChatTakesItsNoticeBack()
{
    NoticeFixture f;
    f.answer("chatA", "老师好", "chatB");
    QVERIFY(f.received(1));
    f.open("chatA");
    QTRY_COMPARE(f.service.closeRequests(), QList<uint>({ f.service.notices().first().id }));
    // Gone for good: a click that arrives late opens nothing.
    QSignalSpy requested(&f.context.answerNotices(), &AnswerNotices::openChatRequested);
    f.service.click(f.service.notices().first().id);
    f.windowActive = false;
    f.answer("chatB", "标记");
    QVERIFY(f.received(2));
    QCOMPARE(requested.size(), 0);
}

void NotificationsTest::withoutServiceNothingBreaks_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("no notification service on the bus") << int(NoticeFixture::Service::Absent);
    QTest::newRow("a service that answers with errors") << int(NoticeFixture::Service::Failing);
    QTest::newRow("no session bus") << int(NoticeFixture::Service::NoBus);
}

void NotificationsTest::withoutServiceNothingBreaks()
{
    QFETCH(int, kind);
    LogCapture log;
    NoticeFixture f(static_cast<NoticeFixture::Service>(kind));
    f.answer("chatA", "第一个回答", "chatB");
    f.answer("chatA", "第二个回答", "chatB");
    // The answers are where they belong, and the user was told nothing.
    QCOMPARE(f.fileContents("chatA"),
        QStringList({ "老师的问题", "第一个回答", "老师的问题", "第二个回答" }));
    QCOMPARE(f.context.chatList().findChat("chatA")->unreadNum, 1);
    // One line in the log for the whole run, however many answers found no service.
    QTRY_COMPARE(log.lines().filter("桌面通知").size(), 1);
    QCOMPARE(log.lines().filter("桌面通知").first().startsWith("桌面通知不可用: "), true);
    QCOMPARE(f.service.notices().size(), 0);

    if (static_cast<NoticeFixture::Service>(kind) == NoticeFixture::Service::Absent) {
        // A service started later is used.
        QVERIFY(f.service.publish(f.connect("late-service")));
        f.answer("chatA", "第三个回答", "chatB");
        QVERIFY(f.received(1));
        QCOMPARE(f.service.notices().first().body, QString("第三个回答"));
    }
}

QTEST_MAIN(NotificationsTest)
#include "tst_notifications.moc"
