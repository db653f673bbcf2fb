#include "chatfixture.h"

#include "base/json.h"
#include "chat/chatmessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

class ChatMessageTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reading_data();
    void reading();
    void writing_data();
    void writing();
    void conversationText_data();
    void conversationText();
    void imagePrefixes_data();
    void imagePrefixes();
    void countLegacyMessages_data();
    void countLegacyMessages();
};

static QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

void ChatMessageTest::reading_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<qint64>("sender");
    QTest::addColumn<qint64>("skin");
    QTest::addColumn<qint64>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("contents");
    QTest::addColumn<bool>("align");
    QTest::addColumn<QByteArray>("storage");

    const QStringList none;
    QTest::newRow("empty object reads the defaults")
        << QByteArray("{}") << true << qint64(100) << qint64(0) << qint64(0) << "" << none << false
        << QByteArray("{}");
    QTest::newRow("null values read as the defaults")
        << QByteArray(R"({"senderId":null,"senderSkinIndex":null,"messageType":null,)"
                      R"("sendMessageName":null,"messageContentList":null,"boxAlign":null,)"
                      R"("storageInfo":null})")
        << true << qint64(100) << qint64(0) << qint64(0) << "" << none << false << QByteArray("{}");
    QTest::newRow("every field present")
        << QByteArray(R"({"senderId":1,"senderSkinIndex":2,"messageType":100,)"
                      R"("sendMessageName":"名","messageContentList":["a","b"],"boxAlign":true,)"
                      R"("storageInfo":{"k":[1]}})")
        << true << qint64(1) << qint64(2) << qint64(100) << "名" << QStringList { "a", "b" } << true
        << QByteArray(R"({"k":[1]})");
    QTest::newRow("contents: string, null, number and boolean become text")
        << QByteArray(R"({"messageContentList":["x",null,3,true]})") << true << qint64(100)
        << qint64(0) << qint64(0) << "" << QStringList { "x", "", "3", "true" } << false
        << QByteArray("{}");
    QTest::newRow("contents: fractions, objects and arrays become their JSON text")
        << QByteArray(R"({"messageContentList":[2.5,{"a":1},[1,"b"]]})") << true << qint64(100)
        << qint64(0) << qint64(0) << "" << QStringList { "2.5", R"({"a":1})", R"([1,"b"])" }
        << false << QByteArray("{}");
    QTest::newRow("contents given as one string read as no contents")
        << QByteArray(R"({"messageContentList":"hello"})") << true << qint64(100) << qint64(0)
        << qint64(0) << "" << none << false << QByteArray("{}");
    QTest::newRow("storage info stored as an array reads as empty")
        << QByteArray(R"({"storageInfo":[1,2]})") << true << qint64(100) << qint64(0) << qint64(0)
        << "" << none << false << QByteArray("{}");
    QTest::newRow("storage info stored as a string reads as empty")
        << QByteArray(R"({"storageInfo":"x"})") << true << qint64(100) << qint64(0) << qint64(0)
        << "" << none << false << QByteArray("{}");
    QTest::newRow("large and negative integers")
        << QByteArray(R"({"senderId":-5,"senderSkinIndex":9007199254740993})") << true << qint64(-5)
        << qint64(9007199254740993LL) << qint64(0) << "" << none << false << QByteArray("{}");

    const auto rejected = [&](const char *row, const char *json) {
        QTest::newRow(row) << QByteArray(json) << false << qint64(0) << qint64(0) << qint64(0) << ""
                           << none << false << QByteArray();
    };
    rejected("sender id stored as a string is rejected", R"({"senderId":"150"})");
    rejected("sender id with a fraction is rejected", R"({"senderId":1.5})");
    rejected("sender id beyond the integer range is rejected", R"({"senderId":1e300})");
    rejected("skin index stored as a boolean is rejected", R"({"senderSkinIndex":true})");
    rejected("message type stored as an array is rejected", R"({"messageType":[100]})");
    rejected("sender name stored as a number is rejected", R"({"sendMessageName":5})");
    rejected("box side stored as 1 is rejected", R"({"boxAlign":1})");
    rejected("box side stored as a string is rejected", R"({"boxAlign":"true"})");
}

