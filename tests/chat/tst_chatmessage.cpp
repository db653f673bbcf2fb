#include "chatfixture.h"

#include "base/json.h"
#include "chat/chatmessage.h"
#include "chat/conversationturn.h"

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
    void conversationTurns_data();
    void conversationTurns();
    void sharedSenderNames();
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

/// A usual turn as this program writes it, with the given sender name and contents (JSON
/// text of the string and of the list).
static QByteArray usualTurn(const QByteArray &name = R"("学生")",
    const QByteArray &contents = R"(["你好"])", const QByteArray &sender = "150")
{
    return R"({"senderId":)" + sender + R"(,"senderSkinIndex":0,"messageType":100,)"
        + R"("sendMessageName":)" + name + R"(,"messageContentList":)" + contents
        + R"(,"boxAlign":false,"storageInfo":{}})";
}

static QByteArray turnWith(const QByteArray &key, const QByteArray &value)
{
    QJsonObject o = ChatMessage::make(150, "x", 100, 0, "学生").toJson();
    const QByteArray text = Json::compact(o, ChatMessage::keyOrder());
    // Replace the member's value in the text, so the value keeps its spelling.
    const qsizetype at = text.indexOf('"' + key + "\":") + key.size() + 3;
    const qsizetype end = key == "storageInfo" ? text.size() - 1 : text.indexOf(",\"", at);
    return text.left(at) + value + text.mid(end);
}

