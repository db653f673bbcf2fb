#include "ai/aichatcontroller.h"
#include "aifixture.h"
#include "base/json.h"
#include "chat/chatmessage.h"
#include "chat/openconversation.h"
#include "fakemodelservice.h"
#include "support/heldwork.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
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
        service.listen();
        host.listen();
        host.add("/x_spr_00.png", png());
        host.add("/x_spr_03.png", png());
        EStudent student = EStudent::custom(150010, "", "爱丽丝", "");
        student.gallery = { { "初始立绘差分",
            QJsonArray { host.url("/x_spr_00.png"), host.url("/x_spr_03.png") } } };
        context.catalogue().insertCustomStudent(student);
        context.chatList().loadChatList();
        QCoro::waitFor(context.settings().setAndStore("aiProviderConfigs",
            R"({"custom":{"customUrl":")" + service.baseUrl() + R"(","enabled":true}})"));
        TestHome::writeFile(
            context.paths().aiChatConfigFile("chatA"), R"({"provider":"custom","model":"m"})");
    }
    void open()
    {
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
    void bubbleMenuKeepsChatAndContextInStep_data();
    void bubbleMenuKeepsChatAndContextInStep();
    void memoryAcrossCloseAndReopen_data();
    void memoryAcrossCloseAndReopen();
    void aroundARunningTurn_data();
    void aroundARunningTurn();
    void newChatPlaysItsStudent();
    void noApiKeySendsNothing();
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

    f.service.queueToolCalls({ { "c1", "send_diff_image", R"({"tag":"初始立绘差分#2"})" } });
    f.service.queueText("老师，欢迎回来！");
    chat.chooseStudent(150010, 1);
    QVERIFY(chat.sendText("我回来了"));
    f.waitIdle();

    const QJsonArray messages = f.context.conversation().messages();
    QCOMPARE(messages.size(), 3);
    QStringList shown;
    for (const QJsonValue &m : messages) {
        QVERIFY(ChatMessage::fromJson(m.toObject()).ok());
        const QJsonObject o = m.toObject();
        shown << QString("%1/%2/%3/%4")
                     .arg(o.value("senderId").toInteger())
                     .arg(o.value("senderSkinIndex").toInteger())
                     .arg(o.value("messageType").toInteger())
                     .arg(o.value("sendMessageName").toString());
    }
    QCOMPARE(shown, QStringList({ "1/1/0/", "150010/1/100/爱丽丝", "150010/1/0/爱丽丝" }));
    QCOMPARE(messages.at(1).toObject().value("messageContentList").toArray().at(0).toString(),
        QString("老师，欢迎回来！"));
    const QString picture
        = messages.at(2).toObject().value("messageContentList").toArray().at(0).toString();
    QVERIFY(
        picture.startsWith("IMG:://" + f.context.paths().chatPictureFolder() + "/ai_diff_150010_"));

    // The turn ended with the conversation saved.
    QVERIFY(!f.context.conversation().isDirty());
    const QJsonArray saved
        = QJsonDocument::fromJson(TestHome::readFile(f.context.paths().conversationFile("chatA")))
              .array();
    QCOMPARE(saved, messages);
}

void AiChatOpenTest::clearingLeavesTheFile()
{
    OpenChatFixture f;
    f.open();
    f.service.queueText("在的");
    f.context.aiChat().sendText("在吗");
    f.waitIdle();
    const QByteArray file = TestHome::readFile(f.context.paths().conversationFile("chatA"));
    QVERIFY(file.contains("在的"));

    f.context.aiChat().clearConversation();
    QCOMPARE(f.context.conversation().count(), 0);
    QVERIFY(!f.context.conversation().isDirty());
    QCOMPARE(QCoro::waitFor(f.context.conversation().saveConversation()).ok(), true);
    QCOMPARE(TestHome::readFile(f.context.paths().conversationFile("chatA")), file);

    // Reopening shows the old turns again (the question, the answer and the default
    // expression), and the model starts from its prompt alone.
    f.open();
    QCOMPARE(f.context.conversation().count(), 3);
    QCOMPARE(f.context.aiChat().turn().modelContext().size(), 1);
}

namespace {

QStringList contentsOf(const QJsonArray &turns)
{
    QStringList out;
    for (const QJsonValue &t : turns) {
        const QJsonObject o = t.toObject();
        QString content = o.value("messageContentList").toArray().at(0).toString();
        if (content.startsWith("IMG:://"))
            content = "IMG:" + QFileInfo(content.mid(7)).fileName().section('_', 0, 2);
        out << QString::number(o.value("senderId").toInteger()) + ":" + content;
    }
    return out;
}

QJsonArray fileTurns(AppContext &context, const QString &chatId)
{
    return QJsonDocument::fromJson(TestHome::readFile(context.paths().conversationFile(chatId)))
        .array();
}

QStringList roleContents(const QJsonArray &messages)
{
    QStringList out;
    for (const QJsonValue &m : messages) {
        const QJsonObject o = m.toObject();
        QString text = o.value("content").toString();
        if (o.value("role") == "system")
            text = text.section('\n', 0, 0);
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
    TestHome::writeFile(f.context.paths().chatListFile(),
        R"([{"groupName":"默认分组","chatTiles":[)"
        R"({"senderId":150010,"chatTileUID":"chatA","chatTileName":"爱丽丝","tileTitle":"A",)"
        R"("tileSubtitle":"","unreadNum":0,"storageInfo":{"isAI":true}},)"
        R"({"senderId":150011,"chatTileUID":"chatB","chatTileName":"柚子","tileTitle":"B",)"
        R"("tileSubtitle":"","unreadNum":0,"storageInfo":{"isAI":true}}]}])");
    QVERIFY(f.context.chatList().loadChatList().ok());
    TestHome::writeFile(f.context.paths().aiChatConfigFile("chatA"),
        R"({"provider":"custom","model":"model-a","systemPrompt":"你是爱丽丝","workspace":true})");
    TestHome::writeFile(f.context.paths().aiChatConfigFile("chatB"),
        R"({"provider":"custom","model":"model-b","systemPrompt":"你是柚子","workspace":true})");
    const auto openChat = [&](const QString &id) {
        const ChatTile tile = *f.context.chatList().findChat(id);
        QVERIFY(QCoro::waitFor(
            f.context.conversation().openChat(tile, OpenConversation::Layout::Landscape)));
        QTRY_COMPARE(f.context.aiChat().model(), id == "chatA" ? "model-a" : "model-b");
    };
    AiChatController &chat = f.context.aiChat();

    // A's first round is slow and writes into the workspace; its answer comes second.
    FakeResponse slow = FakeResponse::json(FakeModelService::toolCallAnswer(
        { { "w1", "write_workspace_file", R"({"path":"note.txt","content":"爱丽丝写的"})" } }, {}));
    slow.delayMs = 600;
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
    QCOMPARE(f.context.chatList().findChat("chatB")->unreadNum, 0);
    // A's tool wrote into A's workspace only.
    QCOMPARE(TestHome::readFile(f.context.paths().defaultWorkspace("chatA") + "/note.txt"),
        QByteArray("爱丽丝写的"));
    QVERIFY(!QFileInfo::exists(f.context.paths().defaultWorkspace("chatB") + "/note.txt"));

    // Both contexts: every request of A carried A's prompt and A's traffic only, and B's
    // carried nothing of A.
    QStringList aRequests, bRequests;
    for (int i = 0; i < f.service.chatRequests().size(); ++i) {
        const QJsonObject body = f.service.chatBody(i);
        (body.value("model") == "model-a" ? aRequests : bRequests)
            << roleContents(body.value("messages").toArray()).join(" | ");
    }
    QCOMPARE(aRequests,
        QStringList({ "system:你是爱丽丝 | user:A的问题",
            "system:你是爱丽丝 | user:A的问题 | assistant:+calls | tool:{\"ok\":true,\"" }));
    QCOMPARE(bRequests, QStringList({ "system:你是柚子 | user:B的问题" }));
    QCOMPARE(roleContents(chat.turn().modelContext()),
        QStringList({ "system:你是柚子", "user:B的问题", "assistant:B的回答" }));

    // Back in A, the chat shows the whole turn.
    openChat("chatA");
    QCOMPARE(
        contentsOf(f.context.conversation().messages()), contentsOf(fileTurns(f.context, "chatA")));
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
    const int group = f.context.chatList().groupCount() - 1;
    f.context.chatList().selectGroup(group);
    const QString id
        = QCoro::waitFor(f.context.chatList().addAiChat(f.context.catalogue().studentById(150010)));
    QVERIFY(!id.isEmpty());
    const ChatTile tile = *f.context.chatList().findChat(id);
    TestHome::writeFile(f.context.paths().aiChatConfigFile(tile.chatTileUID),
        R"({"provider":"custom","model":"m"})");
    QVERIFY(QCoro::waitFor(f.context.conversation().openChat(tile,
        landscape ? OpenConversation::Layout::Landscape : OpenConversation::Layout::Portrait)));
    QTRY_COMPARE(f.context.aiChat().model(), QString("m"));
    QStringList toasts;
    QObject::connect(
        &f.context.ui(), &Interaction::toastRequested, [&](const QString &t) { toasts << t; });
    QSignalSpy closed(&f.context.conversation(), &OpenConversation::closed);

    f.context.chatList().deleteChat(group, 0, true);
    QCOMPARE(closed.count(), 1);
    // Nothing can be typed into it, and saving says nothing was saved.
    QVERIFY(!f.context.aiChat().sendText("还在吗"));
    QCoro::waitFor(f.context.aiChat().saveWithNotice());
    QVERIFY(QCoro::waitFor(f.context.conversation().saveConversationWithNotice()));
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
    TestHome::writeFile(pathB,
        longFile ? R"([{"senderId":150010,"messageContentList":[")" + QByteArray(5 << 20, 'x')
                + R"("]}])"
                 : earlier);
    OpenConversation &conversation = f.context.conversation();
    const auto tile = [&](const QString &id) { return *f.context.chatList().findChat(id); };
    QVERIFY(
        QCoro::waitFor(conversation.openChat(tile("chatA"), OpenConversation::Layout::Portrait)));
    QTRY_COMPARE(f.context.aiChat().model(), QString("m"));

    // A's answer and its expression picture come only when the test says so.
    const std::shared_ptr<FakeGate> answer = f.service.queueHeldText("A的回答");
    FakeResponse picture = FakeResponse::bytes(png(), "image/png");
    picture.gate = std::make_shared<FakeGate>();
    f.host.addResponse("/x_spr_00.png", picture);
    QSignalSpy pictureAsked(&f.host.server(), &FakeHttpServer::requestReceived);
    QVERIFY(f.context.aiChat().sendText("A的问题"));

    // Back in the list, the teacher taps B. The opening saves A's question, then waits
    // (for the worker's read of B, or for an answer being written into B), and A's answer
    // arrives then.
    std::optional<HeldWrite> written;
    std::optional<HeldWorkers> workers;
    std::optional<QCoro::Task<Result<>>> toB;
    if (longFile) {
        workers.emplace();
    } else {
        written.emplace(f.context.writer(), pathB);
        toB.emplace(conversation.appendTurnsTo(
            "chatB", { conversation.makeTurn(150010, "B的新回答", 100, 0) }));
    }
    auto opening = conversation.openChat(tile("chatB"), OpenConversation::Layout::Portrait);
    if (workers) { // the save of A runs, the read of B waits
        workers->holdHere();
        workers->releaseOne();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!conversation.isDirty(), 10000);
    QVERIFY(TestHome::readFile(f.context.paths().conversationFile("chatA")).contains("A的问题"));
    answer->open();
    QVERIFY(pictureAsked.wait(10000));
    if (written)
        QVERIFY(written->finish().ok());
    workers.reset();
    QVERIFY(QCoro::waitFor(std::move(opening)));
    if (toB)
        QVERIFY(QCoro::waitFor(std::move(*toB)).ok());
    QCOMPARE(conversation.chatId(), QString("chatB"));

    picture.gate->open();
    f.waitIdle();
    QTRY_COMPARE_WITH_TIMEOUT(f.context.aiChat().sessionCount(), 1, 10000);
    f.context.writer().waitForIdle();

    // The whole turn is in A's file, and A shows it as unread; B shows only its own.
    QCOMPARE(contentsOf(fileTurns(f.context, "chatA")),
        QStringList({ "1:A的问题", "150010:A的回答", "150010:IMG:ai_diff_150010" }));
    QCOMPARE(f.context.chatList().findChat("chatA")->unreadNum, 2);
    QCOMPARE(contentsOf(conversation.messages()), contentsOf(fileTurns(f.context, "chatB")));
    if (!longFile)
        QCOMPARE(contentsOf(conversation.messages()),
            QStringList({ "150010:B的旧话", "150010:B的新回答" }));
}

