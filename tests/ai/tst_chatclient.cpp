/*
 * Checks the chat client against small servers running inside the test process: which address it
 * posts to, the exact bytes it sends, what it tries after a failure and which error text it
 * returns. The network tests mostly follow one path: script the answers on a fake server, run one
 * client coroutine to its end with QCoro::waitFor, then compare the result with the requests the
 * fake recorded. Answers have to be scripted before the call, because waitFor returns only when
 * the exchange is over. Message builders at the top produce the conversations that are sent and,
 * in places, the lists expected back.
 */
#include "ai/chatcompletionsclient.h"
#include "aifixture.h"
#include "fakemodelservice.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Compared character for character with what the client appends to the system message, so a change
// of wording there has to be repeated here. The text has no leading newline; the tests add the
// separating one themselves.
const QString Note = QStringLiteral(
    "（工具纪律：list_diff_images "
    "每页只调用一次，禁止重复调用同一页；view_diff_image/send_diff_image "
    "必须填写完整的 "
    "tag（如「初始立绘差分#3」），不要自己编造标签；工作区文件一律使用相对路径（禁止 .. "
    "与绝对路径），写入后用一句话回复；如果无法查看图片内容或已完成目标，请立即用文字回复，不要再调"
    "用任何工具。"
    "情绪到位时直接调用 send_diff_image 发送对应差分（图片会自动排在你的文字回复后面）。）");

// The six tool definitions exactly as the model must receive them.
const QByteArray DiffTools
    = R"([{"type":"function","function":{"name":"list_diff_images","description":"列出当前学生某一差分组（皮肤）的全部差分图片标签。每组用 tag 标注（如 初始立绘差分#1）。换皮肤差分请用 group 参数传下一组组名（如 group:战损差分）。","parameters":{"type":"object","properties":{"group":{"type":"string","description":"差分组名或分组序号（从0开始），如：初始立绘差分 / 战损差分 / 角色图像"}},"required":[]}}},)"
      R"({"type":"function","function":{"name":"view_diff_image","description":"查看当前学生的某张差分图片（图片内容提供给模型看，需要图像识别；不在聊天中显示）。查看后必须根据图片内容给出 label 标签（如：悲伤、开心、微笑）。","parameters":{"type":"object","properties":{"tag":{"type":"string","description":"要查看的差分图片完整标签，如：初始立绘差分#3、战损差分#5"},"label":{"type":"string","description":"看完图片后根据内容给出的标签，如：悲伤、开心、微笑、害羞"}},"required":["tag","label"]}}},)"
      R"({"type":"function","function":{"name":"send_diff_image","description":"发送当前学生的某张差分图片（唯一的发送工具）：图片显示在聊天中，图像识别开启时图片内容同时提供给模型。必须传完整 tag。","parameters":{"type":"object","properties":{"tag":{"type":"string","description":"差分图片完整标签，如：初始立绘差分#3、战损差分#5"}},"required":["tag"]}}})";
// Closes the array that DiffTools opens: DiffTools has the leading [ but no closing bracket, and
// this constant has the ] but no opening one. Joined by a comma they give six tools; DiffTools
// plus a bare ] gives three.
const QByteArray WorkspaceTools
    = R"({"type":"function","function":{"name":"list_workspace_files","description":"列出工作区目录下的文件与子目录（可指定相对子目录）。","parameters":{"type":"object","properties":{"subdir":{"type":"string","description":"相对工作区的子目录，留空表示根目录"}},"required":[]}}},)"
      R"({"type":"function","function":{"name":"read_workspace_file","description":"读取工作区内某个文本文件的内容（相对路径）。","parameters":{"type":"object","properties":{"path":{"type":"string","description":"相对工作区的文件路径，如 story/chapter1.txt"}},"required":["path"]}}},)"
      R"({"type":"function","function":{"name":"write_workspace_file","description":"把文本写入工作区文件（相对路径，自动创建目录并覆盖同名文件）。适合保存剧情草稿、角色设定等创作内容。","parameters":{"type":"object","properties":{"path":{"type":"string","description":"相对工作区的文件路径，如 story/chapter1.txt"},"content":{"type":"string","description":"要写入的完整文本内容"}},"required":["path","content"]}}}])";

// Walks down to choices[0].message.content. Qt's JSON classes return undefined values or empty
// containers for a missing step, so a malformed body ends up as an empty string and fails the
// caller's comparison instead of crashing.
QString answerText(const QJsonValue &body)
{
    return body.toObject()
        .value("choices")
        .toArray()
        .at(0)
        .toObject()
        .value("message")
        .toObject()
        .value("content")
        .toString();
}