void ChatMessageTest::conversationTurns_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("usual"); ///< turns held as plain fields, -1 when unreadable

    const QByteArray turn = usualTurn();
    QTest::newRow("empty file") << QByteArray() << 0;
    QTest::newRow("only space") << QByteArray(" \n\t\v\f\r ") << 0;
    QTest::newRow("only a byte-order mark") << QByteArray("\xEF\xBB\xBF") << -1;
    QTest::newRow("empty array") << QByteArray("[]") << 0;
    QTest::newRow("empty array with space inside") << QByteArray("[ \n ]") << 0;
    QTest::newRow("object, not array") << QByteArray(R"({"a":[1]})") << -1;
    QTest::newRow("scalar") << QByteArray("3") << -1;
    QTest::newRow("usual turns") << '[' + turn + ','
            + QByteArray(turn).replace(R"("boxAlign":false)", R"("boxAlign":true)") + ','
            + usualTurn("\"\"", R"(["a"])", "1") + ',' + usualTurn(R"("学生")", R"([""])", "-0")
            + ']' << 4;
    QTest::newRow("several contents or none")
        << '[' + usualTurn("\"\"", R"(["a","b"])") + ',' + usualTurn("\"\"", "[]") + ']' << 0;
    QTest::newRow("byte-order mark and surrounding space")
        << "\xEF\xBB\xBF \v\f\n[" + turn + "]\r\n\t" << 1;
    QTest::newRow("space between turns and tokens") << "[ " + turn + " ,\n" + turn + "\t]" << 2;
    QTest::newRow("pretty-printed turn")
        << QJsonDocument(QJsonArray { QJsonDocument::fromJson(turn).object() }).toJson() << 1;
    QTest::newRow("members in another order")
        << QByteArray(R"([{"storageInfo":{},"boxAlign":true,"messageContentList":["x"],)"
                      R"("sendMessageName":"n","messageType":0,"senderSkinIndex":3,"senderId":7}])")
        << 1;
    QTest::newRow("a member twice: the last one counts")
        << "[" + turn.chopped(1) + R"(,"senderId":160}])" << 1;
    QTest::newRow("simple escapes")
        << '[' + usualTurn(R"("a\"b")", R"(["\\ \/ \b \f \n \r \t \"\""])") + ']' << 1;
    QTest::newRow("unicode escapes")
        << '[' + usualTurn(R"("\u5b66\u751f")", R"(["\u00e9\u0001\ud83d\ude00\u0000"])") + ']' << 1;
    QTest::newRow("a lone surrogate escape") << '[' + usualTurn(R"("\ud800")") + ']' << 1;
    QTest::newRow("four-byte, highest and non-character code points") << '['
            + usualTurn("\"\xF0\x9F\x98\x80\"", "[\"\xF4\x8F\xBF\xBF\xEF\xBF\xBF\xEF\xBF\xBE\"]")
            + ']' << 1;
    QTest::newRow("byte-order mark starting a string")
        << '[' + usualTurn("\"\xEF\xBB\xBF\"") + ']' << 1;
    QTest::newRow("byte-order mark inside a string")
        << '[' + usualTurn("\"a\xEF\xBB\xBF\"") + ']' << 1;
    QTest::newRow("escaped byte-order mark") << '[' + usualTurn(R"("\ufeff")") + ']' << 1;
    QTest::newRow("delete character") << '[' + usualTurn("\"a\x7F\"") + ']' << 1;
    QTest::newRow("raw control character in a string") << '[' + usualTurn("\"a\x01\"") + ']' << 1;
    QTest::newRow("overlong UTF-8") << '[' + usualTurn("\"\xC0\x80\"") + ']' << -1;
    QTest::newRow("overlong three bytes") << '[' + usualTurn("\"\xE0\x80\xAF\"") + ']' << -1;
    QTest::newRow("overlong four bytes") << '[' + usualTurn("\"\xF0\x80\x80\xAF\"") + ']' << -1;
    QTest::newRow("stray continuation byte") << '[' + usualTurn("\"a\x80\"") + ']' << -1;
    QTest::newRow("encoded surrogate") << '[' + usualTurn("\"\xED\xA0\x80\"") + ']' << -1;
    QTest::newRow("beyond the highest code point")
        << '[' + usualTurn("\"\xF4\x90\x80\x80\"") + ']' << -1;
    QTest::newRow("cut-off sequence") << '[' + usualTurn("\"\xE5\xAD\"") + ']' << -1;
    QTest::newRow("fraction-free double sender") << '[' + turnWith("senderId", "1.0") + ']' << 1;
    QTest::newRow("exponent sender") << '[' + turnWith("senderId", "1e2") + ']' << 1;
    QTest::newRow("whole number written with an exponent")
        << '[' + turnWith("senderId", "1e17") + ']' << 1;
    QTest::newRow("integer beyond double precision")
        << '[' + turnWith("senderId", "9007199254740993") + ']' << 1;
    QTest::newRow("eighteen and nineteen digits")
        << '[' + turnWith("senderId", "999999999999999999") + ','
            + turnWith("senderId", "-9223372036854775808") + ']'
        << 2;
    QTest::newRow("integer beyond 64 bits")
        << '[' + turnWith("senderId", "12345678901234567890") + ']' << 0;
    QTest::newRow("fractional sender") << '[' + turnWith("senderId", "160.5") + ']' << 0;
    QTest::newRow("leading zero") << '[' + turnWith("senderId", "0150") + ']' << -1;
    QTest::newRow("skin and type beyond 32 bits") << '[' + turnWith("senderSkinIndex", "3000000000")
            + ',' + turnWith("messageType", "-2147483649") + ','
            + turnWith("messageType", "-2147483648")
            + ']' << 1;
    QTest::newRow("storage info with members, null or of another type")
        << '[' + turnWith("storageInfo", R"({"b":[1],"a":null})") + ','
            + turnWith("storageInfo", "null") + ',' + turnWith("storageInfo", "[]") + ']'
        << 0;
    QTest::newRow("members of another type") << '[' + turnWith("sendMessageName", "null") + ','
            + turnWith("senderId", R"("150")") + ',' + turnWith("boxAlign", R"("true")") + ','
            + turnWith("messageContentList", R"([1,"a"])") + ','
            + turnWith("messageContentList", R"("a")") + ',' + turnWith("senderSkinIndex", "true")
            + ']' << 0;
    QTest::newRow("extra member after the usual ones")
        << "[" + turn.chopped(1) + R"(,"alpha":[true,{"z":1,"a":2}]}])" << 0;
    QTest::newRow("missing member and extra members")
        << QByteArray(R"([{"zeta":1,"storageInfo":{},"senderId":1,"alpha":true},{}])") << 0;
    QTest::newRow("elements that are not objects")
        << '[' + turn + R"(,3,-0.5,"x",null,true,[{"senderId":2}]])" << 1;
    QTest::newRow("number beyond double range") << '[' + turnWith("senderId", "1e400") + ']' << -1;
    QTest::newRow("deeply nested element")
        << '[' + QByteArray(60, '[') + QByteArray(60, ']') + ',' + turn + ']' << 1;
    QTest::newRow("brackets and quotes inside strings of another element")
        << QByteArray(R"x([{"a":"]}\"[{","senderId":1},["\\",")"]])x") << 0;
    QTest::newRow("not JSON after usual turns") << '[' + turn + ',' + turn + ",]" << -1;
    QTest::newRow("unclosed array") << '[' + turn << -1;
    QTest::newRow("unclosed string") << QByteArray(R"([{"a":"b}])") << -1;
    QTest::newRow("mismatched brackets") << QByteArray(R"([{"a":1]}])") << -1;
    QTest::newRow("text after the array") << '[' + turn + "]]" << -1;
    QTest::newRow("two values") << "[" + turn + "] []" << -1;
    QTest::newRow("missing comma") << "[" + turn + turn + "]" << -1;
    QTest::newRow("vertical tab between turns") << "[" + turn + "\v," + turn + "]" << -1;
}