QTEST_MAIN(AiChatOpenTest)
#include "tst_aichatopen.moc"

void AiChatOpenTest::bubbleMenuKeepsChatAndContextInStep_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("file"); // the chat file afterwards
    QTest::addColumn<QStringList>("asked"); // the next request's messages
    // Before: 第一句, 回答一, its picture, 第二句, 回答二, its picture.
    QTest::newRow("delete an answer: it leaves the file and the context")
        << "delete" << 1
        << QStringList { "1:第一句", "150010:IMG:ai_diff_150010", "1:第二句", "150010:回答二",
               "150010:IMG:ai_diff_150010", "1:第三句", "150010:回答三",
               "150010:IMG:ai_diff_150010" }
        << QStringList { "system:You are a st", "user:第一句", "user:第二句", "assistant:回答二",
               "user:第三句" };
    QTest::newRow("delete a teacher's message")
        << "delete" << 3
        << QStringList { "1:第一句", "150010:回答一", "150010:IMG:ai_diff_150010", "150010:回答二",
               "150010:IMG:ai_diff_150010", "1:第三句", "150010:回答三",
               "150010:IMG:ai_diff_150010" }
        << QStringList { "system:You are a st", "user:第一句", "assistant:回答一",
               "assistant:回答二", "user:第三句" };
    QTest::newRow("regenerate the newest answer: answer and picture go, asked again")
        << "regenerate" << 4
        << QStringList { "1:第一句", "150010:回答一", "150010:IMG:ai_diff_150010", "1:第二句",
               "150010:回答三", "150010:IMG:ai_diff_150010" }
        << QStringList { "system:You are a st", "user:第一句", "assistant:回答一", "user:第二句" };
    QTest::newRow("edit and send again: what follows goes, the text changes")
        << "edit" << 3
        << QStringList { "1:第一句", "150010:回答一", "150010:IMG:ai_diff_150010", "1:第二句改",
               "150010:回答三", "150010:IMG:ai_diff_150010" }
        << QStringList { "system:You are a st", "user:第一句", "assistant:回答一",
               "user:第二句改" };
    QTest::newRow("edit an older message")
        << "edit" << 0 << QStringList { "1:第二句改", "150010:回答三", "150010:IMG:ai_diff_150010" }
        << QStringList { "system:You are a st", "user:第二句改" };
}

