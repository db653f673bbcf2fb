/*
 * Drives the AI chat controller against a fake model service, with a conversation kept in memory
 * that records what the controller does to it. A test stores providers and the chat's settings
 * file first, because start() resolves provider, model and switches from them. It then queues the
 * service's answers, sends, and waits until the controller is idle. The results are read from the
 * recorded turns, the toasts, the requests the service received and the model context. Delayed and
 * held answers let some tests change the open chat, or start a second action, while the first is
 * still running.
 */
#include "ai/aichatcontroller.h"
#include "ai/aiproviders.h"
#include "ai/chatcompletionsclient.h"
#include "aifixture.h"
#include "fakemodelservice.h"
#include "support/heldwork.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

namespace {

/// The open conversation as the AI chat sees it, recording what happens to it.
struct RecordingConversation : AiConversationAccess {
    struct Turn {
        qint64 sender;
        qint64 skin;
        QString content;
        int type;
    };
    qint64 sender = 150003;
    QString chat = "chat1";
    qint64 skin = 0;
    QList<Turn> turns;
    // Set by appendTurn() and reset only by a save that succeeds.
    bool dirty = false;
    // Counts the saves that had something to write; a save of a clean conversation succeeds
    // without raising it.
    int saves = 0;
    bool failSaves = false;
    int usualRefreshes = 0;

    qint64 senderId() const override { return sender; }
    QString chatId() const override { return chat; }
    void setCurrentSkinIndex(qint64 index) override { skin = index; }
    // Leaves dirty alone, so clearKeepsTheFile() can tell whether the controller itself appends or
    // saves anything after clearing.
    void clearMessages() override { turns.clear(); }
    QCoro::Task<> refreshUsualStudents() override
    {
        ++usualRefreshes;
        co_return;
    }
    void appendTurn(
        qint64 senderId, const QString &content, int messageType, qint64 skinIndex) override
    {
        turns.append({ senderId, skinIndex, content, messageType });
        dirty = true;
    }
    /// Output delivered to chats that were no longer open, per chat.
    QHash<QString, QStringList> delivered;
    // Kept apart from turns, so a test can prove that output for a chat that was left did not
    // reach the open one.
    QCoro::Task<Result<>> deliver(const QString &chatId, QList<AiShownTurn> shown) override
    {
        for (const AiShownTurn &t : shown)
            delivered[chatId] << QString::number(t.senderId) + ":" + t.content;
        co_return Result<>::success();
    }
    QCoro::Task<Result<>> saveConversation() override
    {
        // Checked before anything else changes: a failed save leaves dirty set and is not counted.
        if (failSaves)
            co_return Result<>::failure("磁盘已满");
        if (dirty)
            ++saves;
        dirty = false;
        co_return Result<>::success();
    }
    // One "sender:content" string per turn, in order. Sender 1 is the teacher, so a message of two
    // blanks reads as "1:  ".
    QStringList contents() const
    {
        QStringList out;
        for (const Turn &t : turns)
            out << QString::number(t.sender) + ":" + t.content;
        return out;
    }
};

// Tests call this again with the same size to get the expected bytes of a copied file; pictures
// that must be told apart use different sizes.
QByteArray png(int w, int h)
{
    return TestHome::png(Qt::green, QSize(w, h));
}

// The order of the members matters. The controller is built from the providers, the client and the
// conversation, so they are declared before it and are destroyed after it.
struct ControllerFixture : AiFixture {
    FakeModelService service;
    ChatCompletionsClient client { context.network(), context.services() };
    AiProviders providers { context.settings(), context.services() };
    RecordingConversation conversation;
    AiChatController controller { { providers, client, context.settings(), context.catalogue(),
                                      context.paths(), context.writer(), context.ui() },
        conversation };
    QStringList toasts;
    // The answer to the next file dialog; an empty list stands for a cancelled one.
    QStringList picked;