// Passing QJsonValue::Undefined leaves the content key out altogether, which is not the same as an
// empty string. history() uses both shapes.
QJsonObject message(const QString &role, const QJsonValue &content)
{
    QJsonObject m { { "role", role } };
    if (!content.isUndefined())
        m.insert("content", content);
    return m;
}

// The content is an array of a text part and an image part instead of a plain string. The reduced
// list loses the whole turn, its text part included.
QJsonObject pictureMessage()
{
    QJsonObject text { { "type", "text" }, { "text", "（老师发来一张图片）" } };
    QJsonObject url { { "url", "data:image/jpeg;base64,AAAA" } };
    QJsonObject image { { "type", "image_url" }, { "image_url", url } };
    return message("user", QJsonArray { text, image });
}

/// A history with everything the fallback drops: a tool call, its result, an assistant turn
/// without content and (optionally) a picture.
QJsonArray history(bool withPicture)
{
    QJsonArray list { message("system", "S"), message("user", "hi") };
    // The id c1 comes back as tool_call_id in the tool message below; that is how the chat format
    // ties a result to its call.
    QJsonObject call { { "id", "c1" }, { "type", "function" },
        { "function", QJsonObject { { "name", "list_diff_images" }, { "arguments", "{}" } } } };
    QJsonObject assistant = message("assistant", "");
    assistant.insert("tool_calls", QJsonArray { call });
    list.append(assistant);
    QJsonObject tool = message("tool", "{\"ok\":true}");
    tool.insert("tool_call_id", "c1");
    list.append(tool);
    // This turn has no content key at all, unlike the assistant turn above, whose content is an
    // empty string.
    list.append(message("assistant", QJsonValue::Undefined));
    if (withPicture)
        list.append(pictureMessage());
    list.append(message("user", "more"));
    return list;
}

/// "full" or "reduced", and "+tools" when tools were offered.
QString signature(const QJsonObject &body)
{
    const QJsonArray messages = body.value("messages").toArray();
    bool full = false;
    for (const QJsonValue &m : messages)
        full = full || m.toObject().value("role") == "tool";
    return QString(full ? "full" : "reduced") + (body.contains("tools") ? "+tools" : "");
}

// The bytes go through a real file because toDataUrl takes a path, and the extension in name can
// decide the media type. A failure becomes an empty string, which then fails the caller's prefix
// check.
QString dataUrlOf(const QString &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir + "/" + name;
    TestHome::writeFile(path, bytes);
    return ChatCompletionsClient::toDataUrl(path).valueOr(QString());
}

// One flat colour is enough, since the tests look only at the format and dimensions of the
// converted picture.
QByteArray pngOf(int w, int h)
{
    return TestHome::png(Qt::darkCyan, QSize(w, h));
}

/// A TLS server answering every request with one fixed chat answer.
class TlsAnswerer : public QObject
{
public:
    // Returns false when the certificate or key file cannot be opened or the address cannot be
    // bound. Port 0 lets the system pick a free port, which port() reports afterwards. The key is
    // read as an elliptic curve key, so a replacement pair has to be of that kind too.
    bool listen(const QHostAddress &address)
    {
        QFile certFile(QStringLiteral(AI_TEST_DATA "/test-server.crt"));
        QFile keyFile(QStringLiteral(AI_TEST_DATA "/test-server.key"));
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return false;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(QSslCertificate(certFile.readAll()));
        conf.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
        // Concerns client certificates only: the server asks for none. How strictly the client
        // checks this server is decided on the client's side.
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(conf);
        // QSslServer queues a socket once its TLS handshake is done, so the bytes read below are
        // already decrypted HTTP text.
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // One buffer for each connection, because a request head may arrive in several
                // pieces. The inner lambda holds a shared pointer to it, so the buffer outlives
                // this pass of the loop.
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer, this] {
                    buffer->append(socket->readAll());
                    // Nothing is answered until the blank line that ends the headers has arrived;
                    // until then the data only piles up in the buffer.
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    ++served;
                    const QByteArray body = FakeModelService::textAnswer("tls ok");
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // Closes only after the pending bytes have been written, so the answer is not
                    // cut short.
                    socket->disconnectFromHost();
                });
            }
        });
        return m_server.listen(address, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    // Counts request heads that were read, not connections. It stays 0 when a client breaks off
    // before sending any HTTP.
    int served = 0;

private:
    QSslServer m_server;
};

} // namespace

