#include "ai/aichatcontroller.h"
#include "aifixture.h"
#include "base/json.h"
#include "chat/chatmessage.h"
#include "chat/openconversation.h"
#include "fakemodelservice.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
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
        context.catalogue().customStudentsForEditing().insert(student);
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

QTEST_MAIN(AiChatOpenTest)
#include "tst_aichatopen.moc"