    ControllerFixture()
    {
        // Comes first because the provider settings and the requests need the address of the
        // running service.
        service.listen();
        QObject::connect(
            &context.ui(), &Interaction::toastRequested, [this](const QString &t) { toasts << t; });
        // The list is read when the dialog is asked for, so a test can change picked between two
        // sends. Other kinds of question get an invalid QVariant.
        context.ui().setResponder([this](const QString &kind, const QVariantMap &) -> QVariant {
            return kind == "pickFiles" ? QVariant(picked) : QVariant();
        });
        // 150003 is the recording conversation's own student; 150004 is there to be switched to.
        context.catalogue().insertCustomStudent(EStudent::custom(150003, "", "星野", ""));
        context.catalogue().insertCustomStudent(EStudent::custom(150004, "", "白子", ""));
    }
    /// Providers: the custom one pointing at the fake service, enabled.
    void useFakeService(const QString &model = "fake-model")
    {
        // The JSON is put together at run time because the service's address is not fixed.
        setProviders(R"({"custom":{"apiKey":"sk-ctl","customUrl":")" + service.baseUrl()
            + R"(","model":")" + model + R"(","enabled":true}})");
        writeConfig(R"({"provider":"custom"})");
    }
    void setProviders(const QString &json)
    {
        QCoro::waitFor(context.settings().setAndStore("aiProviderConfigs", json));
    }
    void writeConfig(const QByteArray &json)
    {
        // The path follows the current chat id, so conversation.chat has to be set before this is
        // called.
        TestHome::writeFile(context.paths().aiChatConfigFile(conversation.chat), json);
    }
    void start() { QCoro::waitFor(controller.start()); }
    // Keeps the event loop turning while it waits, which the requests and coroutines need in order
    // to finish.
    void waitIdle() { QTRY_VERIFY_WITH_TIMEOUT(!controller.busy(), 10000); }
    // Reduces the model context to its roles, enough to show whether history was kept or thrown
    // away.
    QStringList contextRoles() const
    {
        QStringList roles;
        for (const QJsonValue &m : controller.turn().modelContext())
            roles << m.toObject().value("role").toString();
        return roles;
    }
};

} // namespace

class AiChatControllerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startResolvesProviderAndModel_data();
    void startResolvesProviderAndModel();
    void sendText();
    void sendPicture();
    void pictureFailures_data();
    void pictureFailures();
    void clearKeepsTheFile();
    void modelChoices();
    void configDialog();
    void cancelledDialogKeepsTheFile();
    void turnOfALeftChatLandsInIt();
    void studentStrip();
    void saveSaysWhatHappened_data();
    void saveSaysWhatHappened();
    void onlyTheNewestModelListAnswers();
    void chatIdThatIsNoFileNameWritesNothing();
    void failedPictureLeavesOneTurnRunning();
};