void ChatMessageTest::reading()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, readable);

    ChatMessage untouched;
    untouched.senderId = 4242;
    const Result<ChatMessage> read = ChatMessage::fromJson(object(json));
    QCOMPARE(read.ok(), readable);
    if (!readable) {
        QVERIFY(!read.error().text.isEmpty());
        QCOMPARE(read.valueOr(untouched), untouched); // no partial record
        return;
    }
    const ChatMessage &m = *read;
    QFETCH(qint64, sender);
    QFETCH(qint64, skin);
    QFETCH(qint64, type);
    QFETCH(QString, name);
    QFETCH(QStringList, contents);
    QFETCH(bool, align);
    QFETCH(QByteArray, storage);
    QCOMPARE(m.senderId, sender);
    QCOMPARE(m.senderSkinIndex, skin);
    QCOMPARE(m.messageType, type);
    QCOMPARE(m.sendMessageName, name);
    QCOMPARE(m.messageContentList, contents);
    QCOMPARE(m.boxAlign, align);
    QCOMPARE(Json::compact(m.storageInfo), storage);
}

void ChatMessageTest::writing_data()
{
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("defaults write all seven keys in order")
        << QByteArray("{}")
        << QByteArray(R"({"senderId":100,"senderSkinIndex":0,"messageType":0,)"
                      R"("sendMessageName":"","messageContentList":[],"boxAlign":false,)"
                      R"("storageInfo":{}})");
    QTest::newRow("storage info read from an array is written as an empty object")
        << QByteArray(R"({"storageInfo":[1],"boxAlign":true,"senderId":7})")
        << QByteArray(R"({"senderId":7,"senderSkinIndex":0,"messageType":0,)"
                      R"("sendMessageName":"","messageContentList":[],"boxAlign":true,)"
                      R"("storageInfo":{}})");
    QTest::newRow("coerced contents are written as strings")
        << QByteArray(R"({"messageContentList":[1,null,false],"sendMessageName":"\"引\"\n"})")
        << QByteArray(R"({"senderId":100,"senderSkinIndex":0,"messageType":0,)"
                      R"("sendMessageName":"\"引\"\n","messageContentList":["1","","false"],)"
                      R"("boxAlign":false,"storageInfo":{}})");
}

void ChatMessageTest::writing()
{
    QFETCH(QByteArray, read);
    QFETCH(QByteArray, written);
    const Result<ChatMessage> m = ChatMessage::fromJson(object(read));
    QVERIFY(m.ok());
    QCOMPARE(Json::compact(m->toJson(), ChatMessage::keyOrder()), written);

    // Written and read back, the record is the same.
    const Result<ChatMessage> back = ChatMessage::fromJson(object(written));
    QVERIFY(back.ok());
    QCOMPARE(*back, *m);
}

void ChatMessageTest::conversationText_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("empty conversation") << QByteArray("[]") << QByteArray("[]");
    QTest::newRow("turns as read keep the seven keys first, other members after by name")
        << QByteArray(R"([{"zeta":1,"storageInfo":{"b":2,"a":1},"senderId":1,"alpha":true},)"
                      R"({"messageContentList":["IMG::///p/x.png"],"senderId":150}])")
        << QByteArray(R"([{"senderId":1,"storageInfo":{"a":1,"b":2},"alpha":true,"zeta":1},)"
                      R"({"senderId":150,"messageContentList":["IMG::///p/x.png"]}])");
    QTest::newRow("elements that are not objects are kept") << QByteArray(
        R"([3,"x",null,[{"senderId":2}]])") << QByteArray(R"([3,"x",null,[{"senderId":2}]])");
    QTest::newRow("made turns")
        << Json::compact(QJsonArray { ChatMessage::make(1, "老师好").toJson(),
               ChatMessage::make(150, "IMG::///a.png", 100, 2, "一五零").toJson() })
        << QByteArray(R"([{"senderId":1,"senderSkinIndex":0,"messageType":0,)"
                      R"("sendMessageName":"","messageContentList":["老师好"],"boxAlign":false,)"
                      R"("storageInfo":{}},{"senderId":150,"senderSkinIndex":2,"messageType":100,)"
                      R"("sendMessageName":"一五零","messageContentList":["IMG::///a.png"],)"
                      R"("boxAlign":false,"storageInfo":{}}])");
}

void ChatMessageTest::conversationText()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, written);
    const QJsonArray turns = QJsonDocument::fromJson(file).array();
    const QByteArray text = ConversationFile::encode(turns);
    QCOMPARE(text, written);
    // The fast writer and the general ordered writer agree.
    QCOMPARE(text, Json::compact(turns, ChatMessage::keyOrder()));
}

