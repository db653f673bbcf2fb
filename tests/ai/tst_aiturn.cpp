#include "ai/aiturn.h"
#include "ai/chatcompletionsclient.h"
#include "ai/diffimagetools.h"
#include "ai/imagetagstore.h"
#include "aifixture.h"
#include "base/json.h"
#include "fakemodelservice.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {

QByteArray png()
{
    return TestHome::png(Qt::blue, QSize(4, 4));
}

/// Records what a turn shows and how often it saves.
struct RecordingOutput : AiTurnOutput {
    struct Shown {
        qint64 sender;
        QString content;
        int type;
    };
    QList<Shown> shown;
    int saves = 0;

    void appendTurn(qint64 senderId, const QString &content, int messageType) override
    {
        shown.append({ senderId, content, messageType });
    }
    QCoro::Task<Result<>> saveConversation() override
    {
        ++saves;
        co_return Result<>::success();
    }
    QStringList contents() const
    {
        QStringList out;
        for (const Shown &s : shown)
            out << s.content;
        return out;
    }
    QList<int> types() const
    {
        QList<int> out;
        for (const Shown &s : shown)
            out << s.type;
        return out;
    }
};

using Call = FakeModelService::ToolCall;

/// One conversation wired to the fake model service and the fake picture host.
struct TurnFixture : AiFixture {
    FakeModelService service;
    FakeImageHost host;
    ChatCompletionsClient client { context.network(), context.services() };
    ImageTagStore tags { context.paths().aiChatConfigFile("chat1") };
    DiffImageTools diffTools { client, context.paths(), context.catalogue(), tags };
    RecordingOutput output;
    AiTurn turn { client, diffTools };

    explicit TurnFixture(bool diffTools_ = true, bool workspace = false, bool gallery = true)
    {
        service.listen();
        host.listen();
        for (const char *name : { "/a_spr_00.png", "/a_spr_03.png", "/a_spr_05.png" })
            host.add(name, png());
        EStudent student = EStudent::custom(150002, "", "日奈", "");
        if (gallery)
            student.gallery = { { "初始立绘差分",
                QJsonArray { host.relativeUrl("/a_spr_00.png"), host.relativeUrl("/a_spr_03.png"),
                    host.relativeUrl("/a_spr_05.png") } } };
        context.catalogue().insertCustomStudent(student);
        diffTools.setStudent(student);
        turn.setConnection({ service.baseUrl(), "sk-turn-secret", "m", diffTools_, workspace });
        turn.setWorkspaceFolder(context.paths().defaultWorkspace("chat1"));
        turn.setOutput(&output);
        turn.resetContext("You are a student.");
    }
    void send(const QString &text)
    {
        turn.appendUserText(text);
        QCoro::waitFor(turn.runAiTurn());
    }
    QStringList contextRoles() const
    {
        QStringList roles;
        for (const QJsonValue &m : turn.modelContext())
            roles << m.toObject().value("role").toString();
        return roles;
    }
    QString contextContent(int i) const
    {
        return turn.modelContext().at(i).toObject().value("content").toString();
    }
};

QString toolLog(int count, const QStringList &lines, const QString &stop = {})
{
    return "【工具调用记录】（共 " + QString::number(count) + " 次）\n" + stop + lines.join("\n");
}

} // namespace

class AiTurnTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fullTurnWithListViewAndSend();
    void thirdIdenticalCallStops();
    void namesAndArgumentsAreNormalised();
    void toolNames_data();
    void toolNames();
    void responseChecks_data();
    void responseChecks();
    void toolCallsIgnoredWithoutTools();
    void workspaceToolsRefusedWhenOff();
    void dataUrlsLeaveTheContext();
    void logLinesAreCut();
    void contextKeepsSixtyAfterThirtyOneTurns();
    void toolTurnsStayWhole_data();
    void toolTurnsStayWhole();
    void failureText_data();
    void failureText();
    void oneTurnAtATimeAndLateMessagesJoin();
    void trimmingKeepsALongTurnWhole();
};