void AiChatControllerTest::startResolvesProviderAndModel_data()
{
    QTest::addColumn<QString>("providers");
    QTest::addColumn<QString>("preferred"); // aiProviderKey
    QTest::addColumn<QByteArray>("file"); // "" for no file
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("flags"); // tools workspace systemPrompt

    // The first two figures are tools and workspace printed as numbers, so this means tools on,
    // workspace off and the default prompt.
    const QString usual = "1 0 You are a student.";
    // Both providers are enabled and deepseek is preferred, yet the file's openai wins. The file
    // names no model, so the stored gpt-x is used.
    QTest::newRow("the file's provider, stored model")
        << R"({"openai":{"apiKey":"k","model":"gpt-x","enabled":true},"deepseek":{"enabled":true}})"
        << "deepseek" << QByteArray(R"({"provider":"openai"})") << "openai"
        << "gpt-x" << usual;
    // The file still names openai, but a disabled provider is passed over. moonshot has no stored
    // model and takes its preset one.
    QTest::newRow("file's provider disabled: the preferred one")
        << R"({"openai":{"enabled":false},"moonshot":{"enabled":true},"deepseek":{"enabled":true}})"
        << "moonshot" << QByteArray(R"({"provider":"openai"})") << "moonshot"
        << "moonshot-v1-8k" << usual;
    // openai2 in the file is no configured provider and the preferred deepseek is off, which
    // leaves zhipu, listed ahead of openai.
    QTest::newRow("preferred disabled too: the first enabled")
        << R"({"deepseek":{"enabled":false},"zhipu":{"enabled":true},"openai":{"enabled":true}})"
        << "deepseek" << QByteArray(R"({"provider":"openai2"})") << "zhipu"
        << "glm-4-flash" << usual;
    // An empty model differs from a missing one: it skips gpt-stored and goes straight to the
    // preset.
    QTest::newRow("empty model in the file: the preset's, not the stored one")
        << R"({"openai":{"model":"gpt-stored","enabled":true}})"
        << "deepseek" << QByteArray(R"({"provider":"openai","model":""})") << "openai"
        << "gpt-4o-mini" << usual;
    QTest::newRow("the file's model wins")
        << R"({"openai":{"model":"gpt-stored","enabled":true}})"
        << "deepseek" << QByteArray(R"({"provider":"openai","model":"gpt-file"})") << "openai"
        << "gpt-file" << usual;
    QTest::newRow("no file") << R"({"deepseek":{"enabled":true}})"
                             << "deepseek" << QByteArray() << "deepseek"
                             << "deepseek-chat" << usual;
    QTest::newRow("switches as text, own prompt")
        << R"({"deepseek":{"enabled":true}})"
        << "deepseek" << QByteArray(R"({"systemPrompt":"你是星野","tools":"0","workspace":"1"})")
        << "deepseek"
        << "deepseek-chat"
        << "0 1 你是星野";
    // Neither the file nor the settings give ollama a model, and the name that remains is
    // deepseek-chat.
    QTest::newRow("local provider without any model") << R"({"ollama":{"enabled":true}})"
                                                      << "ollama" << QByteArray() << "ollama"
                                                      << "deepseek-chat" << usual;
}

void AiChatControllerTest::startResolvesProviderAndModel()
{
    QFETCH(QString, providers);
    QFETCH(QString, preferred);
    QFETCH(QByteArray, file);
    QFETCH(QString, provider);
    QFETCH(QString, model);
    QFETCH(QString, flags);
    ControllerFixture f;
    f.setProviders(providers);
    f.context.settings().setValue("aiProviderKey", preferred);
    // An empty column leaves the file out altogether rather than writing an empty one.
    if (!file.isEmpty())
        f.writeConfig(file);
    f.start();
    QCOMPARE(f.controller.provider(), provider);
    QCOMPARE(f.controller.model(), model);
    // The expected address comes from the same provider table the controller uses, so the rows
    // need no addresses.
    QCOMPARE(f.controller.baseUrl(), f.providers.providerBaseAddress(provider, {}));
    const QString actual = QString::number(f.controller.toolsEnabled()) + " "
        + QString::number(f.controller.workspaceEnabled()) + " " + f.controller.systemPrompt();
    QCOMPARE(actual, flags);
    // A fresh start gives the model one message, and its content is the system prompt as it
    // stands.
    QCOMPARE(f.contextRoles(), QStringList({ "system" }));
    QCOMPARE(f.controller.turn().modelContext().at(0).toObject().value("content").toString(),
        f.controller.systemPrompt());
    // The student comes from the conversation's sender, and the title from that student's name in
    // the catalogue.
    QCOMPARE(f.controller.currentStudentId(), 150003);
    QCOMPARE(f.controller.title(), QString("星野"));
    QCOMPARE(f.conversation.usualRefreshes, 1);
}