void AiChatOpenTest::bubbleMenuKeepsChatAndContextInStep()
{
    QFETCH(QString, action);
    QFETCH(int, row);
    QFETCH(QStringList, file);
    QFETCH(QStringList, asked);
    OpenChatFixture f;
    f.context.ui().setResponder([](const QString &kind, const QVariantMap &) -> QVariant {
        if (kind == "input")
            return QString("第二句改");
        return true;
    });
    f.open();
    AiChatController &chat = f.context.aiChat();
    f.service.queueText("回答一");
    f.service.queueText("回答二");
    QVERIFY(chat.sendText("第一句"));
    f.waitIdle();
    QVERIFY(chat.sendText("第二句"));
    f.waitIdle();
    QCOMPARE(f.context.conversation().count(), 6);

    const QVariantMap menu = chat.bubbleMenu(row);
    f.service.queueText("回答三");
    const int before = int(f.service.chatRequests().size());
    if (action == "delete") {
        QVERIFY(menu.value("remove").toBool());
        QCoro::waitFor(chat.deleteTurn(row));
        QVERIFY(chat.sendText("第三句"));
    } else if (action == "regenerate") {
        QVERIFY(menu.value("regenerate").toBool());
        // Only the newest answer is asked for again.
        QVERIFY(!chat.bubbleMenu(1).value("regenerate").toBool());
        QCoro::waitFor(chat.regenerate(row));
    } else {
        QVERIFY(menu.value("edit").toBool());
        QVERIFY(!chat.bubbleMenu(1).value("edit").toBool()); // not the student's words
        QCoro::waitFor(chat.editAndResend(row));
    }
    f.waitIdle();
    QCOMPARE(f.service.chatRequests().size(), before + 1);
    QCOMPARE(contentsOf(fileTurns(f.context, "chatA")), file);
    QCOMPARE(roleContents(f.service.chatBody(before).value("messages").toArray()), asked);
    QCOMPARE(contentsOf(f.context.conversation().messages()), file);
    // The pictures of removed turns stay on disk: one for each of the three answers.
    QCOMPARE(QDir(f.context.paths().chatPictureFolder()).entryList(QDir::Files).size(), 3);
}