// Has no data members, so nothing carries over from one test to the next. QTest runs a test once
// for each row that the slot of the same name with _data adds.
class ChatClientTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void completionsUrl_data();
    void completionsUrl();
    void modelCandidates_data();
    void modelCandidates();
    void requestBodyAndHeaders_data();
    void requestBodyAndHeaders();
    void noteIsAddedOnceAndNotToTheStoredList();
    void fallbackOrder_data();
    void fallbackOrder();
    void reducedListContents();
    void localHttpsIsRetriedOverHttp();
    void tlsVerifiedForRemoteOnly();
    void failureTextsKeepSecrets_data();
    void failureTextsKeepSecrets();
    void keyNeverFollowsRedirects();
    void receiveLimit();
    void connectLimit();
    void sizeCap();
    void modelList_data();
    void modelList();
    void dataUrl_data();
    void dataUrl();
};

void ChatClientTest::completionsUrl_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blanks and trailing slash") << "  http://h:1/v1/  "
                                               << "http://h:1/v1/chat/completions";
    QTest::newRow("already complete") << "http://h/v1/chat/completions"
                                      << "http://h/v1/chat/completions";
    QTest::newRow("complete with slash") << "http://h/v1/chat/completions/"
                                         << "http://h/v1/chat/completions";
    // The base is a single blank rather than an empty string, so the row also shows that trimming
    // comes before the test for emptiness.
    QTest::newRow("empty goes to the default service")
        << " "
        << "https://api.deepseek.com/v1/chat/completions";
    QTest::newRow("only one slash removed") << "http://h/v1//"
                                            << "http://h/v1//chat/completions";
}

void ChatClientTest::completionsUrl()
{
    QFETCH(QString, base);
    QFETCH(QString, expected);
    AiFixture f;
    ChatCompletionsClient client(f.context.network(), f.context.services());
    QCOMPARE(client.chatCompletionsUrl(base), expected);
}

void ChatClientTest::modelCandidates_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("ends in /v1") << "https://h/v1/"
                                 << QStringList { "https://h/v1/models", "https://h/models" };
    QTest::newRow("zhipu style") << "https://h/api/paas/v4/"
                                 << QStringList { "https://h/api/paas/v4/models",
                                        "https://h/api/paas/v4/v1/models" };
    QTest::newRow("completions address")
        << " https://h/v1/chat/completions "
        << QStringList { "https://h/v1/models", "https://h/models" };
    QTest::newRow("nothing to ask") << "  " << QStringList {};
}

void ChatClientTest::modelCandidates()
{
    QFETCH(QString, base);
    QFETCH(QStringList, expected);
    QCOMPARE(ChatCompletionsClient::modelListCandidates(base), expected);
}

void ChatClientTest::requestBodyAndHeaders_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("diffTools");
    QTest::addColumn<bool>("workspace");
    // The exact JSON text of the tools array. Empty means that the body may hold neither tools nor
    // tool_choice and that the system message stays without the note.
    QTest::addColumn<QByteArray>("tools");

    QTest::newRow("key, diff tools") << "sk-test" << true << false << DiffTools + "]";
    QTest::newRow("no key, diff tools and workspace")
        << "" << true << true << DiffTools + "," + WorkspaceTools;
    // diffTools is false here, yet the expected list equals that of the row with both switches on:
    // the workspace switch brings the picture tools along.
    QTest::newRow("workspace alone still offers all six")
        << "sk-test" << false << true << DiffTools + "," + WorkspaceTools;
    QTest::newRow("no tools at all") << "sk-test" << false << false << QByteArray();
}