void AiTurnTest::fullTurnWithListViewAndSend()
{
    TurnFixture f(true, true);
    f.service.queueToolCalls({ { "call_1", "list_diff_images", R"({"group":"0"})" } }, "我看看");
    f.service.queueToolCalls({ { "call_2", "view_diff_image", R"({"tag":"开心","label":"微笑"})" },
        { "call_3", "send_diff_image", R"({"tag":"严肃"})" } });
    f.service.queueText("老师好呀！");
    QSignalSpy counter(&f.turn, &AiTurn::toolCallCountChanged);
    f.send("老师你好");

    // What the chat shows: the answer, then the sent picture; the tool log stays aside.
    QCOMPARE(f.output.shown.size(), 2);
    QCOMPARE(f.output.types(), QList<int>({ 100, 0 }));
    QCOMPARE(f.output.shown.first().sender, 150002);
    QCOMPARE(f.turn.lastToolLog(),
        toolLog(3,
            { "**第 1 轮**\n> 我看看",
                "- 调用 `list_diff_images` 参数: `{\"group\":\"0\"}` -> 成功",
                "- 调用 `view_diff_image` 参数: `{\"tag\":\"开心\",\"label\":\"微笑\"}` -> 成功",
                "- 调用 `send_diff_image` 参数: `{\"tag\":\"严肃\"}` -> 成功",
                "**第 3 轮**\n> 老师好呀！" }));
    QCOMPARE(f.output.shown.at(0).content, QString("老师好呀！"));
    const QString picture = f.output.shown.at(1).content;
    QVERIFY2(
        picture.startsWith("IMG:://" + f.context.paths().chatPictureFolder() + "/ai_diff_150002_"),
        qPrintable(picture));
    QCOMPARE(TestHome::readFile(picture.mid(7)), png());
    QCOMPARE(f.output.saves, 1);
    QVERIFY(!f.turn.busy());
    QCOMPARE(f.turn.toolCallCount(), 3);
    QCOMPARE(counter.size(), 3);

    // Every round asked with the tools and the turn so far.
    QCOMPARE(f.service.chatRequests().size(), 3);
    const QJsonArray third = f.service.chatBody(2).value("messages").toArray();
    QCOMPARE(third.size(), 2 + 2 + 3);
    QCOMPARE(f.service.chatBody(2).value("tools").toArray().size(), 6);
    QCOMPARE(third.at(3).toObject().value("tool_call_id").toString(), QString("call_1"));
    // The downloads: the viewed and the sent picture (the view is not shown).
    QCOMPARE(f.host.server().requests().size(), 2);

    // What the model remembers: the turn, the picture record and the answer.
    QCOMPARE(f.contextRoles(),
        QStringList({ "system", "user", "assistant", "tool", "assistant", "tool", "tool", "user",
            "assistant" }));
    QCOMPARE(f.contextContent(0), QString("You are a student.")); // the note stays out of it
    QCOMPARE(f.contextContent(7),
        QString("【图片记录】本轮模型查看/发送的差分图片：开心、严肃。后续提及这些图片时用 tag "
                "或索引引用。"));
    QCOMPARE(f.contextContent(8), QString("老师好呀！"));
    const QJsonObject sendResult = QJsonDocument::fromJson(f.contextContent(6).toUtf8()).object();
    QCOMPARE(sendResult.value("path").toString(), picture.mid(7));

    // The labels: auto-labelled by the listing, one more by the view.
    const QByteArray file = TestHome::readFile(f.context.paths().aiChatConfigFile("chat1"));
    QCOMPARE(file,
        QByteArray(
            R"({"imageTags":{"初始立绘差分#1":"默认","初始立绘差分#2":"开心","初始立绘差分#3":"严肃","开心":"微笑"}})"));
}

void AiTurnTest::thirdIdenticalCallStops()
{
    TurnFixture f;
    const Call view { "c", "view_diff_image", R"({"tag":"初始立绘差分#2","label":"开心"})" };
    f.service.queueToolCalls({ view });
    f.service.queueToolCalls(
        { { "d", "list_diff_images", "{}" }, view }); // other calls in between count too
    f.service.queueToolCalls({ view, { "e", "send_diff_image", R"({"tag":"开心"})" } });
    f.send("看看你");

    // The first view labelled the picture, so the second finds nothing; the third is not run.
    const QString error = "tag「初始立绘差分#2」不存在或指代不清。请先调用 list_diff_images "
                          "查看分组内的完整 tag（如：初始立绘差分#1），再带完整 tag 调用本工具";
    const QString stop = "工具 view_diff_image 连续重复调用 3 次，最后一次错误：" + error;
    QCOMPARE(f.output.contents(),
        QStringList({ toolLog(3,
            { "**第 1 轮**",
                "- 调用 `view_diff_image` 参数: `{\"tag\":\"初始立绘差分#2\",\"label\":\"开心\"}` "
                "-> 成功",
                "- 调用 `list_diff_images` 参数: `{}` -> 成功",
                "- 调用 `view_diff_image` 参数: `{\"tag\":\"初始立绘差分#2\",\"label\":\"开心\"}` "
                "-> 失败："
                    + error },
            "触发停止：" + stop + "\n") }));
    QCOMPARE(f.output.types(), QList<int>({ 100 }));
    QCOMPARE(f.service.chatRequests().size(), 3);
    QCOMPARE(f.host.server().requests().size(), 1); // neither the stopped view nor the send ran
    // The model remembers the teacher's message and the stop text only.
    QCOMPARE(f.contextRoles(), QStringList({ "system", "user", "assistant" }));
    QCOMPARE(f.contextContent(2), "（已自动停止：" + stop + "）");
}

void AiTurnTest::namesAndArgumentsAreNormalised()
{
    TurnFixture f;
    f.service.queueToolCalls({ { "a", "Send-Diff Image", R"({"tag":"初始立绘差分#2"})" },
        { QString(), "LIST_diff_images", "not json" } });
    f.service.queueText("好");
    f.send("图");
    QCOMPARE(f.turn.lastToolLog(),
        toolLog(2,
            { "**第 1 轮**",
                "- 调用 `send_diff_image` 参数: `{\"tag\":\"初始立绘差分#2\"}` -> 成功",
                "- 调用 `list_diff_images` 参数: `{}` -> 成功", "**第 2 轮**\n> 好" }));
    QCOMPARE(f.output.contents().size(), 2); // the answer, the sent picture (no default picture)
    QVERIFY(f.output.contents().at(1).startsWith("IMG:://"));
    const QJsonArray second = f.service.chatBody(1).value("messages").toArray();
    QCOMPARE(
        second.at(4).toObject().value("tool_call_id").toString(), QString()); // a call without id
}

void AiTurnTest::toolNames_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("name");
    QTest::newRow("hyphen, blank and capitals") << "Send-Diff Image"
                                                << "send_diff_image";
    QTest::newRow("capitals") << "LIST_diff_images"
                              << "list_diff_images";
    QTest::newRow("surrounding blanks") << " read_workspace_file\t"
                                        << "read_workspace_file";
    QTest::newRow("hyphens only") << "write-workspace-file"
                                  << "write_workspace_file";
    QTest::newRow("unknown names keep the rule") << "Draw Some-Thing"
                                                 << "drawsome_thing";
}

void AiTurnTest::toolNames()
{
    QFETCH(QString, written);
    QFETCH(QString, name);
    QCOMPARE(AiTurn::normalisedToolName(written), name);
}

void AiTurnTest::responseChecks_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("shown");

    const QString emptyLog = "【工具调用记录】（共 0 次）\n";
    QTest::newRow("2xx other than 200")
        << 201 << QByteArray("{}") << QStringList { "请求错误 (201)，请检查 API 配置", emptyLog };
    QTest::newRow("error object with message")
        << 200 << QByteArray(R"({"error":{"message":"额度不足","code":1}})")
        << QStringList { "响应异常：额度不足", emptyLog };
    QTest::newRow("error text") << 200 << QByteArray(R"({"error":"bad request"})")
                                << QStringList { "响应异常：bad request", emptyLog };
    QTest::newRow("error object without message")
        << 200 << QByteArray(R"({"error":{"code":7}})")
        << QStringList { "响应异常：{\"code\":7}", emptyLog };
    QTest::newRow("no choices") << 200 << QByteArray("{}")
                                << QStringList { "响应异常：无 choices 字段", emptyLog };
    QTest::newRow("empty choices") << 200 << QByteArray(R"({"choices":[]})")
                                   << QStringList { "响应异常：无 choices 字段", emptyLog };
    QTest::newRow("choice not an object") << 200 << QByteArray(R"({"choices":[1]})")
                                          << QStringList { "响应异常：无 choices 字段", emptyLog };
    QTest::newRow("not JSON") << 200 << QByteArray("<html>")
                              << QStringList { "响应异常：无 choices 字段", emptyLog };
    QTest::newRow("message not an object") << 200 << QByteArray(R"({"choices":[{"message":"hi"}]})")
                                           << QStringList { "响应格式异常", emptyLog };
    QTest::newRow("content not text")
        << 200 << QByteArray(R"({"choices":[{"message":{"content":5}}]})")
        << QStringList { "请求失败：模型回复的 content 不是文本" };
    QTest::newRow("the key never reaches the chat")
        << 200 << QByteArray(R"({"error":{"message":"invalid key sk-turn-secret"}})")
        << QStringList { "响应异常：invalid key ***", emptyLog };
    QTest::newRow("request failed after every fallback")
        << 500 << QByteArray("{}") << QStringList { "请求失败：HTTP 状态 500" };
}

void AiTurnTest::responseChecks()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, shown);
    TurnFixture f(false, false, false);
    f.service.setDefaultAnswer(FakeResponse::json(body, status));
    f.send("你好");
    QCOMPARE(f.output.contents(), shown);
    QCOMPARE(f.output.shown.first().type, 0);
    QCOMPARE(f.contextRoles(), QStringList({ "system", "user" })); // nothing remembered
    QCOMPARE(f.output.saves, 1);
    QVERIFY(!f.turn.busy());
}