void AiChatOpenTest::memoryAcrossCloseAndReopen_data()
{
    QTest::addColumn<QByteArray>("config"); // the chat's settings file ("": none)
    QTest::addColumn<QStringList>("remembered");
    const QStringList recent { "system:You are a st", "user:早上好", "assistant:早呀",
        "user:[图片]", "assistant:[图片]", "user:再见" };
    QTest::newRow("memory on") << QByteArray(R"({"provider":"custom","model":"m","memory":true})")
                               << recent;
    QTest::newRow("a file without the member: the prompt alone") << QByteArray(
        R"({"provider":"custom","model":"m"})") << QStringList { "system:You are a st" };
    QTest::newRow("memory off") << QByteArray(R"({"provider":"custom","model":"m","memory":false})")
                                << QStringList { "system:You are a st" };
}

void AiChatOpenTest::memoryAcrossCloseAndReopen()
{
    QFETCH(QByteArray, config);
    QFETCH(QStringList, remembered);
    OpenChatFixture f;
    TestHome::writeFile(f.context.paths().aiChatConfigFile("chatA"), config);
    f.open();
    OpenConversation &conversation = f.context.conversation();
    const QString picture = "IMG:://" + f.context.paths().chatPictureFolder() + "/p.png";
    TestHome::writeFile(picture.mid(7), png());
    // A conversation with a picture each way, a tool log and a failure in it.
    conversation.appendTurn(1, "早上好");
    conversation.appendTurn(150010, "早呀", 100);
    conversation.appendTurn(1, picture);
    conversation.appendTurn(150010, "【工具调用记录】（共 1 次）\n- 调用", 100);
    conversation.appendTurn(150010, picture);
    conversation.appendTurn(150010, "请求失败：连接被拒绝");
    conversation.appendTurn(1, "再见");
    QVERIFY(QCoro::waitFor(conversation.saveConversation()).ok());

    // Closed and opened again.
    f.open();
    QCOMPARE(conversation.count(), 7);
    QCOMPARE(roleContents(f.context.aiChat().turn().modelContext()), remembered);
    QCOMPARE(f.context.aiChat().memory(), config.contains("true"));
}