// Compares the body as raw text, not as parsed JSON, so the order of the keys and the lack of
// white space count as well: model, messages, stream, then tools and tool_choice when tools are
// offered.
void ChatClientTest::requestBodyAndHeaders()
{
    QFETCH(QString, key);
    QFETCH(bool, diffTools);
    QFETCH(bool, workspace);
    QFETCH(QByteArray, tools);
    AiFixture f;
    FakeModelService service;
    QVERIFY(service.listen());
    service.queueText("好的");
    ChatCompletionsClient client(f.context.network(), f.context.services());

    const AiConnection connection { service.baseUrl(), key, "deepseek-chat", diffTools, workspace };
    const QJsonArray messages { message("system", "You are a student."),
        message("user", "老师好") };
    const Result<ChatAnswer> reply = QCoro::waitFor(client.sendWithFallback(connection, messages));
    QVERIFY(reply.ok());
    QCOMPARE(reply->status, 200);
    QCOMPARE(answerText(reply->body), QString("好的"));

    // Has to come before first(), which must not be called on an empty list; a failing QCOMPARE
    // leaves the function here.
    QCOMPARE(service.chatRequests().size(), 1);
    const FakeRequest request = service.chatRequests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.header("content-type"), QByteArray("application/json"));
    // Without a key the header has to be missing altogether, not sent as "Bearer " with nothing
    // behind it.
    QCOMPARE(request.headers.contains("authorization"), !key.isEmpty());
    if (!key.isEmpty())
        QCOMPARE(request.header("authorization"), "Bearer " + key.toUtf8());

    // The note travels with the tools: it is expected exactly when a tools array is.
    const QString system
        = tools.isEmpty() ? QString("You are a student.") : "You are a student.\n" + Note;
    QByteArray expected = R"({"model":"deepseek-chat","messages":[{"role":"system","content":")"
        + system.toUtf8().replace("\n", "\\n")
        + R"("},{"role":"user","content":"老师好"}],"stream":false)";
    if (!tools.isEmpty())
        expected += ",\"tools\":" + tools + ",\"tool_choice\":\"auto\"";
    expected += "}";
    QCOMPARE(request.body, expected);
}

void ChatClientTest::noteIsAddedOnceAndNotToTheStoredList()
{
    const QJsonArray stored { message("system", "S"), message("user", "u") };
    const QJsonArray once = ChatCompletionsClient::withToolNote(stored);
    QCOMPARE(once[0].toObject().value("content").toString(), "S\n" + Note);
    QCOMPARE(stored[0].toObject().value("content").toString(),
        QString("S")); // the caller's list is untouched
    // The second pass has to recognise the note. Otherwise the content would grow to "S\n" + Note
    // + "\n" + Note.
    QCOMPARE(ChatCompletionsClient::withToolNote(once), once);
    // No leading system message: nothing to extend.
    const QJsonArray noSystem { message("user", "u") };
    QCOMPARE(ChatCompletionsClient::withToolNote(noSystem), noSystem);
    // An absent system content counts as empty.
    const QJsonArray bare { message("system", QJsonValue::Undefined) };
    // The separator is added even to empty content, so the result starts with a newline.
    QCOMPARE(ChatCompletionsClient::withToolNote(bare)[0].toObject().value("content").toString(),
        "\n" + Note);
}

// Each row pairs the scripted statuses with the requests they should cause, one request for each
// status. The steps are the full list, then the reduced list with tools if there are both a
// picture and tools, then the reduced list without tools if there is either. So 500, 503, 200 with
// both gives full+tools, reduced+tools, reduced.
void ChatClientTest::fallbackOrder_data()
{
    QTest::addColumn<bool>("picture");
    QTest::addColumn<bool>("tools");
    // Statuses in order. (A dropped connection is not scripted here: Qt itself sends the
    // request once more on a fresh connection, which would take the next answer.)
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<bool>("ok");

    QTest::newRow("success needs one request")
        << true << true << QList<int> { 200 } << QStringList { "full+tools" } << true;
    // The history still holds a tool call that could be dropped, but that alone is no ground for a
    // second attempt: only a picture or offered tools are.
    QTest::newRow("no picture, no tools: failure raised at once")
        << false << false << QList<int> { 500 } << QStringList { "full" } << false;
    QTest::newRow("no picture, tools: reduced without tools")
        << false << true << QList<int> { 500, 200 } << QStringList { "full+tools", "reduced" }
        << true;
    QTest::newRow("picture, tools: reduced with tools, then without")
        << true << true << QList<int> { 500, 503, 200 }
        << QStringList { "full+tools", "reduced+tools", "reduced" } << true;
    QTest::newRow("picture, tools: reduced with tools answers")
        << true << true << QList<int> { 429, 200 } << QStringList { "full+tools", "reduced+tools" }
        << true;
    // Even a 401 leads to the next attempt. Together with the 429, 500 and 503 rows this shows
    // that the kind of failure status makes no difference here.
    QTest::newRow("picture, no tools: reduced without tools")
        << true << false << QList<int> { 401, 200 } << QStringList { "full", "reduced" } << true;
    QTest::newRow("everything fails: last failure raised")
        << true << true << QList<int> { 500, 500, 502 }
        << QStringList { "full+tools", "reduced+tools", "reduced" } << false;
}