void AiTurnTest::toolCallsIgnoredWithoutTools()
{
    TurnFixture f(false, false);
    f.service.queueToolCalls({ { "a", "send_diff_image", R"({"tag":"初始立绘差分#2"})" } });
    f.send("你好");
    QCOMPARE(f.service.chatRequests().size(), 1);
    QVERIFY(!f.service.chatBody(0).contains("tools"));
    // The (empty) content is the answer, followed by the default expression.
    QCOMPARE(f.output.contents().size(), 2);
    QCOMPARE(f.output.contents().at(0), QString());
    QVERIFY(f.output.contents().at(1).startsWith("IMG:://"));
    QCOMPARE(f.host.server().requests().first().path, QString("/a_spr_00.png"));
    QCOMPARE(f.contextRoles(), QStringList({ "system", "user", "assistant" }));
}

void AiTurnTest::workspaceToolsRefusedWhenOff()
{
    TurnFixture f(true, false);
    f.service.queueToolCalls(
        { { "w", "write_workspace_file", R"({"path":"a.txt","content":"x"})" } });
    f.service.queueText("好");
    f.send("写");
    QVERIFY(!QFileInfo::exists(f.context.paths().defaultWorkspace("chat1") + "/a.txt"));
    QVERIFY(f.turn.lastToolLog().contains("-> 失败：工作区未启用，无法读写文件"));
}

void AiTurnTest::dataUrlsLeaveTheContext()
{
    TurnFixture f(false, true, false);
    TestHome::writeFile(f.context.paths().defaultWorkspace("chat1") + "/pic.txt",
        "看 data:image/png;base64,iVBORw0KGgo= 完");
    f.service.queueToolCalls({ { "r", "read_workspace_file", R"({"path":"pic.txt"})" } });
    f.service.queueText("读完了");
    f.send("读");
    // The round that followed saw the picture data; the memory keeps a placeholder.
    QVERIFY(f.service.chatRequests().at(1).body.contains("data:image/png;base64,iVBORw0KGgo="));
    QCOMPARE(f.contextRoles(), QStringList({ "system", "user", "assistant", "tool", "assistant" }));
    QCOMPARE(f.contextContent(3),
        QString(R"({"ok":true,"path":"pic.txt","content":"看 [图片数据] 完"})"));
}

void AiTurnTest::logLinesAreCut()
{
    QStringList lines;
    for (int i = 1; i <= 241; ++i)
        lines << "line " + QString::number(i);
    const QString expected = "【工具调用记录】（共 7 次）\n" + lines.mid(0, 120).join("\n")
        + "\n...（中间 1 行已省略）...\n" + lines.mid(121).join("\n");
    QCOMPARE(AiTurn::toolLogText(7, {}, false, lines), expected);
    QCOMPARE(AiTurn::toolLogText(7, {}, true, lines.mid(0, 240)),
        "【工具调用记录】（共 7 次）\n达到工具调用上限，已停止\n" + lines.mid(0, 240).join("\n"));

    // The same through a turn: one round line and 240 calls.
    TurnFixture f(true, false, false);
    QList<Call> calls;
    for (int i = 0; i < 240; ++i)
        calls.append({ "c" + QString::number(i), "noop", "{\"i\":" + QString::number(i) + "}" });
    f.service.queueToolCalls(calls);
    f.service.queueText("");
    f.send("很多");
    const QString log = f.turn.lastToolLog();
    QVERIFY(log.startsWith("【工具调用记录】（共 240 次）\n**第 1 轮**\n- 调用 `noop` 参数: "
                           "`{\"i\":0}` -> 失败：未知工具: noop。"));
    QVERIFY(log.contains("`{\"i\":118}`"));
    QVERIFY(!log.contains("`{\"i\":119}`"));
    QVERIFY(log.contains("\n...（中间 1 行已省略）...\n- 调用 `noop` 参数: `{\"i\":120}`"));
    QVERIFY(log.endsWith("`{\"i\":239}` -> 失败：未知工具: noop。可用工具: list_diff_images / "
                         "view_diff_image / send_diff_image"));
}

void AiTurnTest::contextKeepsSixtyAfterThirtyOneTurns()
{
    TurnFixture f(false, false, false);
    for (int i = 1; i <= 31; ++i) {
        f.service.queueText("回答 " + QString::number(i));
        f.send("问题 " + QString::number(i));
        if (i == 30) {
            QCOMPARE(f.turn.modelContext().size(), 61);
            QCOMPARE(f.contextContent(1), QString("问题 1"));
        }
    }
    QCOMPARE(f.turn.modelContext().size(), 61);
    QCOMPARE(f.contextContent(0), QString("You are a student."));
    QCOMPARE(f.contextContent(1), QString("问题 2"));
    QCOMPARE(f.contextContent(60), QString("回答 31"));
    // The 31st request carried everything the model remembered before it.
    QCOMPARE(f.service.chatBody(30).value("messages").toArray().size(), 62);
}

void AiTurnTest::toolTurnsStayWhole_data()
{
    QTest::addColumn<bool>("malformed");
    QTest::newRow("well-formed calls") << false;
    QTest::newRow("a malformed call in every first round") << true;
}

void AiTurnTest::toolTurnsStayWhole()
{
    // Ten turns of three rounds each (two calls, one call, the answer) overflow the bound of
    // sixty several times; the service, like real ones, rejects a tool message without its
    // call and a call without its answer.
    QFETCH(bool, malformed);
    TurnFixture f(false, true, false);
    for (int i = 1; i <= 10; ++i) {
        const QString n = QString::number(i);
        QByteArray first = FakeModelService::toolCallAnswer(
            { { "a" + n, "list_workspace_files", "{}" },
                { "b" + n, "write_workspace_file",
                    R"({"path":"t)" + n + R"(.txt","content":"第)" + n + R"(轮"})" } },
            "先看看");
        if (malformed) { // a third call that is not an object: it is skipped, unanswered
            QJsonObject body = QJsonDocument::fromJson(first).object();
            QJsonArray choices = body.value("choices").toArray();
            QJsonObject choice = choices.at(0).toObject();
            QJsonObject message = choice.value("message").toObject();
            QJsonArray calls = message.value("tool_calls").toArray();
            calls.append("坏");
            message.insert("tool_calls", calls);
            choice.insert("message", message);
            choices.replace(0, choice);
            body.insert("choices", choices);
            first = QJsonDocument(body).toJson(QJsonDocument::Compact);
        }
        f.service.queue(FakeResponse::json(first));
        f.service.queueToolCalls(
            { { "c" + n, "read_workspace_file", R"({"path":"t)" + n + R"(.txt"})" } });
        f.service.queueText("回答 " + n);
        f.send("问题 " + n);
        QCOMPARE(f.output.contents().last(), "回答 " + n);
        QVERIFY2(f.turn.modelContext().size() <= 61, qPrintable(QString::number(i)));
    }
    QCOMPARE(f.service.rejectedCount(), 0);
    const QList<FakeRequest> requests = f.service.chatRequests();
    QCOMPARE(requests.size(), 30);
    // Every round offered the tools: none fell back to the reduced request.
    for (int i = 0; i < requests.size(); ++i)
        QVERIFY2(f.service.chatBody(i).contains("tools"), qPrintable(QString::number(i)));
    QVERIFY(FakeModelService::toolPairingProblem(f.turn.modelContext()).isEmpty());
    // The context starts with a teacher message after the system message and ends with the
    // last answer.
    QCOMPARE(f.contextRoles().mid(0, 2), QStringList({ "system", "user" }));
    QCOMPARE(f.contextContent(f.turn.modelContext().size() - 1), QString("回答 10"));
}

void AiTurnTest::failureText_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("shown");
    QTest::newRow("short, whole") << "连接被拒绝: 127.0.0.1"
                                  << "请求失败：连接被拒绝: 127.0.0.1";
    QTest::newRow("white space runs become one blank") << "a \n\t b\r\nc "
                                                       << "请求失败：a b c ";
    QTest::newRow("cut to 60 characters")
        << QString(58, 'x') + "  yz" + QString(10, 'q') << "请求失败：" + QString(58, 'x') + " y";
}

void AiTurnTest::failureText()
{
    QFETCH(QString, error);
    QFETCH(QString, shown);
    QCOMPARE(AiTurn::failureText(error), shown);
}

void AiTurnTest::oneTurnAtATimeAndLateMessagesJoin()
{
    TurnFixture f(true, false, false);
    FakeResponse slow = FakeResponse::json(
        FakeModelService::toolCallAnswer({ { "a", "list_diff_images", "{}" } }, {}));
    slow.delayMs = 300;
    f.service.queue(slow);
    f.service.queueText("都看到了");
    f.turn.appendUserText("第一句");
    auto running = f.turn.runAiTurn();
    QVERIFY(f.turn.busy());
    // A message sent meanwhile is remembered and starts no turn of its own.
    f.turn.appendUserText("第二句");
    QCoro::waitFor(f.turn.runAiTurn());
    QCoro::waitFor(std::move(running));
    QCOMPARE(f.service.chatRequests().size(), 2);
    const QJsonArray second = f.service.chatBody(1).value("messages").toArray();
    QCOMPARE(second.at(2).toObject().value("content").toString(), QString("第二句"));
    QCOMPARE(f.output.saves, 1);
}

void AiTurnTest::trimmingKeepsALongTurnWhole()
{
    // One turn of 31 rounds, the first 30 a single workspace call each: the 60 newest
    // messages hold no teacher message.
    TurnFixture f(false, true, false);
    for (int i = 1; i <= 30; ++i)
        f.service.queueToolCalls({ { "w" + QString::number(i), "list_workspace_files", "{}" } });
    f.service.queueText("列完了");
    f.send("把文件都列一遍");
    QCOMPARE(f.output.contents().last(), QString("列完了"));

    // The model remembers the whole turn: its question, every call with its result, the
    // answer.
    QCOMPARE(f.turn.modelContext().size(), 63);
    QCOMPARE(f.contextContent(1), QString("把文件都列一遍"));
    QCOMPARE(f.contextContent(62), QString("列完了"));
    QVERIFY(FakeModelService::toolPairingProblem(f.turn.modelContext()).isEmpty());
    f.service.queueText("不客气");
    f.send("谢谢");
    const QJsonArray next = f.service.chatBody(31).value("messages").toArray();
    QCOMPARE(next.size(), 64);
    QCOMPARE(next.at(1).toObject().value("content").toString(), QString("把文件都列一遍"));

    // The turn after it is within the bound again, and the cut still falls between turns.
    QCOMPARE(f.contextRoles(), QStringList({ "system", "user", "assistant" }));
    QCOMPARE(f.contextContent(1), QString("谢谢"));
    QCOMPARE(f.service.rejectedCount(), 0);
}

QTEST_MAIN(AiTurnTest)
#include "tst_aiturn.moc"