void AiChatControllerTest::sendText()
{
    ControllerFixture f;
    f.useFakeService();
    f.start();
    // An empty text is refused before anything happens: no turn is shown and no request goes out.
    QVERIFY(!f.controller.sendText(""));
    QVERIFY(f.conversation.turns.isEmpty());
    QCOMPARE(f.service.chatRequests().size(), 0);

    // Queued before sending, so that the service has its answer ready when the request arrives.
    f.service.queueText("老师好~");
    QSignalSpy status(&f.controller, &AiChatController::busyChanged);
    QVERIFY(f.controller.sendText("  ")); // blanks are a message
    // The event loop has not run since the call, so the busy flag must be set before sendText()
    // returns.
    QVERIFY(f.controller.busy());
    QCOMPARE(f.controller.statusText(), QString("AI 回复中..."));
    f.waitIdle();
    QCOMPARE(f.controller.statusText(), QString());
    QCOMPARE(f.conversation.contents(), QStringList({ "1:  ", "150003:老师好~" }));
    QCOMPARE(f.conversation.turns.at(1).type, 100);
    // Question and answer are covered by one save for the whole turn.
    QCOMPARE(f.conversation.saves, 1);
    QCOMPARE(f.service.chatRequests().first().header("authorization"), QByteArray("Bearer sk-ctl"));
    const QJsonObject body = f.service.chatBody(0);
    QCOMPARE(body.value("model").toString(), QString("fake-model"));
    // The two blanks reach the model untrimmed, just as they are shown in the chat.
    QCOMPARE(body.value("messages").toArray().last().toObject().value("content").toString(),
        QString("  "));
    QCOMPARE(f.contextRoles(), QStringList({ "system", "user", "assistant" }));
}

void AiChatControllerTest::sendPicture()
{
    ControllerFixture f;
    f.useFakeService();
    f.start();
    const QString source = f.home.path() + "/Pictures/cat.png";
    TestHome::writeFile(source, png(100, 300));
    // Still waiting after the cancelled pick below, because that sends no request; the first real
    // picture takes it.
    f.service.queueText("好可爱的猫");

    f.picked = QStringList {}; // cancelled
    QCoro::waitFor(f.controller.sendPicture());
    QVERIFY(f.conversation.turns.isEmpty());

    f.picked = QStringList { source };
    QCoro::waitFor(f.controller.sendPicture());
    // The folder has no file of that name yet, so the copy keeps the name of the source.
    const QString target = f.context.paths().chatPictureFolder() + "/cat.png";
    QCOMPARE(TestHome::readFile(target), png(100, 300));
    QCOMPARE(f.conversation.contents(), QStringList({ "1:IMG:://" + target, "150003:好可爱的猫" }));
    const QJsonArray messages = f.service.chatBody(0).value("messages").toArray();
    // A message with a picture has a list of parts as its content, the text first and then the
    // image.
    const QJsonArray parts = messages.last().toObject().value("content").toArray();
    QCOMPARE(parts.at(0).toObject().value("text").toString(), QString("（老师发来一张图片）"));
    const QString url
        = parts.at(1).toObject().value("image_url").toObject().value("url").toString();
    QVERIFY(url.startsWith("data:image/jpeg;base64,"));
    // The prefix checked above is 23 characters long, so mid(23) is the base64 data. The model
    // gets a smaller JPEG with the same 1:3 shape: 100x300 times 0.64 is 64x192.
    QCOMPARE(
        QImage::fromData(QByteArray::fromBase64(url.mid(23).toLatin1())).size(), QSize(64, 192));

    // The same picture picked again from the folder itself is not emptied by the copy, and
    // another picture of the same name gets a name of its own: every earlier message keeps
    // showing its own picture.
    f.service.queueText("又是这只猫");
    f.picked = QStringList { target };
    QCoro::waitFor(f.controller.sendPicture());
    const QString other = f.home.path() + "/Downloads/cat.png";
    TestHome::writeFile(other, png(40, 20));
    f.service.queueText("另一只猫");
    f.picked = QStringList { other };
    QCoro::waitFor(f.controller.sendPicture());
    QCOMPARE(TestHome::readFile(target), png(100, 300));
    // Three pictures with an answer each make six turns, so the pictures stand at 0, 2 and 4.
    QCOMPARE(f.conversation.turns.size(), 6);
    // Cuts off the seven characters of "IMG:://", which leaves the path of the file.
    const QString second = f.conversation.turns.at(2).content.mid(7);
    const QString third = f.conversation.turns.at(4).content.mid(7);
    // Three entries in the set mean three different paths; even the picture picked from the folder
    // itself got a new copy.
    QCOMPARE(QSet<QString>({ target, second, third }).size(), 3);
    QCOMPARE(TestHome::readFile(second), png(100, 300));
    QCOMPARE(TestHome::readFile(third), png(40, 20));
}