// Plays the statuses of one row and compares the requests with the expected ones before looking at
// the result, so a wrong sequence is reported as such.
void ChatClientTest::fallbackOrder()
{
    QFETCH(bool, picture);
    QFETCH(bool, tools);
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, sent);
    QFETCH(bool, ok);
    AiFixture f;
    FakeModelService service;
    QVERIFY(service.listen());
    for (int status : answers) {
        if (status == 200)
            service.queueText("answer");
        else
            service.queueStatus(status);
    }
    ChatCompletionsClient client(f.context.network(), f.context.services());
    const AiConnection connection { service.baseUrl(), "k", "m", tools, false };
    const Result<ChatAnswer> reply
        = QCoro::waitFor(client.sendWithFallback(connection, history(picture)));

    QStringList signatures;
    for (int i = 0; i < service.chatRequests().size(); ++i)
        signatures << signature(service.chatBody(i));
    QCOMPARE(signatures, sent);
    QCOMPARE(reply.ok(), ok);
    // answers.last() belongs to the final attempt. For 500, 500, 502 the text must name 502, so an
    // error kept from an earlier attempt would fail here.
    if (!ok)
        QCOMPARE(reply.error().text, QStringLiteral("HTTP 状态 %1").arg(answers.last()));
}

// Seven turns go in and four come out. The tool result, the picture and one of the two assistant
// turns are gone; the assistant turn that is left has empty content and no tool_calls. Whole
// objects are compared, so a leftover key would fail the test too.
void ChatClientTest::reducedListContents()
{
    const QJsonArray reduced = ChatCompletionsClient::reducedMessages(history(true));
    const QJsonArray expected { message("system", "S"), message("user", "hi"),
        message("assistant", ""), message("user", "more") };
    QCOMPARE(reduced, expected);
}

void ChatClientTest::localHttpsIsRetriedOverHttp()
{
    AiFixture f;
    FakeModelService service;
    QVERIFY(service.listen());
    service.queueText("over http");
    ChatCompletionsClient client(f.context.network(), f.context.services());
    // The fake speaks plain HTTP on this port; only the scheme is changed, so the first attempt is
    // bound to fail in the TLS handshake.
    const QString https = QStringLiteral("https://127.0.0.1:%1/v1/").arg(service.port());
    // No picture and no tools, which rules out the reduced list: a second attempt can come only
    // from the change of scheme.
    const AiConnection connection { https, "", "m", false, false };
    const Result<ChatAnswer> reply
        = QCoro::waitFor(client.sendWithFallback(connection, { message("user", "x") }));
    QVERIFY2(reply.ok(), qPrintable(reply.error().text));
    QCOMPARE(answerText(reply->body), QString("over http"));
    // The plain server hung up on the TLS hello; the one request it read came over http.
    QCOMPARE(service.chatRequests().size(), 1);
}

