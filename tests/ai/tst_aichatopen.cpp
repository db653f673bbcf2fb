/*
 * Runs AI turns through the application's own objects: the chat list, the open conversation, the
 * file writer and the settings, with the model service and the image host replaced by local fakes.
 * Opening a chat makes the AI controller load that chat's settings file; a text then leads to
 * requests, tool calls and turns, which end up in the conversation and its JSON file. The tests
 * compare memory, file and requests. Where two chats overlap, they hold answers, writes or workers
 * and release them in a set order, so that each result depends on that order and not on speed.
 */
#include "ai/aichatcontroller.h"
#include "aifixture.h"
#include "base/json.h"
#include "chat/chatmessage.h"
#include "chat/openconversation.h"
#include "fakemodelservice.h"
#include "support/heldwork.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {

QByteArray png()
{
    return TestHome::png(Qt::yellow, QSize(6, 6));
}

/// The whole application's objects with one chat opened on a student with expression
/// images, talking to the fake model service.
struct OpenChatFixture : AiFixture {
    FakeModelService service;
    FakeImageHost host;

    OpenChatFixture()
    {
        // Both servers listen before their addresses go into the student's gallery and the
        // provider settings below.
        service.listen();
        host.listen();
        host.add("/x_spr_00.png", png());
        host.add("/x_spr_03.png", png());
        EStudent student = EStudent::custom(150010, "", "爱丽丝", "");
        // Two pictures under one tag. A tool call picks one by its place, so "初始立绘差分#2" names the
        // second.
        student.gallery = { { "初始立绘差分",
            QJsonArray { host.url("/x_spr_00.png"), host.url("/x_spr_03.png") } } };
        context.catalogue().insertCustomStudent(student);
        context.chatList().loadChatList();
        QCoro::waitFor(context.settings().setAndStore("aiProviderConfigs",
            R"({"custom":{"customUrl":")" + service.baseUrl() + R"(","enabled":true}})"));
        // Written before a chat is opened, because the opening is what reads it.
        TestHome::writeFile(
            context.paths().aiChatConfigFile("chatA"), R"({"provider":"custom","model":"m"})");
    }
    void open()
    {
        // The tile is filled by hand and has no entry in the chat list; tests that need unread
        // counts write a list file instead.
        ChatTile tile;
        tile.senderId = 150010;
        tile.chatTileUID = "chatA";
        tile.chatTileName = "爱丽丝";
        QVERIFY(QCoro::waitFor(
            context.conversation().openChat(tile, OpenConversation::Layout::Portrait)));
    }
    void waitIdle() { QTRY_VERIFY_WITH_TIMEOUT(!context.aiChat().busy(), 10000); }
};

} // namespace

class AiChatOpenTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void turnLandsInTheOpenConversation();
    void clearingLeavesTheFile();
    void turnKeepsToItsChatWhileAnotherIsUsed();
    void deletedOpenChatTakesNothing_data();
    void deletedOpenChatTakesNothing();
    void answerDuringAnotherOpeningReachesItsChat_data();
    void answerDuringAnotherOpeningReachesItsChat();
};