void AiChatControllerTest::pictureFailures_data()
{
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("folderBlocked");
    QTest::addColumn<QString>("shown");
    // The source file is never created for this row, and the end of the message is the system's
    // own error text.
    QTest::newRow("picked file cannot be read")
        << false << false << "1:图片发送失败：No such file or directory";
    QTest::newRow("picture folder cannot be made")
        << true << true << "1:图片发送失败：无法创建图片文件夹";
}

void AiChatControllerTest::pictureFailures()
{
    QFETCH(bool, readable);
    QFETCH(bool, folderBlocked);
    QFETCH(QString, shown);
    ControllerFixture f;
    f.useFakeService();
    f.start();
    const QString source = f.home.path() + "/pic.png";
    if (readable)
        TestHome::writeFile(source, png(10, 10));
    if (folderBlocked) {
        const QString folder = f.context.paths().chatPictureFolder();
        // The folder gives way to a plain file at the same path, so creating the folder has to
        // fail.
        QVERIFY(QDir(folder).removeRecursively());
        TestHome::writeFile(folder, "a file where the folder belongs");
    }
    QSignalSpy scroll(&f.controller, &AiChatController::scrollToNewestRequested);
    f.picked = QStringList { source };
    QCoro::waitFor(f.controller.sendPicture());
    // The failure is shown as a turn of the teacher in the chat, and the checks below make sure
    // the model is not asked.
    QCOMPARE(f.conversation.contents(), QStringList { shown });
    QVERIFY(!f.controller.busy());
    QCOMPARE(f.service.chatRequests().size(), 0);
    // wait() counts only signals that come after it has begun, so the scroll request must arrive
    // after sendPicture() has ended.
    QVERIFY(scroll.wait(1000));
}

void AiChatControllerTest::clearKeepsTheFile()
{
    ControllerFixture f;
    f.useFakeService();
    f.start();
    f.service.queueText("嗯");
    f.controller.sendText("你好");
    f.waitIdle();
    // This one save belongs to the turn above; the same number after clearing shows that clearing
    // wrote nothing.
    QCOMPARE(f.conversation.saves, 1);
    f.controller.clearConversation();
    QVERIFY(f.conversation.turns.isEmpty());
    QVERIFY(!f.conversation.dirty);
    QCOMPARE(f.conversation.saves, 1);
    QCOMPARE(f.contextRoles(), QStringList({ "system" }));
    QCOMPARE(f.toasts.last(), QString("对话已清除"));
}

void AiChatControllerTest::modelChoices()
{
    ControllerFixture f;
    f.useFakeService();
    f.start();
    f.service.setGetAnswer("/v1/models", FakeResponse::json(R"({"data":[{"id":"a"},{"id":"b"}]})"));
    QSignalSpy loading(&f.controller, &AiChatController::loadingModelsChanged);
    QCoro::waitFor(f.controller.refreshModelChoices());
    QCOMPARE(f.controller.modelChoices(), QStringList({ "a", "b" }));
    QCOMPARE(f.toasts.last(), QString("模型列表已更新（2 个）"));
    // Two changes: the flag goes on for the request and off again after it.
    QCOMPARE(loading.size(), 2);
    QVERIFY(!f.controller.loadingModels());

    // Replaces the answer for the same path, so that the second refresh is refused with status
    // 401.
    f.service.setGetAnswer("/v1/models", FakeResponse::json("{}", 401));
    QCoro::waitFor(f.controller.refreshModelChoices());
    QCOMPARE(f.controller.modelChoices(), QStringList({ "a", "b" })); // the old choices stay
    QCOMPARE(f.toasts.last(),
        QString("获取模型列表失败，请检查 API 配置（设置 → 模型供应商可配置 Key）"));
    QVERIFY(!f.controller.loadingModels());
}