// Both servers present the same certificate and differ only in their address, so the two outcomes
// can be put down to the host alone.
void ChatClientTest::tlsVerifiedForRemoteOnly()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend on this machine");
    AiFixture f;
    TlsAnswerer local, remote;
    QVERIFY(local.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    QVERIFY(remote.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    ChatCompletionsClient client(f.context.network(), f.context.services());

    const AiConnection toLocal { QStringLiteral("https://127.0.0.1:%1/v1/").arg(local.port()), "k",
        "m", false, false };
    // Calls postChatCompletion directly, so the steps of sendWithFallback play no part in the
    // outcome.
    const Result<ChatAnswer> relaxed
        = QCoro::waitFor(client.postChatCompletion(toLocal, { message("user", "x") }, false));
    QVERIFY2(relaxed.ok(), qPrintable(relaxed.error().text));
    QCOMPARE(local.served, 1);

    // 127.0.0.2 is not one of the local names: its self-signed certificate is refused.
    const AiConnection toRemote { QStringLiteral("https://127.0.0.2:%1/v1/").arg(remote.port()),
        "k", "m", false, false };
    const Result<ChatAnswer> refused
        = QCoro::waitFor(client.postChatCompletion(toRemote, { message("user", "x") }, false));
    QVERIFY(!refused.ok());
    // The refusal has to come before any HTTP is sent, because the request would carry the key in
    // its headers.
    QCOMPARE(remote.served, 0);
    QCOMPARE(refused.error().text, QString("TLS 证书校验失败: 127.0.0.2"));
}

// The expected texts name a status or a bare host. The server's own message, which repeats the key
// in the first row, must not show up in them, and neither must the port.
void ChatClientTest::failureTextsKeepSecrets_data()
{
    QTest::addColumn<int>("status"); // 0 drops the connection
    QTest::addColumn<QString>("expected");
    QTest::newRow("401 whose body repeats the key") << 401 << "HTTP 状态 401";
    QTest::newRow("dropped connection") << 0 << "连接被服务器关闭: 127.0.0.1";
}

void ChatClientTest::failureTextsKeepSecrets()
{
    QFETCH(int, status);
    QFETCH(QString, expected);
    AiFixture f;
    FakeModelService service;
    QVERIFY(service.listen());
    const QString key = QStringLiteral("sk-SECRET-0123456789");
    // Set as the default answer instead of being queued once, because Qt may repeat a request
    // after a dropped connection and the repeat has to meet the same outcome.
    service.setDefaultAnswer(status == 0
            ? FakeResponse::dropped()
            : FakeResponse::json(
                "{\"error\":{\"message\":\"Incorrect API key provided: " + key.toUtf8() + "\"}}",
                status));
    ChatCompletionsClient client(f.context.network(), f.context.services());
    const QString base = QStringLiteral("http://127.0.0.1:%1/v1/").arg(service.port());
    const AiConnection connection { base, key, "m", false, false };
    const Result<ChatAnswer> reply
        = QCoro::waitFor(client.sendWithFallback(connection, { message("user", "x") }));
    QVERIFY(!reply.ok());
    QCOMPARE(reply.error().text, expected);
    // Proves that the key really was sent, so its absence from the error text does not come from
    // its never having been used.
    QCOMPARE(service.chatRequests().first().header("authorization"), "Bearer " + key.toUtf8());
}

// A 307 asks the client to repeat the same POST at the address in Location. Following it would
// hand the Authorization header to another server, so the redirect itself has to come back as the
// failure.
void ChatClientTest::keyNeverFollowsRedirects()
{
    AiFixture f;
    // 127.0.0.2 is not one of the local names, so only the key keeps the redirect away.
    FakeModelService service, elsewhere;
    QVERIFY(service.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    QVERIFY(elsewhere.listen());
    FakeResponse redirect = FakeResponse::json("{}", 307);
    redirect.headers.append({ "Location", (elsewhere.root() + "/v1/chat/completions").toUtf8() });
    service.setDefaultAnswer(redirect);
    ChatCompletionsClient client(f.context.network(), f.context.services());
    const AiConnection connection { service.baseUrl(), "sk-redirected", "m", false, false };
    const Result<ChatAnswer> reply
        = QCoro::waitFor(client.sendWithFallback(connection, { message("user", "x") }));
    QVERIFY(!reply.ok());
    QCOMPARE(reply.error().text, QString("HTTP 状态 307"));
    // Looks at all recorded requests and not just chat posts, so a redirect followed with a GET
    // would be noticed as well.
    QCOMPARE(elsewhere.server().requests().size(), 0);
}

// The answer is held back for 3000 ms against a limit of 300 ms. The server accepts the connection
// as usual, so the wait for data is what runs out, and the text has to say so instead of blaming
// the connection.
void ChatClientTest::receiveLimit()
{
    AiFixture f;
    FakeModelService service;
    QVERIFY(service.listen());
    FakeResponse slow = FakeResponse::json(FakeModelService::textAnswer("late"));
    slow.delayMs = 3000;
    service.queue(slow);
    ChatCompletionsClient client(f.context.network(), f.context.services());
    Http::Limits limits;
    limits.receiveMs = 300;
    const Result<Http::Response> outcome = QCoro::waitFor(
        client.send("POST", QUrl(service.root() + "/v1/chat/completions"), {}, "{}", limits));
    QVERIFY(!outcome.ok());
    QCOMPARE(outcome.error().text, QString("接收超时: 127.0.0.1"));
}

// Needs a port that neither accepts nor refuses: a closed port would fail at once with another
// error, and a normal server would connect. Plain system sockets are used because the length of
// the queue has to be controlled.
void ChatClientTest::connectLimit()
{
    // A listening socket whose accept queue is full: the kernel drops further SYNs, so a
    // new connection never completes.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0);
    // A backlog of 0 keeps the accept queue as short as the kernel allows, and accept() is not
    // called, so a few connections fill it.
    QVERIFY(::listen(fd, 0) == 0);
    // The zeroed address asked for port 0, so the kernel chose one. It is read back here in
    // network byte order, hence ntohs below.
    QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    const quint16 port = ntohs(address.sin_port);
    // Kept until the end of the test so that the filling connections stay open while the client
    // tries to connect.
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 8; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        // The first filler that cannot connect within 300 ms shows that the queue is full, and the
        // loop stops. Eight is only an upper bound.
        const bool connected = socket->waitForConnected(300);
        fillers.push_back(std::move(socket));
        if (!connected)
            break;
    }

    AiFixture f;
    ChatCompletionsClient client(f.context.network(), f.context.services());
    Http::Limits limits;
    limits.connectMs = 400;
    const Result<Http::Response> outcome = QCoro::waitFor(client.send("POST",
        QUrl(QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(port)), {}, "{}",
        limits));
    ::close(fd);
    // The checks come after the socket has been closed, because a failing QVERIFY returns from the
    // function at once.
    QVERIFY(!outcome.ok());
    QCOMPARE(outcome.error().text, QString("连接超时: 127.0.0.1"));
}

// Covers the cap in both places: one passed to send() through the limits, and the fixed one for
// chat replies.
void ChatClientTest::sizeCap()
{
    AiFixture f;
    FakeImageHost host;
    QVERIFY(host.listen());
    host.add("/big.png", QByteArray(5000, 'x'));
    host.add("/small.png", QByteArray(500, 'x'));
    ChatCompletionsClient client(f.context.network(), f.context.services());
    Http::Limits limits;
    // Lies between the two files: 5000 bytes must be refused and 500 must arrive whole.
    limits.maxBytes = 1000;
    const Result<Http::Response> big
        = QCoro::waitFor(client.send("GET", QUrl(host.url("/big.png")), {}, {}, limits));
    QVERIFY(!big.ok());
    QVERIFY2(big.error().text.startsWith("响应过大"), qPrintable(big.error().text));
    const Result<Http::Response> small
        = QCoro::waitFor(client.send("GET", QUrl(host.url("/small.png")), {}, {}, limits));
    QVERIFY(small.ok());
    QCOMPARE(small->body.size(), 500);
    // An error status has to come back as a failed result that carries the status in code, not as
    // a successful download of an error page.
    const Result<Http::Response> missing
        = QCoro::waitFor(client.downloadBytes(host.url("/none.png")));
    QVERIFY(!missing.ok());
    QCOMPARE(missing.error().code, 404);
    QCOMPARE(missing.error().text, QString("HTTP 状态 404"));

    // A chat reply has its cap too: an endless answer is abandoned, not kept in memory.
    FakeModelService service;
    QVERIFY(service.listen());
    // The padding alone is MaxReplyBytes long, so the JSON around it pushes the body just over the
    // cap. The JSON is well formed, which leaves the size as the reason for the failure.
    service.queue(FakeResponse::json(R"({"choices":[{"message":{"content":")"
        + QByteArray(ChatCompletionsClient::MaxReplyBytes, 'z') + R"("}}]})"));
    AiConnection connection { service.baseUrl(), "", "m", false, false };
    const Result<ChatAnswer> reply = QCoro::waitFor(client.sendWithFallback(
        connection, { QJsonObject { { "role", "user" }, { "content", "x" } } }));
    QVERIFY(!reply.ok());
    QCOMPARE(reply.error().text, QString("响应过大（超过 8 MB）"));
}