void AiChatOpenTest::aroundARunningTurn_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("clear while it runs: stopped first, nothing lands") << "clear";
    QTest::newRow("a text sent meanwhile is answered after it") << "queue";
    QTest::newRow("stopped: the question stays for the next request") << "stop";
}

void AiChatOpenTest::aroundARunningTurn()
{
    QFETCH(QString, what);
    OpenChatFixture f;
    TestHome::writeFile(f.context.paths().aiChatConfigFile("chatA"),
        R"({"provider":"custom","model":"m","tools":false})");
    QStringList asked;
    f.context.ui().setResponder(
        [&asked](const QString &kind, const QVariantMap &params) -> QVariant {
            asked << kind + ":" + params.value("text").toString();
            return true;
        });
    f.open();
    AiChatController &chat = f.context.aiChat();
    const std::shared_ptr<FakeGate> gate = f.service.queueHeldText("第一个回答");
    f.service.queueText("第二个回答");
    QVERIFY(chat.sendText("第一句"));
    QTRY_COMPARE(f.service.chatRequests().size(), 1);
    QVERIFY(chat.busy());
    if (what == "clear") {
        QCoro::Task<> clearing = chat.clearAfterAsking();
        gate->open();
        QCoro::waitFor(std::move(clearing));
        QCOMPARE(asked, QStringList { "confirm:确定清除本对话？" });
        QCOMPARE(f.context.conversation().count(), 0);
        QCOMPARE(chat.turn().modelContext().size(), 1);
        QVERIFY(!chat.turn().running());
        // The answer that was on its way lands nowhere, now or later.
        QTest::qWait(0);
        QCOMPARE(f.context.conversation().count(), 0);
        return;
    }
    if (what == "queue") {
        QVERIFY(chat.sendText("第二句"));
        // Shown at once, asked only after the first answer.
        QCOMPARE(contentsOf(f.context.conversation().messages()),
            QStringList({ "1:第一句", "1:第二句" }));
        gate->open();
        f.waitIdle();
        QTRY_VERIFY(!chat.turn().running());
        QCOMPARE(f.service.chatRequests().size(), 2);
        QCOMPARE(roleContents(f.service.chatBody(0).value("messages").toArray()),
            QStringList({ "system:You are a st", "user:第一句" }));
        QCOMPARE(roleContents(f.service.chatBody(1).value("messages").toArray()),
            QStringList(
                { "system:You are a st", "user:第一句", "assistant:第一个回答", "user:第二句" }));
        QCOMPARE(contentsOf(fileTurns(f.context, "chatA")),
            QStringList({ "1:第一句", "1:第二句", "150010:第一个回答", "150010:IMG:ai_diff_150010",
                "150010:第二个回答", "150010:IMG:ai_diff_150010" }));
        return;
    }
    chat.stop();
    QVERIFY(!chat.busy());
    gate->open();
    QTRY_VERIFY(!chat.turn().running());
    QCOMPARE(contentsOf(fileTurns(f.context, "chatA")),
        QStringList({ "1:第一句", "150010:【工具调用记录】（共 0 次）\n已手动停止\n" }));
    QVERIFY(chat.sendText("还在吗"));
    f.waitIdle();
    QCOMPARE(roleContents(f.service.chatBody(1).value("messages").toArray()),
        QStringList({ "system:You are a st", "user:第一句", "user:还在吗" }));
}