void AiChatControllerTest::configDialog()
{
    ControllerFixture f;
    // Three cases for the model: none stored for deepseek and zhipu, and an empty one stored for
    // moonshot.
    f.setProviders(
        R"({"deepseek":{"enabled":true},"moonshot":{"enabled":true,"model":""},"zhipu":{"enabled":true}})");
    f.start();
    const QVariantMap data = f.controller.configDialogData();
    QCOMPARE(data.value("provider").toString(), QString("deepseek"));
    QCOMPARE(data.value("providers").toList().size(), 3);
    QCOMPARE(data.value("providers").toList().at(2).toMap().value("name").toString(),
        QString("智谱 GLM"));
    // The chat has no settings file and so no folder of its own; the dialog gets the default one
    // for this chat.
    QCOMPARE(data.value("workspacePath").toString(), f.context.paths().defaultWorkspace("chat1"));

    // A stored empty model is the candidate: the field shows it, the model stays.
    QCOMPARE(f.controller.chooseProvider("moonshot"), QString());
    // The provider changes at once, although the model offered is empty and deepseek-chat stays in
    // use.
    QCOMPARE(f.controller.provider(), QString("moonshot"));
    QCOMPARE(f.controller.model(), QString("deepseek-chat"));
    // zhipu stores no model, so its preset is offered and becomes the model straight away.
    QCOMPARE(f.controller.chooseProvider("zhipu"), QString("glm-4-flash"));
    QCOMPARE(f.controller.model(), QString("glm-4-flash"));

    // Gives the context some history, so that the reset made by saving can be seen below.
    f.controller.turn().appendUserText("之前的话");
    f.controller.imageTags().setLabel("组#1", "开心");
    // The spaces around model and folder are there to be trimmed; the written file below holds
    // both without them.
    f.controller.saveConfig("zhipu", "你是白子", "  glm-4-plus ", false, true, "  /tmp/ws  ");
    QCOMPARE(f.toasts.last(), QString("配置已保存"));
    QCOMPARE(f.controller.model(), QString("glm-4-plus"));
    QCOMPARE(f.controller.workspaceFolder(), QString("/tmp/ws"));
    // Saving starts the model's context over: the earlier user text is gone and the system message
    // is left.
    QCOMPARE(f.contextRoles(), QStringList({ "system" }));
    QCOMPARE(TestHome::readFile(f.context.paths().aiChatConfigFile("chat1")),
        QByteArray(
            R"({"provider":"zhipu","systemPrompt":"你是白子","model":"glm-4-plus","tools":false,)"
            R"("workspace":true,"workspacePath":"/tmp/ws","imageTags":{"组#1":"开心"}})"));

    // An empty model field keeps the model; another provider's candidate replaces it.
    f.controller.saveConfig("deepseek", "你是白子", " ", true, false, "");
    QCOMPARE(f.controller.provider(), QString("deepseek"));
    QCOMPARE(f.controller.model(), QString("deepseek-chat"));
}

void AiChatControllerTest::cancelledDialogKeepsTheFile()
{
    ControllerFixture f;
    f.setProviders(R"({"deepseek":{"enabled":true},"openai":{"enabled":true}})");
    f.writeConfig(R"({"provider":"deepseek"})");
    f.start();
    f.controller.configDialogData();
    // Choosing changes the running controller but not the file, as the next two checks show.
    f.controller.chooseProvider("openai"); // then "取消"
    QCOMPARE(f.controller.provider(), QString("openai"));
    QCOMPARE(TestHome::readFile(f.context.paths().aiChatConfigFile("chat1")),
        QByteArray(R"({"provider":"deepseek"})"));
    // start() reads the file again, and that drops a choice that was never saved.
    f.start(); // the next opening
    QCOMPARE(f.controller.provider(), QString("deepseek"));
}

void AiChatControllerTest::turnOfALeftChatLandsInIt()
{
    ControllerFixture f;
    f.useFakeService();
    f.start();
    FakeResponse slow = FakeResponse::json(FakeModelService::textAnswer("给第一个对话的回答"));
    // Long enough for the other chat to open before the answer arrives.
    slow.delayMs = 300;
    f.service.queue(slow);
    f.controller.sendText("问题");
    // The turn is still waiting for its answer when the id changes, so it must have kept its own
    // chat id to deliver to.
    f.conversation.chat = "chat2"; // another chat opens meanwhile
    f.conversation.turns.clear();
    f.start();
    QVERIFY(!f.controller.busy()); // the new chat is not blocked by the other's turn
    // One session for the chat now open and one kept alive by the running turn; the second goes
    // when that turn ends.
    QCOMPARE(f.controller.sessionCount(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(f.controller.sessionCount(), 1, 10000);
    // The answer went to its own chat, none of it into the chat open now.
    QVERIFY(f.conversation.turns.isEmpty());
    // The late answer goes through deliver(), so the open conversation is neither changed nor
    // saved.
    QCOMPARE(f.conversation.saves, 0);
    QCOMPARE(f.conversation.delivered.value("chat1"), QStringList({ "150003:给第一个对话的回答" }));
    QVERIFY(!f.conversation.delivered.contains("chat2"));
}

void AiChatControllerTest::studentStrip()
{
    ControllerFixture f;
    f.useFakeService();
    f.start();
    // Entries are "id||skin". "x||1" has no numeric id and is dropped, and "150005" without a skin
    // gets 0, so four entries make three choices.
    f.context.catalogue().setUsualStudents({ "150003||0", "150004||2", "x||1", "150005" });
    const QVariantList choices = f.controller.usualStudentChoices();
    QCOMPARE(choices.size(), 3);
    QCOMPARE(choices.at(1).toMap().value("id").toLongLong(), 150004);
    QCOMPARE(choices.at(1).toMap().value("skin").toLongLong(), 2);
    QCOMPARE(choices.at(2).toMap().value("skin").toLongLong(), 0);

    f.controller.chooseStudent(150004, 2);
    QCOMPARE(f.controller.currentStudentId(), 150004);
    QCOMPARE(f.controller.currentSkinIndex(), 2);
    f.service.queueText("我是白子");
    f.controller.sendText("你是谁");
    f.waitIdle();
    // The answer speaks as the chosen student with the chosen skin, although the conversation
    // still belongs to 150003.
    QCOMPARE(f.conversation.turns.last().sender, 150004);
    QCOMPARE(f.conversation.turns.last().skin, 2);
}

void AiChatControllerTest::saveSaysWhatHappened_data()
{
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("toast");
    QTest::newRow("written") << false << "保存成功";
    QTest::newRow("the write failed") << true << "保存消息记录失败: 磁盘已满";
}

void AiChatControllerTest::saveSaysWhatHappened()
{
    QFETCH(bool, fails);
    QFETCH(QString, toast);
    ControllerFixture f;
    f.start();
    f.conversation.appendTurn(1, "老师的话", 0, 0);
    // Set only after start() and the appended turn, so that the save under test is the one that
    // fails.
    f.conversation.failSaves = fails;
    QCoro::waitFor(f.controller.saveWithNotice());
    QCOMPARE(f.toasts.last(), toast);
    QCOMPARE(f.conversation.dirty, fails); // a failed save leaves the turns unsaved
}

void AiChatControllerTest::onlyTheNewestModelListAnswers()
{
    ControllerFixture f;
    f.useFakeService();
    f.start();
    FakeResponse slow = FakeResponse::json(R"({"data":[{"id":"old-a"},{"id":"old-b"}]})");
    slow.delayMs = 400;
    f.service.setGetAnswer("/v1/models", slow);
    QCoro::Task<> first = f.controller.refreshModelChoices();
    // The slow answer must be taken by the first request before it is replaced below; otherwise
    // both refreshes would get the fast one.
    QTRY_COMPARE(f.service.server().requests().size(), 1);

    f.service.setGetAnswer("/v1/models", FakeResponse::json(R"({"data":[{"id":"new"}]})"));
    QCoro::waitFor(f.controller.refreshModelChoices());
    QCOMPARE(f.controller.modelChoices(), QStringList({ "new" }));
    // The spinner follows the newest refresh and is off already, while the first request is still
    // waiting for its answer.
    QVERIFY(!f.controller.loadingModels());

    // The first answer comes last and is dropped: no list, no toast, no spinner.
    QCoro::waitFor(std::move(first));
    QCOMPARE(f.controller.modelChoices(), QStringList({ "new" }));
    // The list holds every toast of the test, so a message from the late answer would show here.
    QCOMPARE(f.toasts, QStringList({ "模型列表已更新（1 个）" }));
    QVERIFY(!f.controller.loadingModels());
}

void AiChatControllerTest::chatIdThatIsNoFileNameWritesNothing()
{
    ControllerFixture f;
    // An id with path separators, set before start() so that the session is opened under it.
    f.conversation.chat = "../../escape";
    f.start();
    QVERIFY(f.controller.workspaceFolder().isEmpty());
    f.controller.imageTags().setLabel("组#1", "开心");
    f.controller.saveConfig("deepseek", "提示", "m", true, true, "");
    // The save fails, but the values are applied in memory all the same, as the next line shows.
    QCOMPARE(f.toasts.last(), QString("配置保存失败，本次修改仅在关闭会话前有效"));
    QCOMPARE(f.controller.systemPrompt(), QString("提示")); // still applies to this opening
    // Nothing landed in the data folder or above it.
    const QDir root(f.context.paths().root());
    // Places the id could lead to if it were joined to a folder: from AIChat, ../../escape ends up
    // one level above the root.
    for (const char *place : { "escape_key.json", "../escape_key.json", "../../escape_key.json",
             "AIChat/../../escape_key.json" })
        QVERIFY2(!QFileInfo::exists(root.absoluteFilePath(place)), place);
}

void AiChatControllerTest::failedPictureLeavesOneTurnRunning()
{
    ControllerFixture f;
    f.useFakeService();
    f.start();
    const QString source = f.home.path() + "/Pictures/big.png";
    TestHome::writeFile(source, png(100, 300));
    const QString target = f.context.paths().chatPictureFolder() + "/big.png";

    // The picture's write waits behind a held one; the send button is used meanwhile.
    std::optional<HeldWrite> held(std::in_place, f.context.writer(), target);
    f.picked = QStringList { source };
    // Kept as a running task; waiting for it here would never end, because its write stands behind
    // the held one.
    auto sending = f.controller.sendPicture();
    // Two pending writes, the held one and the picture's, prove that sendPicture() has reached its
    // copy before the text is sent.
    QTRY_COMPARE(f.context.writer().pendingCount(), 2);
    const std::shared_ptr<FakeGate> answer = f.service.queueHeldText("看到了");
    QVERIFY(f.controller.sendText("这张图怎么样"));

    // Then the write fails, three times.
    QVERIFY(QDir().mkpath(target + "/keep"));
    // Let go only now that a directory with something in it stands at the target path, so the
    // picture's write finds no place for its file.
    held.reset();
    QCoro::waitFor(std::move(sending));
    QVERIFY(f.conversation.contents().last().startsWith("1:图片发送失败："));

    // One turn runs, for the text, and holds the busy flag until its answer: another send
    // starts no second turn, and opening the chat again keeps the session it runs in.
    QVERIFY(f.controller.busy());
    // Time is given for a request to arrive, and the count is checked again at the end, so a
    // second one for the failed picture would be noticed.
    QTRY_COMPARE(f.service.chatRequests().size(), 1);
    // The text is accepted and shown, but it does not reach the model during this turn.
    QVERIFY(f.controller.sendText("还在吗"));
    f.start();
    QVERIFY(f.controller.busy());
    QCOMPARE(f.controller.sessionCount(), 1);
    // The answer was held up to here, so the checks above ran in the middle of the turn.
    answer->open();
    f.waitIdle();
    QCOMPARE(f.service.chatRequests().size(), 1);
    const QJsonArray asked = f.service.chatBody(0).value("messages").toArray();
    QCOMPARE(asked.last().toObject().value("content").toString(), QString("这张图怎么样"));
    // mid(2) skips the first question and the failure notice. The message sent while busy stands
    // before the answer, in the order things happened.
    QCOMPARE(f.conversation.contents().mid(2), QStringList({ "1:还在吗", "150003:看到了" }));
}

QTEST_MAIN(AiChatControllerTest)
#include "tst_aichatcontroller.moc"