void ChatMessageTest::conversationTurns()
{
    QFETCH(QByteArray, file);
    QFETCH(int, usual);
    // The JSON reading is what files have always been read and written by.
    const Result<QJsonArray> elements = ConversationFile::decode(file);
    const Result<ConversationTurns> turns = ConversationFile::decodeTurns(file);
    QCOMPARE(turns.ok(), elements.ok());
    QCOMPARE(usual < 0, !elements.ok());
    if (!elements.ok()) {
        QCOMPARE(turns.error().text, elements.error().text);
        return;
    }
    QCOMPARE(turns->size(), elements->size());
    const QByteArray written = ConversationFile::encode(*elements);
    QCOMPARE(ConversationFile::encode(*turns), written);
    // Turns made from the decoded elements are the same turns.
    const ConversationTurns fromElements = ConversationFile::turnsFrom(*elements);
    QCOMPARE(ConversationFile::encode(fromElements), written);
    int plain = 0;
    for (qsizetype i = 0; i < turns->size(); ++i) {
        const ConversationTurn &turn = turns->at(i);
        const QJsonValue element = elements->at(i);
        QCOMPARE(turn.isUsual(), fromElements.at(i).isUsual());
        plain += turn.isUsual() ? 1 : 0;
        QCOMPARE(Json::compact(turn.toJson(), ChatMessage::keyOrder()),
            Json::compact(element, ChatMessage::keyOrder()));
        const Result<ChatMessage> shown = ChatMessage::fromJson(element.toObject());
        const Result<ChatMessage> message = turn.message();
        QCOMPARE(message.ok(), shown.ok());
        if (shown.ok())
            QCOMPARE(*message, *shown);
        QCOMPARE(turn.senderId(), Json::integer(element.toObject().value("senderId")));
    }
    QCOMPARE(plain, usual);
    // What was written reads back alike through both readers. (Not always as the same
    // text: Qt's decoding drops a byte-order mark that starts a string.)
    const Result<ConversationTurns> again = ConversationFile::decodeTurns(written);
    const Result<QJsonArray> againElements = ConversationFile::decode(written);
    QVERIFY(again.ok());
    QVERIFY(againElements.ok());
    QCOMPARE(ConversationFile::encode(*again), ConversationFile::encode(*againElements));
}

void ChatMessageTest::sharedSenderNames()
{
    const QByteArray file
        = '[' + usualTurn() + ',' + usualTurn("\"\"", R"(["a"])", "1") + ',' + usualTurn() + ']';
    const Result<ConversationTurns> turns = ConversationFile::decodeTurns(file);
    QVERIFY(turns.ok());
    QCOMPARE(turns->size(), 3);
    const QString first = turns->at(0).message()->sendMessageName;
    const QString third = turns->at(2).message()->sendMessageName;
    QCOMPARE(first, QString("学生"));
    // One string for every turn of the speaker.
    QCOMPARE(third.constData(), first.constData());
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