void AiChatOpenTest::turnLandsInTheOpenConversation()
{
    OpenChatFixture f;
    f.open();
    AiChatController &chat = f.context.aiChat();
    // Opening the chat started the AI side from its settings file.
    QCOMPARE(chat.provider(), QString("custom"));
    QCOMPARE(chat.model(), QString("m"));
    QCOMPARE(chat.title(), QString("爱丽丝"));

    // Two answers for one turn: the first asks for a tool, and the second is what the model says
    // once it has the tool's result.
    f.service.queueToolCalls({ { "c1", "send_diff_image", R"({"tag":"初始立绘差分#2"})" } });
    f.service.queueText("老师，欢迎回来！");
    // The second argument is the skin. It appears as the 1 in the second field of all three turns
    // below, the teacher's included.
    chat.chooseStudent(150010, 1);
    QVERIFY(chat.sendText("我回来了"));
    f.waitIdle();

    const QJsonArray messages = f.context.conversation().messages();
    QCOMPARE(messages.size(), 3);
    QStringList shown;
    for (const QJsonValue &m : messages) {
        // Beyond the fields compared below, each turn must also be accepted by the parser of chat
        // messages.
        QVERIFY(ChatMessage::fromJson(m.toObject()).ok());
        const QJsonObject o = m.toObject();
        shown << QString("%1/%2/%3/%4")
                     .arg(o.value("senderId").toInteger())
                     .arg(o.value("senderSkinIndex").toInteger())
                     .arg(o.value("messageType").toInteger())
                     .arg(o.value("sendMessageName").toString());
    }
    // The text stands before the picture although the model asked for the picture first. The
    // teacher's turn has no sender name.
    QCOMPARE(shown, QStringList({ "1/1/0/", "150010/1/100/爱丽丝", "150010/1/0/爱丽丝" }));
    QCOMPARE(messages.at(1).toObject().value("messageContentList").toArray().at(0).toString(),
        QString("老师，欢迎回来！"));
    const QString picture
        = messages.at(2).toObject().value("messageContentList").toArray().at(0).toString();
    // Only the start of the path is compared, since the file name goes on after the student id.
    QVERIFY(
        picture.startsWith("IMG:://" + f.context.paths().chatPictureFolder() + "/ai_diff_150010_"));

    // The turn ended with the conversation saved.
    QVERIFY(!f.context.conversation().isDirty());
    const QJsonArray saved
        = QJsonDocument::fromJson(TestHome::readFile(f.context.paths().conversationFile("chatA")))
              .array();
    // Both sides are parsed JSON, so the layout of the file does not matter.
    QCOMPARE(saved, messages);
}

void AiChatOpenTest::clearingLeavesTheFile()
{
    OpenChatFixture f;
    f.open();
    f.service.queueText("在的");
    f.context.aiChat().sendText("在吗");
    f.waitIdle();
    // Taken after the turn has ended, so question and answer are already in it; the later checks
    // compare against these bytes.
    const QByteArray file = TestHome::readFile(f.context.paths().conversationFile("chatA"));
    QVERIFY(file.contains("在的"));

    f.context.aiChat().clearConversation();
    QCOMPARE(f.context.conversation().count(), 0);
    QVERIFY(!f.context.conversation().isDirty());
    // An explicit save after clearing reports success, yet it must not replace the stored turns
    // with an empty list.
    QCOMPARE(QCoro::waitFor(f.context.conversation().saveConversation()).ok(), true);
    QCOMPARE(TestHome::readFile(f.context.paths().conversationFile("chatA")), file);

    // Reopening shows the old turns again (the question, the answer and the default
    // expression), and the model starts from its prompt alone.
    f.open();
    QCOMPARE(f.context.conversation().count(), 3);
    // The restored turns are for display; the model's context holds the system message and none of
    // them.
    QCOMPARE(f.context.aiChat().turn().modelContext().size(), 1);
}

namespace {

// Makes the turns of a file and of the open conversation comparable as "sender:content" strings.
QStringList contentsOf(const QJsonArray &turns)
{
    QStringList out;
    for (const QJsonValue &t : turns) {
        const QJsonObject o = t.toObject();
        QString content = o.value("messageContentList").toArray().at(0).toString();
        // A picture's path is cut down to the first three parts of its file name, so
        // ai_diff_150010_ with any ending becomes IMG:ai_diff_150010.
        if (content.startsWith("IMG:://"))
            content = "IMG:" + QFileInfo(content.mid(7)).fileName().section('_', 0, 2);
        out << QString::number(o.value("senderId").toInteger()) + ":" + content;
    }
    return out;
}

// Content that is not a JSON array gives an empty list here, so the comparison fails with a
// readable difference.
QJsonArray fileTurns(AppContext &context, const QString &chatId)
{
    return QJsonDocument::fromJson(TestHome::readFile(context.paths().conversationFile(chatId)))
        .array();
}

// Shortens each message to its role and at most twelve characters, so that a whole request fits on
// one line.
QStringList roleContents(const QJsonArray &messages)
{
    QStringList out;
    for (const QJsonValue &m : messages) {
        const QJsonObject o = m.toObject();
        QString text = o.value("content").toString();
        // The system message may go on after the prompt, so its first line is kept, which is
        // enough to tell the two chats apart.
        if (o.value("role") == "system")
            text = text.section('\n', 0, 0);
        // An assistant message that calls tools may have no text; the mark keeps it visible.
        if (o.contains("tool_calls"))
            text += "+calls";
        out << o.value("role").toString() + ":" + text.left(12);
    }
    return out;
}

} // namespace

void AiChatOpenTest::turnKeepsToItsChatWhileAnotherIsUsed()
{
    OpenChatFixture f;
    // A second chat with another student, its own prompt, model and workspace.
    EStudent other = EStudent::custom(150011, "", "柚子", "");
    other.gallery = { { "初始立绘差分", QJsonArray { f.host.url("/y_spr_00.png") } } };
    f.host.add("/y_spr_00.png", png());
    f.context.catalogue().insertCustomStudent(other);
    // Both chats are in the list file because the test looks them up by id and reads their unread
    // counts.
    TestHome::writeFile(f.context.paths().chatListFile(),
        R"([{"groupName":"默认分组","chatTiles":[)"
        R"({"senderId":150010,"chatTileUID":"chatA","chatTileName":"爱丽丝","tileTitle":"A",)"
        R"("tileSubtitle":"","unreadNum":0,"storageInfo":{"isAI":true}},)"
        R"({"senderId":150011,"chatTileUID":"chatB","chatTileName":"柚子","tileTitle":"B",)"
        R"("tileSubtitle":"","unreadNum":0,"storageInfo":{"isAI":true}}]}])");
    QVERIFY(f.context.chatList().loadChatList().ok());
    // The model names differ on purpose: the fake service hands out its queued answers by model,
    // and the requests are sorted by it later.
    TestHome::writeFile(f.context.paths().aiChatConfigFile("chatA"),
        R"({"provider":"custom","model":"model-a","systemPrompt":"你是爱丽丝","workspace":true})");
    TestHome::writeFile(f.context.paths().aiChatConfigFile("chatB"),
        R"({"provider":"custom","model":"model-b","systemPrompt":"你是柚子","workspace":true})");
    const auto openChat = [&](const QString &id) {
        const ChatTile tile = *f.context.chatList().findChat(id);
        QVERIFY(QCoro::waitFor(
            f.context.conversation().openChat(tile, OpenConversation::Layout::Landscape)));
        // Waits for the chat's own model to appear, so a test goes on only when the AI side has
        // switched to that chat.
        QTRY_COMPARE(f.context.aiChat().model(), id == "chatA" ? "model-a" : "model-b");
    };
    AiChatController &chat = f.context.aiChat();

    // A's first round is slow and writes into the workspace; its answer comes second.
    FakeResponse slow = FakeResponse::json(FakeModelService::toolCallAnswer(
        { { "w1", "write_workspace_file", R"({"path":"note.txt","content":"爱丽丝写的"})" } }, {}));
    // Leaves time to open B and send its question before A's tool call arrives.
    slow.delayMs = 600;
    // A's two answers and B's one sit in separate queues, so the order in which the requests
    // arrive cannot mix them up.
    f.service.queueFor("model-a", slow);
    f.service.queueFor("model-a", FakeResponse::json(FakeModelService::textAnswer("A的回答")));
    f.service.queueFor("model-b", FakeResponse::json(FakeModelService::textAnswer("B的回答")));

    openChat("chatA");
    QVERIFY(chat.sendText("A的问题"));
    QVERIFY(chat.busy());

    // B opens while A's turn runs: it is not blocked, and its first message is answered.
    openChat("chatB");
    QCOMPARE(chat.title(), QString("柚子"));
    QVERIFY(!chat.busy());
    QCOMPARE(chat.statusText(), QString());
    QVERIFY(chat.sendText("B的问题"));
    // This covers the open chat B only; the wait for one session on the next line is what covers
    // A's turn.
    f.waitIdle();
    QTRY_COMPARE_WITH_TIMEOUT(chat.sessionCount(), 1, 10000);
    QCOMPARE(f.service.rejectedCount(), 0);

    // Each answer and its expression picture are in their own chat's file only.
    QCOMPARE(contentsOf(fileTurns(f.context, "chatA")),
        QStringList({ "1:A的问题", "150010:A的回答", "150010:IMG:ai_diff_150010" }));
    QCOMPARE(contentsOf(fileTurns(f.context, "chatB")),
        QStringList({ "1:B的问题", "150011:B的回答", "150011:IMG:ai_diff_150011" }));
    QCOMPARE(
        contentsOf(f.context.conversation().messages()), contentsOf(fileTurns(f.context, "chatB")));
    // The left chat shows its unread badge; the open one does not.
    QCOMPARE(f.context.chatList().findChat("chatA")->unreadNum, 2);
    // A has 2 unread, its answer and its picture, both delivered while B was open. B's own output
    // counts as read.
    QCOMPARE(f.context.chatList().findChat("chatB")->unreadNum, 0);
    // A's tool wrote into A's workspace only.
    QCOMPARE(TestHome::readFile(f.context.paths().defaultWorkspace("chatA") + "/note.txt"),
        QByteArray("爱丽丝写的"));
    QVERIFY(!QFileInfo::exists(f.context.paths().defaultWorkspace("chatB") + "/note.txt"));

    // Both contexts: every request of A carried A's prompt and A's traffic only, and B's
    // carried nothing of A.
    QStringList aRequests, bRequests;
    // Requests of the two chats may arrive in either order, so they are sorted by model before
    // they are compared.
    for (int i = 0; i < f.service.chatRequests().size(); ++i) {
        const QJsonObject body = f.service.chatBody(i);
        (body.value("model") == "model-a" ? aRequests : bRequests)
            << roleContents(body.value("messages").toArray()).join(" | ");
    }
    // A asked twice. The second request adds the tool call and its result, which is cut after
    // twelve characters, right behind the quote that follows the comma.
    QCOMPARE(aRequests,
        QStringList({ "system:你是爱丽丝 | user:A的问题",
            "system:你是爱丽丝 | user:A的问题 | assistant:+calls | tool:{\"ok\":true,\"" }));
    QCOMPARE(bRequests, QStringList({ "system:你是柚子 | user:B的问题" }));
    // The controller now shows B's session, so its context is B's although A's turn ran on beside
    // it.
    QCOMPARE(roleContents(chat.turn().modelContext()),
        QStringList({ "system:你是柚子", "user:B的问题", "assistant:B的回答" }));

    // Back in A, the chat shows the whole turn.
    openChat("chatA");
    QCOMPARE(
        contentsOf(f.context.conversation().messages()), contentsOf(fileTurns(f.context, "chatA")));
    // Opening the chat again takes its unread count from 2 back to 0.
    QCOMPARE(f.context.chatList().findChat("chatA")->unreadNum, 0);
}

void AiChatOpenTest::deletedOpenChatTakesNothing_data()
{
    QTest::addColumn<bool>("landscape");
    QTest::newRow("landscape") << true;
    QTest::newRow("portrait") << false;
}

void AiChatOpenTest::deletedOpenChatTakesNothing()
{
    QFETCH(bool, landscape);
    OpenChatFixture f;
    f.context.chatList().addGroup("组");
    // The new group is the last one. It is selected so that the new chat goes into it, at place 0,
    // where the delete below finds it.
    const int group = f.context.chatList().groupCount() - 1;
    f.context.chatList().selectGroup(group);
    const QString id
        = QCoro::waitFor(f.context.chatList().addAiChat(f.context.catalogue().studentById(150010)));
    QVERIFY(!id.isEmpty());
    // A copy and not a pointer into the list, so the id can still be used after the chat has been
    // deleted.
    const ChatTile tile = *f.context.chatList().findChat(id);
    TestHome::writeFile(f.context.paths().aiChatConfigFile(tile.chatTileUID),
        R"({"provider":"custom","model":"m"})");
    QVERIFY(QCoro::waitFor(f.context.conversation().openChat(tile,
        landscape ? OpenConversation::Layout::Landscape : OpenConversation::Layout::Portrait)));
    QTRY_COMPARE(f.context.aiChat().model(), QString("m"));
    QStringList toasts;
    // Connected after the setup, so the list holds only what deleting and saving say.
    QObject::connect(
        &f.context.ui(), &Interaction::toastRequested, [&](const QString &t) { toasts << t; });
    QSignalSpy closed(&f.context.conversation(), &OpenConversation::closed);

    f.context.chatList().deleteChat(group, 0, true);
    // Checked straight after the call: the conversation closes within deleteChat(), and once.
    QCOMPARE(closed.count(), 1);
    // Nothing can be typed into it, and saving says nothing was saved.
    QVERIFY(!f.context.aiChat().sendText("还在吗"));
    // This save and the one on the next line give a single toast between them.
    QCoro::waitFor(f.context.aiChat().saveWithNotice());
    QVERIFY(QCoro::waitFor(f.context.conversation().saveConversationWithNotice()));
    // Lets any write still in the queue finish first; a file written late would otherwise escape
    // the check below.
    f.context.writer().waitForIdle();
    QCOMPARE(toasts, QStringList({ "没有打开的聊天，未保存" }));
    QCOMPARE(f.service.chatRequests().size(), 0);
    QVERIFY(!QFileInfo::exists(f.context.paths().conversationFile(tile.chatTileUID)));
}

void AiChatOpenTest::answerDuringAnotherOpeningReachesItsChat_data()
{
    QTest::addColumn<bool>("longFile");
    QTest::newRow("the opening waits for an answer being written into its chat") << false;
    QTest::newRow("the opening reads a long file on the worker") << true;
}

void AiChatOpenTest::answerDuringAnotherOpeningReachesItsChat()
{
    QFETCH(bool, longFile);
    OpenChatFixture f;
    TestHome::writeFile(f.context.paths().chatListFile(),
        R"([{"groupName":"默认分组","chatTiles":[)"
        R"({"senderId":150010,"chatTileUID":"chatA","chatTileName":"爱丽丝","tileTitle":"A",)"
        R"("tileSubtitle":"","unreadNum":0,"storageInfo":{"isAI":true}},)"
        R"({"senderId":150010,"chatTileUID":"chatB","chatTileName":"爱丽丝","tileTitle":"B",)"
        R"("tileSubtitle":"","unreadNum":0,"storageInfo":{"isAI":true}}]}])");
    QVERIFY(f.context.chatList().loadChatList().ok());
    const QString pathB = f.context.paths().conversationFile("chatB");
    const QByteArray earlier = R"([{"senderId":150010,"messageContentList":["B的旧话"]}])";
    // 5 << 20 is 5,242,880 characters of text, which makes this the long file of the second row.
    // The short row has one old turn that can be compared word for word.
    TestHome::writeFile(pathB,
        longFile ? R"([{"senderId":150010,"messageContentList":[")" + QByteArray(5 << 20, 'x')
                + R"("]}])"
                 : earlier);
    OpenConversation &conversation = f.context.conversation();
    const auto tile = [&](const QString &id) { return *f.context.chatList().findChat(id); };
    QVERIFY(
        QCoro::waitFor(conversation.openChat(tile("chatA"), OpenConversation::Layout::Portrait)));
    // The AI side must have A's settings before the question is sent.
    QTRY_COMPARE(f.context.aiChat().model(), QString("m"));

    // A's answer and its expression picture come only when the test says so.
    const std::shared_ptr<FakeGate> answer = f.service.queueHeldText("A的回答");
    FakeResponse picture = FakeResponse::bytes(png(), "image/png");
    // A second gate, separate from the answer's, so text and picture can arrive at different
    // points of the opening.
    picture.gate = std::make_shared<FakeGate>();
    f.host.addResponse("/x_spr_00.png", picture);
    // Set up before the question is sent, so the request for the picture cannot be missed.
    QSignalSpy pictureAsked(&f.host.server(), &FakeHttpServer::requestReceived);
    QVERIFY(f.context.aiChat().sendText("A的问题"));

    // Back in the list, the teacher taps B. The opening saves A's question, then waits
    // (for the worker's read of B, or for an answer being written into B), and A's answer
    // arrives then.
    std::optional<HeldWrite> written;
    // Optional, so that a row creates only the kind of hold it needs and can release it before the
    // end of the test.
    std::optional<HeldWorkers> workers;
    std::optional<QCoro::Task<Result<>>> toB;
    if (longFile) {
        workers.emplace();
    } else {
        written.emplace(f.context.writer(), pathB);
        // Started behind the held write, so this append to B is still unfinished when the opening
        // of B begins.
        toB.emplace(conversation.appendTurnsTo(
            "chatB", { conversation.makeTurn(150010, "B的新回答", 100, 0) }));
    }
    // Not waited for here: it cannot finish until the hold is released further down.
    auto opening = conversation.openChat(tile("chatB"), OpenConversation::Layout::Portrait);
    if (workers) { // the save of A runs, the read of B waits
        workers->holdHere();
        workers->releaseOne();
    }
    // A clean conversation means that the question has been saved, which the opening does before
    // it turns to B.
    QTRY_VERIFY_WITH_TIMEOUT(!conversation.isDirty(), 10000);
    QVERIFY(TestHome::readFile(f.context.paths().conversationFile("chatA")).contains("A的问题"));
    answer->open();
    // The request for the picture shows that A's turn has got past its text while B is still being
    // opened.
    QVERIFY(pictureAsked.wait(10000));
    if (written)
        QVERIFY(written->finish().ok());
    // Releases the workers before the wait below, since the opening needs one of them to read B.
    workers.reset();
    QVERIFY(QCoro::waitFor(std::move(opening)));
    if (toB)
        QVERIFY(QCoro::waitFor(std::move(*toB)).ok());
    QCOMPARE(conversation.chatId(), QString("chatB"));

    // Opened only now, so the picture arrives when B is already the open chat, while the text came
    // during the opening.
    picture.gate->open();
    f.waitIdle();
    QTRY_COMPARE_WITH_TIMEOUT(f.context.aiChat().sessionCount(), 1, 10000);
    f.context.writer().waitForIdle();

    // The whole turn is in A's file, and A shows it as unread; B shows only its own.
    QCOMPARE(contentsOf(fileTurns(f.context, "chatA")),
        QStringList({ "1:A的问题", "150010:A的回答", "150010:IMG:ai_diff_150010" }));
    QCOMPARE(f.context.chatList().findChat("chatA")->unreadNum, 2);
    QCOMPARE(contentsOf(conversation.messages()), contentsOf(fileTurns(f.context, "chatB")));
    // Only the short row spells out B's turns, the old one before the new. For the long file the
    // comparison with the stored turns above is enough.
    if (!longFile)
        QCOMPARE(contentsOf(conversation.messages()),
            QStringList({ "150010:B的旧话", "150010:B的新回答" }));
}

QTEST_MAIN(AiChatOpenTest)
#include "tst_aichatopen.moc"