void AiChatOpenTest::newChatPlaysItsStudent()
{
    OpenChatFixture f;
    // A chat made from now on has no settings file yet: both switches are on.
    QFile::remove(f.context.paths().aiChatConfigFile("chatA"));
    QCoro::waitFor(f.context.settings().setAndStore("aiProviderKey", QString("custom")));
    f.open();
    AiChatController &chat = f.context.aiChat();
    QVERIFY(chat.persona());
    QVERIFY(chat.memory());
    f.service.queueText("老师好");
    QVERIFY(chat.sendText("你是谁"));
    f.waitIdle();
    const QString system = chat.turn().modelContext().at(0)["content"].toString();
    QVERIFY(f.service.chatBody(0)["messages"][0]["content"].toString().startsWith(system));
    // The custom student's record holds no school, birthday or introduction of its own.
    QCOMPARE(system,
        QString("你现在扮演的学生是「爱丽丝」。\n和你聊天的用户是你的老师，请称呼对方为「老师」，"
                "始终以爱丽丝的身份和口吻回复。\n\nYou are a student."));
    QCOMPARE(chat.systemMessagePreview(false, "别的提示"), QString("别的提示"));
    // The file written for the chat keeps both switches.
    chat.saveConfig("custom", "You are a student.", "m", true, false, "");
    const QJsonObject file
        = QJsonDocument::fromJson(TestHome::readFile(f.context.paths().aiChatConfigFile("chatA")))
              .object();
    QCOMPARE(file.value("persona").toBool(false), true);
    QCOMPARE(file.value("memory").toBool(false), true);
}

void AiChatOpenTest::noApiKeySendsNothing()
{
    OpenChatFixture f;
    QCoro::waitFor(f.context.settings().setAndStore(
        "aiProviderConfigs", QString(R"({"deepseek":{"enabled":true}})")));
    TestHome::writeFile(
        f.context.paths().aiChatConfigFile("chatA"), R"({"provider":"deepseek","model":"m"})");
    QStringList toasts;
    QObject::connect(&f.context.ui(), &Interaction::toastRequested, &f.context.ui(),
        [&toasts](const QString &text) { toasts << text; });
    f.open();
    QVERIFY(!f.context.aiChat().sendText("在吗"));
    QCOMPARE(f.context.conversation().count(), 0);
    QVERIFY(toasts.contains("请先在模型供应商中填写 API Key"));
    QVERIFY(!f.context.aiChat().busy());
    QTest::qWait(0);
    QCOMPARE(f.service.chatRequests().size(), 0);
}