void ChatClientTest::modelList_data()
{
    QTest::addColumn<QString>("basePath"); // appended to the fake's root; "" means no address
    QTest::addColumn<bool>("https");
    // Paths the fake saw, in order. An https attempt leaves no entry, since the plain server
    // cannot read a request out of a TLS hello.
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QStringList>("models"); // empty: nothing

    QTest::newRow("/v1: numeric ids skipped, shortened base answers")
        << "/v1/" << false << QStringList { "/v1/models", "/models" }
        << QStringList { "m-a", "m-b" };
    QTest::newRow("/api/paas/v4: then with /v1")
        << "/api/paas/v4/" << false
        << QStringList { "/api/paas/v4/models", "/api/paas/v4/v1/models" }
        << QStringList { "glm-4-flash" };
    QTest::newRow("local https: each candidate over http too")
        << "/v1/" << true << QStringList { "/v1/models", "/models" }
        << QStringList { "m-a", "m-b" };
    QTest::newRow("nothing anywhere")
        << "/none/" << false << QStringList { "/none/models", "/none/v1/models" } << QStringList {};
    // Unlike the chat address, an empty base does not lead to the default service: there are no
    // candidates, so nothing is asked.
    QTest::newRow("no address") << "" << false << QStringList {} << QStringList {};
}