void ChatMessageTest::imagePrefixes_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("imageContent");
    QTest::addColumn<bool>("reference");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("target");

    QTest::newRow("IMG prefix and one character is an image")
        << "IMG:://a" << true << true << "IMG:://"
        << "a";
    QTest::newRow("IMG prefix alone (7 characters) is text") << "IMG:://" << false << false << ""
                                                             << "";
    QTest::newRow("local file") << "IMG::///home/u/p.png" << true << true << "IMG:://"
                                << "/home/u/p.png";
    QTest::newRow("picture folder file") << "DOC:://a/b.png" << true << true << "DOC:://"
                                         << "a/b.png";
    QTest::newRow("web picture") << "URL:://https://x.test/a.png" << true << true << "URL:://"
                                 << "https://x.test/a.png";
    QTest::newRow("NET picture is shown but is not an image content")
        << "NET:://https://x.test/a.png" << false << true << "NET:://"
        << "https://x.test/a.png";
    QTest::newRow("unknown three letters are a downloaded picture")
        << "ABC:://https://x.test/a.png" << false << true << "ABC:://"
        << "https://x.test/a.png";
    QTest::newRow("lower-case img is not an image content")
        << "img:://x" << false << true << "img:://"
        << "x";
    QTest::newRow("marker at the wrong place is text") << "IM:://xyz" << false << false << ""
                                                       << "";
    QTest::newRow("plain text") << "老师，早上好" << false << false << ""
                                << "";
}

void ChatMessageTest::imagePrefixes()
{
    QFETCH(QString, content);
    QFETCH(bool, imageContent);
    QFETCH(bool, reference);
    QFETCH(QString, kind);
    QFETCH(QString, target);
    QCOMPARE(ChatMessage::isImageContent(content), imageContent);
    QCOMPARE(ChatMessage::isImageReference(content), reference);
    QCOMPARE(ChatMessage::imageKind(content), kind);
    QCOMPARE(ChatMessage::imageTarget(content), target);
}

void ChatMessageTest::countLegacyMessages_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qsizetype>("count");

    QTest::newRow("no older file") << false << QByteArray() << qsizetype(0);
    QTest::newRow("three turns") << true << QByteArray(R"([{},{"senderId":1},3])") << qsizetype(3);
    QTest::newRow("empty array") << true << QByteArray("[]") << qsizetype(0);
    QTest::newRow("empty file") << true << QByteArray() << qsizetype(0);
    QTest::newRow("not JSON") << true << QByteArray("[{]") << qsizetype(0);
    QTest::newRow("valid JSON that is not an array")
        << true << QByteArray(R"({"a":[1,2]})") << qsizetype(0);
}

void ChatMessageTest::countLegacyMessages()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, file);
    QFETCH(qsizetype, count);
    ChatFixture f;
    if (exists)
        QVERIFY(TestHome::writeFile(f.paths.legacyConversationFile("WREND1"), file));
    // The current file of the same chat does not count.
    QVERIFY(TestHome::writeFile(f.paths.conversationFile("WREND1"), "[{},{},{},{},{}]"));
    QCOMPARE(ChatMessage::countLegacyMessages(f.paths, "WREND1"), count);
}

QTEST_MAIN(ChatMessageTest)

#include "tst_chatmessage.moc"