void ChatClientTest::modelList()
{
    QFETCH(QString, basePath);
    QFETCH(bool, https);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, models);
    AiFixture f;
    FakeModelService service;
    QVERIFY(service.listen());
    // A well-formed 200, but numeric ids do not count as names. The answer yields nothing, and the
    // next candidate has to be asked.
    service.setGetAnswer("/v1/models", FakeResponse::json(R"({"data":[{"id":1},{"id":2}]})"));
    // The bare 7 is not an object and is passed over, which leaves m-a and m-b.
    service.setGetAnswer(
        "/models", FakeResponse::json(R"({"object":"list","data":[{"id":"m-a"},7,{"id":"m-b"}]})"));
    // Here data is an object instead of an array, which counts as no list and again moves on to
    // the next candidate.
    service.setGetAnswer("/api/paas/v4/models", FakeResponse::json(R"({"data":{"id":"x"}})"));
    service.setGetAnswer(
        "/api/paas/v4/v1/models", FakeResponse::json(R"({"data":[{"id":"glm-4-flash"}]})"));
    ChatCompletionsClient client(f.context.network(), f.context.services());
    const QString root
        = https ? QStringLiteral("https://127.0.0.1:%1").arg(service.port()) : service.root();
    const QString base = basePath.isEmpty() ? QString() : root + basePath;

    const std::optional<QStringList> result = QCoro::waitFor(client.fetchModelList("k", base));
    QCOMPARE(result.value_or(QStringList()), models);
    // Finding nothing is reported as an empty optional, not as an empty list inside one, so a
    // value must be present exactly when names are expected.
    QCOMPARE(result.has_value(), !models.isEmpty());
    QStringList paths;
    for (const FakeRequest &r : service.server().requests()) {
        paths << r.path;
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.header("authorization"), QByteArray("Bearer k"));
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
    }
    QCOMPARE(paths, asked);
}

void ChatClientTest::dataUrl_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QSize>("size"); // invalid: raw bytes kept

    // The longer side is brought down to 192 and the other follows in proportion: 300 * 0.64 = 192
    // and 100 * 0.64 = 64. At 150x150 neither side exceeds 192, so that row keeps its size.
    QTest::newRow("tall picture shrinks to 64x192")
        << "a.png" << pngOf(100, 300) << "data:image/jpeg;base64," << QSize(64, 192);
    QTest::newRow("wide picture shrinks to 192x64")
        << "a.png" << pngOf(300, 100) << "data:image/jpeg;base64," << QSize(192, 64);
    QTest::newRow("150x150 is only re-encoded")
        << "a.png" << pngOf(150, 150) << "data:image/jpeg;base64," << QSize(150, 150);
    // With bytes that cannot be decoded, the extension alone picks the media type, in any letter
    // case as the .GIF row shows, and png is the answer for unknown ones.
    QTest::newRow("undecodable .webp keeps bytes and type")
        << "x.webp" << QByteArray("not a picture") << "data:image/webp;base64," << QSize();
    QTest::newRow("undecodable .GIF")
        << "x.GIF" << QByteArray("nope") << "data:image/gif;base64," << QSize();
    QTest::newRow("undecodable .jpeg")
        << "x.jpeg" << QByteArray("nope") << "data:image/jpeg;base64," << QSize();
    QTest::newRow("anything else is png")
        << "x.bin" << QByteArray("nope") << "data:image/png;base64," << QSize();
}

void ChatClientTest::dataUrl()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, prefix);
    QFETCH(QSize, size);
    QTemporaryDir dir;
    const QString url = dataUrlOf(dir.path(), name, bytes);
    // Only the first 40 characters go into the failure message, which keeps a long base64 text out
    // of the test log.
    QVERIFY2(url.startsWith(prefix), qPrintable(url.left(40)));
    const QByteArray payload = QByteArray::fromBase64(url.mid(prefix.size()).toLatin1());
    // These rows expect the file's bytes back unchanged. The return skips the picture checks,
    // which could not decode them, and the missing file check below with them.
    if (!size.isValid()) {
        QCOMPARE(payload, bytes);
        return;
    }
    QBuffer buffer;
    buffer.setData(payload);
    QImageReader reader(&buffer);
    // The reader has only the bytes and no file name, so the format is detected from the content:
    // the PNG really was re-encoded and not just relabelled.
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    QCOMPARE(reader.read().size(), size);

    // A file that cannot be read has to give an error with a text, not a data URL with an empty
    // payload.
    const Result<QString> missing = ChatCompletionsClient::toDataUrl(dir.path() + "/missing.png");
    QVERIFY(!missing.ok());
    QVERIFY(!missing.error().text.isEmpty());
}

// Creates the application object whose event loop the sockets and coroutines need. The moc include
// has to follow the class, because a Q_OBJECT class defined in a .cpp file gets its generated code
// only that way.
QTEST_MAIN(ChatClientTest)
#include "tst_chatclient.moc"
