/*
 * Takes one question to the model through to its shown answer. runTurn creates a Run and passes it
 * to runRounds, which alternates requests and tool calls and leaves its outcome in that Run;
 * runTurn then decides what is shown and remembered. Messages of the tool rounds stay in the Run
 * until there is a normal answer, so a failed or stopped turn leaves no half-finished tool
 * exchange in m_context. resetContext has to come before the append methods, because trimming and
 * clearing treat index 0 as the system message. m_busy covers holds and turns alike, m_running
 * just the turn itself.
 */
#include "ai/aiturn.h"

#include "ai/aitooldefinitions.h"
#include "ai/aitoolresult.h"
#include "ai/diffimagetools.h"
#include "ai/workspacetools.h"
#include "base/async.h"
#include "base/json.h"
#include "chat/chatmessage.h"
#include "students/estudent.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <exception>
#include <optional>
#include <utility>

namespace {

const QString Role = QStringLiteral("role");
const QString Content = QStringLiteral("content");
const QString ToolCalls = QStringLiteral("tool_calls");

QJsonObject roleMessage(const QString &role, const QJsonValue &content)
{
    QJsonObject message;
    message.insert(Role, role);
    message.insert(Content, content);
    return message;
}

/// Opens the user message that tells the model which pictures a turn viewed or sent.
const QString ImageRecord = QStringLiteral("【图片记录】");

/// A message the teacher sent: a user message other than a turn's picture record.
bool isTeacherMessage(const QJsonValue &value)
{
    const QJsonObject message = value.toObject();
    if (message.value(Role).toString() != u"user")
        return false;
    // A picture from the teacher has an array as content and counts as a teacher message; a text
    // is ruled out when it opens with the record marker.
    const QJsonValue content = message.value(Content);
    return !content.isString() || !content.toString().startsWith(ImageRecord);
}

// Compares with the canonical names, so the name must have gone through normalisedToolName first.
bool isWorkspaceTool(const QString &name)
{
    return name == AiToolDefinitions::ListWorkspaceFiles
        || name == AiToolDefinitions::ReadWorkspaceFile
        || name == AiToolDefinitions::WriteWorkspaceFile;
}

} // namespace

/// The state of one running turn.
struct AiTurn::Run {
    // Assistant messages and tool answers in the order they arose. They follow the context in each
    // request and move into it only together with a final answer.
    QJsonArray turnMessages;
    QStringList log;
    // Paths from successful send_diff_image calls, held back so that the pictures appear after the
    // answer text.
    QStringList pendingImages;
    // Counts calls by tool name and compact arguments over the whole turn; other calls in between
    // do not reset a count.
    QHash<QString, int> repeats;
    // Set by a successful send_diff_image; it keeps runTurn from adding a default picture.
    bool imageSent = false;
    bool lastOk = true;
    QString lastError;
    bool stopped = false;
    QString stopReason;
    bool limitReached = false;
    // Unset means the turn produced no normal answer; a set but empty string is still an answer.
    std::optional<QString> answer;
    std::optional<QString> failure; ///< an error that ends the turn with "请求失败："

    /// "，最后一次错误：…" unless the last tool call succeeded.
    QString lastErrorPart() const
    {
        return lastOk ? QString() : QStringLiteral("，最后一次错误：") + lastError;
    }
};

// Both collaborators are kept as references and must outlive this object.
AiTurn::AiTurn(ChatCompletionsClient &client, DiffImageTools &diffTools, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_diffTools(diffTools)
{
}

void AiTurn::resetContext(const QString &systemPrompt)
{
    m_context = QJsonArray { roleMessage(QStringLiteral("system"), systemPrompt) };
}

void AiTurn::clearContext()
{
    // Removing from the end leaves index 0 untouched, and an empty context stays empty.
    while (m_context.size() > 1)
        m_context.removeLast();
}

void AiTurn::appendUserText(const QString &text)
{
    m_context.append(roleMessage(QStringLiteral("user"), text));
}

void AiTurn::appendUserPicture(const QString &dataUrl)
{
    QJsonObject text;
    text.insert(QStringLiteral("type"), QStringLiteral("text"));
    text.insert(QStringLiteral("text"), QStringLiteral("（老师发来一张图片）"));
    QJsonObject url;
    url.insert(QStringLiteral("url"), dataUrl);
    QJsonObject image;
    image.insert(QStringLiteral("type"), QStringLiteral("image_url"));
    image.insert(QStringLiteral("image_url"), url);
    // The array as content is what marks a picture message elsewhere: isTeacherMessage accepts it,
    // and the client's reducedMessages drops it when a service refuses the full request.
    m_context.append(roleMessage(QStringLiteral("user"), QJsonArray { text, image }));
}

void AiTurn::setBusy(bool busy)
{
    // Signals only on a real change, so runHeldTurn can take over a set flag without observers
    // seeing a flicker.
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void AiTurn::setToolCalls(int count)
{
    if (m_toolCalls == count)
        return;
    m_toolCalls = count;
    Q_EMIT toolCallCountChanged();
}

void AiTurn::show(const QString &content, int messageType)
{
    // Without an output the text is dropped, but the turn still runs and updates the context.
    if (!m_output)
        return;
    QString text = content;
    // The key never reaches the chat, even when a service repeats it in its words.
    const QString key = m_connection.apiKey;
    // Shorter keys are not masked, because a few characters could match ordinary words in the
    // answer.
    if (key.size() >= 6)
        text.replace(key, QStringLiteral("***"));
    m_output->appendTurn(m_diffTools.student().id, text, messageType);
}

QJsonArray AiTurn::requestList(const QJsonArray &context, const QJsonArray &turnMessages)
{
    // The request gets its own list, so m_context may grow while the request is under way.
    QJsonArray list = context;
    for (const QJsonValue &m : turnMessages)
        list.append(m);
    return list;
}

AiTurn::Choice AiTurn::readChoice(const QJsonValue &body)
{
    Choice choice;
    // A body that is no object becomes an empty one here, so a plain-text reply ends below with
    // the reason for missing choices.
    const QJsonObject object = body.toObject();
    const QJsonValue choices = object.value(QStringLiteral("choices"));
    if (!body.isObject() || !choices.isArray() || choices.toArray().isEmpty()
        || !choices.toArray().first().isObject()) {
        // The reason comes from error.message first, then from error itself, then from a fixed
        // text. A body of {"error":{"message":"busy"}} gives "响应异常：busy".
        const QJsonValue error = object.value(QStringLiteral("error"));
        QString reason;
        if (error.isObject() && error.toObject().contains(QStringLiteral("message")))
            reason = jsonText(error.toObject().value(QStringLiteral("message")));
        else if (!error.isUndefined() && !error.isNull())
            reason = jsonText(error);
        else
            reason = QStringLiteral("无 choices 字段");
        choice.problem = QStringLiteral("响应异常：") + reason;
        return choice;
    }
    const QJsonValue message
        = choices.toArray().first().toObject().value(QStringLiteral("message"));
    if (!message.isObject()) {
        choice.problem = QStringLiteral("响应格式异常");
        return choice;
    }
    const QJsonValue content = message.toObject().value(Content);
    // Absent or null content leaves the text empty without an error, since a message that only
    // calls tools may have none. An array or a number sets contentError, which runRounds turns
    // into a failed turn.
    if (content.isString())
        choice.content = content.toString();
    else if (!content.isUndefined() && !content.isNull())
        choice.contentError = true;
    // Handed on unchecked; runRounds tests that it is an array before using it.
    choice.toolCalls = message.toObject().value(ToolCalls);
    return choice;
}

QString AiTurn::toolLogText(
    int toolCalls, const QString &stopLine, bool limitReached, const QStringList &lines)
{
    // The number counts executed calls, while the lines also hold round headings, so the two need
    // not match.
    QString text = QStringLiteral("【工具调用记录】（共 ") + QString::number(toolCalls)
        + QStringLiteral(" 次）\n");
    // Must bring its own line break, as runTurn does; an empty one adds nothing.
    text += stopLine;
    if (limitReached)
        text += QStringLiteral("达到工具调用上限，已停止\n");
    // With 250 lines this gives the first 120, a note that 10 were left out, and the last 120.
    // Exactly 240 lines are shown whole.
    if (lines.size() > 2 * LogHalf) {
        text += lines.mid(0, LogHalf).join(QLatin1Char('\n'));
        text += QStringLiteral("\n...（中间 ") + QString::number(lines.size() - 2 * LogHalf)
            + QStringLiteral(" 行已省略）...\n");
        text += lines.mid(lines.size() - LogHalf).join(QLatin1Char('\n'));
    } else {
        text += lines.join(QLatin1Char('\n'));
    }
    return text;
}

void AiTurn::trimContext(QJsonArray &context)
{
    // The extra one is the system message, so a context of 61 messages is still left alone.
    if (context.size() <= ContextBound + 1)
        return;
    // The cut falls before a teacher message, between turns: a tool message never loses the
    // call it answers, nor a call its answers, nor an answer its question. It is the first
    // teacher message among the newest messages the bound keeps; when these hold none (the
    // last turn alone is longer), it is the nearest one before them, so the context then
    // holds more than the bound rather than less than the last whole turn.
    const qsizetype bound = context.size() - ContextBound;
    // With 70 messages the bound is 10, and indexes 10 to 69 are the 60 newest. If the first
    // teacher message from there is at 12, the result is the system message and indexes 12 to 69.
    qsizetype cut = bound;
    while (cut < context.size() && !isTeacherMessage(context.at(cut)))
        ++cut;
    if (cut == context.size()) {
        // The size is at least 62 here, so bound is at least 2 and this walk starts at 1 or later;
        // it cannot reach the system message.
        cut = bound - 1;
        while (cut > 1 && !isTeacherMessage(context.at(cut)))
            --cut;
    }
    // A cut at 1 would keep everything, so there is nothing to copy.
    if (cut <= 1)
        return;
    QJsonArray kept { context.at(0) };
    for (qsizetype i = cut; i < context.size(); ++i)
        kept.append(context.at(i));
    context = kept;
}

QString AiTurn::scrubDataUrls(const QString &text)
{
    // The type part runs up to the semicolon and the data part over the base64 alphabet, so text
    // around the URL, such as the closing quote in JSON, survives.
    static const QRegularExpression dataUrl(
        QStringLiteral("data:image/[^;]+;base64,[A-Za-z0-9+/=]+"));
    QString scrubbed = text;
    scrubbed.replace(dataUrl, QStringLiteral("[图片数据]"));
    return scrubbed;
}

QString AiTurn::failureText(const QString &error)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString text = error;
    // Blanks are joined before the cut, so line breaks and indentation do not use up the 60
    // characters. The prefix is not counted.
    text.replace(blanks, QStringLiteral(" "));
    return QStringLiteral("请求失败：") + text.left(60);
}

QString AiTurn::normalisedToolName(const QString &name)
{
    static const QRegularExpression blanks(QStringLiteral("\\s"));
    QString canonical = name;
    canonical.replace(QLatin1Char('-'), QLatin1Char('_'));
    canonical.remove(blanks);
    canonical = canonical.toLower();
    // A name that differs from one of our tools only in its separators ("Send-Diff Image"
    // gives "send_diffimage") is that tool.
    static const QStringList known { AiToolDefinitions::ListDiffImages,
        AiToolDefinitions::ViewDiffImage, AiToolDefinitions::SendDiffImage,
        AiToolDefinitions::ListWorkspaceFiles, AiToolDefinitions::ReadWorkspaceFile,
        AiToolDefinitions::WriteWorkspaceFile };
    if (known.contains(canonical))
        return canonical;
    // Compares both sides without underscores. The tool name is copied first because remove
    // changes the string in place, and the list must keep the canonical spelling to return.
    QString bare = canonical;
    bare.remove(QLatin1Char('_'));
    for (const QString &tool : known)
        if (QString(tool).remove(QLatin1Char('_')) == bare)
            return tool;
    // An unknown name comes back in its cleaned form, and runTool hands it to the diff image
    // tools.
    return canonical;
}

QCborMap AiTurn::decodedArguments(const QJsonValue &arguments)
{
    // Brings the three forms to one text for one parser: absent or null becomes an empty object, a
    // string is taken as the JSON text itself, and any other value is written out as JSON.
    QByteArray text;
    if (arguments.isUndefined() || arguments.isNull())
        text = "{}";
    else if (arguments.isString())
        text = arguments.toString().toUtf8();
    else
        text = Json::compact(arguments);
    // Text that does not parse gives an empty map rather than an error, so the tool still runs and
    // its result goes back to the model.
    const QCborValue decoded = Json::parseOrdered(text).valueOr(QCborValue());
    return decoded.isMap() ? decoded.toMap() : QCborMap();
}

// Expects the canonical name. Whatever is not a workspace tool, unknown names included, goes to
// the diff image tools.
QCoro::Task<QCborMap> AiTurn::runTool(const QString &name, const QCborMap &arguments)
{
    if (isWorkspaceTool(name)) {
        // The workspace tools reach files only when the user switched the workspace on; a
        // model that names them anyway gets a refusal, not the folder.
        if (!m_connection.workspace)
            co_return AiToolResult::failure(QStringLiteral("工作区未启用，无法读写文件"));
        co_return WorkspaceTools(m_workspaceFolder).runWorkspaceTool(name, arguments);
    }
    co_return co_await m_diffTools.runDiffImageTool(name, arguments);
}

// Fills the Run and ends with an answer, a failure, a stop or the round limit. On a status other
// than 200 or an unusable body it shows the message itself and sets none of these, which makes
// runTurn add the tool log.
QCoro::Task<> AiTurn::runRounds(Run &run)
{
    for (int round = 0;; ++round) {
        // Rounds count from 0, so the limit is reached after MaxRounds requests have been answered
        // with tool calls.
        if (round >= MaxRounds) {
            run.limitReached = true;
            co_return;
        }
        // A teacher message added to m_context while a round waited stands before the turn's own
        // messages here, and also in the context runTurn builds at the end.
        const QJsonArray request = requestList(m_context, run.turnMessages);
        const Result<ChatAnswer> reply = co_await m_client.sendWithFallback(m_connection, request);
        if (!reply) {
            run.failure = reply.error().text;
            co_return;
        }
        if (reply->status != 200) {
            show(QStringLiteral("请求错误 (") + QString::number(reply->status)
                    + QStringLiteral(")，请检查 API 配置"),
                0);
            co_return;
        }
        const Choice choice = readChoice(reply->body);
        if (!choice.problem.isEmpty()) {
            show(choice.problem, 0);
            co_return;
        }
        if (choice.contentError) {
            run.failure = QStringLiteral("模型回复的 content 不是文本");
            co_return;
        }
        const QString trimmed = choice.content.trimmed();
        // The first round gets a heading even without text; later rounds get one only when the
        // model wrote something beside its calls.
        if (!trimmed.isEmpty() || round == 0) {
            QString line
                = QStringLiteral("**第 ") + QString::number(round + 1) + QStringLiteral(" 轮**");
            if (!trimmed.isEmpty())
                line += QStringLiteral("\n> ") + trimmed;
            run.log.append(line);
        }

        const QJsonArray calls = choice.toolCalls.toArray();
        // With tools switched off, calls in the reply are ignored and its text counts as the
        // answer, even when it is empty.
        if (!m_connection.toolsOffered() || !choice.toolCalls.isArray() || calls.isEmpty()) {
            run.answer = choice.content;
            co_return;
        }
        // A call that is not an object or names no function is skipped and gets no answer,
        // so it is left out of the assistant message too: services reject a call without
        // its answer.
        QJsonArray answered;
        for (const QJsonValue &callValue : calls)
            if (callValue.isObject()
                && callValue.toObject().value(QStringLiteral("function")).isObject())
                answered.append(callValue);
        QJsonObject assistant = roleMessage(QStringLiteral("assistant"), choice.content);
        // If no call was usable, the message goes in without tool_calls and the next round asks
        // again.
        if (!answered.isEmpty())
            assistant.insert(ToolCalls, answered);
        run.turnMessages.append(assistant);

        for (const QJsonValue &callValue : std::as_const(answered)) {
            const QJsonObject call = callValue.toObject();
            const QJsonValue function = call.value(QStringLiteral("function"));
            const QString name
                = normalisedToolName(jsonText(function.toObject().value(QStringLiteral("name"))));
            const QCborMap arguments
                = decodedArguments(function.toObject().value(QStringLiteral("arguments")));
            // Written from the decoded map, so spacing in the model's text does not matter:
            // {"a":1} and { "a": 1 } count as the same call. Undecodable arguments count as {}.
            const QString argumentText = QString::fromUtf8(Json::compact(QCborValue(arguments)));

            // A new key starts at 0, so the first call sees 1. The third identical view or send is
            // stopped before it runs; other tools may repeat.
            const int seen = ++run.repeats[name + QLatin1Char('|') + argumentText];
            if ((name == AiToolDefinitions::ViewDiffImage
                    || name == AiToolDefinitions::SendDiffImage)
                && seen >= 3) {
                run.stopped = true;
                run.stopReason
                    = QStringLiteral("工具 ") + name + QStringLiteral(" 连续重复调用 3 次");
                // This call and those after it get no tool message. That does not harm later
                // requests, because a stopped turn's messages never enter the context.
                break;
            }

            const QCborMap result = co_await runTool(name, arguments);
            const bool ok = AiToolResult::isOk(result);
            const QCborValue error = result.value(QStringLiteral("error"));
            QString line = QStringLiteral("- 调用 `") + name + QStringLiteral("` 参数: `")
                + argumentText + QStringLiteral("` -> ")
                + (ok ? QStringLiteral("成功") : QStringLiteral("失败"));
            if (!error.isUndefined())
                line += QStringLiteral("：") + error.toString();
            run.log.append(line);
            // Describes the latest executed call only: a success after a failure clears the error
            // that a stop would otherwise quote.
            run.lastOk = ok;
            run.lastError = error.isString() ? error.toString() : QString();
            setToolCalls(m_toolCalls + 1);

            QJsonObject toolMessage;
            toolMessage.insert(Role, QStringLiteral("tool"));
            // Has to repeat the id of the call, which is how the service pairs an answer with its
            // call.
            toolMessage.insert(
                QStringLiteral("tool_call_id"), jsonText(call.value(QStringLiteral("id"))));
            toolMessage.insert(Content, QString::fromUtf8(Json::compact(QCborValue(result))));
            run.turnMessages.append(toolMessage);

            if (name == AiToolDefinitions::SendDiffImage && ok) {
                run.imageSent = true;
                const QString path = result.value(QStringLiteral("path")).toString();
                if (!path.isEmpty())
                    run.pendingImages.append(path);
            }
        }
        // The break above leaves only the loop over the calls; this ends the rounds.
        if (run.stopped)
            co_return;
    }
}

bool AiTurn::hold()
{
    if (m_busy || m_running)
        return false;
    m_held = true;
    // Forgets a request noted during an earlier hold, so releaseHold reports on this hold alone.
    m_askedWhileHeld = false;
    setBusy(true);
    return true;
}

bool AiTurn::releaseHold()
{
    if (!m_held)
        return false;
    m_held = false;
    // Cleared before returning, because the caller may start a turn at once and runAiTurn refuses
    // while the flag is set.
    setBusy(false);
    return std::exchange(m_askedWhileHeld, false);
}

QCoro::Task<> AiTurn::runHeldTurn()
{
    if (!m_held) {
        co_await runAiTurn();
        co_return;
    }
    // m_busy stays set from the hold; runTurn clears it at the end.
    m_held = false;
    m_askedWhileHeld = false;
    co_await runTurn();
}

QCoro::Task<> AiTurn::runAiTurn()
{
    // One turn at a time, whatever holds the busy flag: two turns would share the context
    // and the counter.
    if (m_busy || m_running) {
        if (m_held)
            m_askedWhileHeld = true;
        // Only a hold remembers the call; during a running turn it has no effect.
        co_return;
    }
    // Set before the first wait, so a second call made in the meantime is turned away.
    setBusy(true);
    co_await runTurn();
}

QCoro::Task<> AiTurn::runTurn()
{
    m_running = true;
    setToolCalls(0);
    m_diffTools.clearTurnImageTags();

    Run run;
    // The Run lives in this coroutine and is passed by reference, which holds because the rounds
    // are awaited here. An error that breaks them off becomes a failure, so saving and clearing
    // the flags below still happen.
    const Result<> rounds = co_await Async::attempt(runRounds(run));
    if (!rounds)
        run.failure = rounds.error().text;

    if (run.failure) {
        // A failed turn shows its error alone: it adds nothing to the context, m_lastToolLog keeps
        // the earlier log, and pictures already collected are not shown.
        show(failureText(*run.failure), 0);
    } else {
        const QString stopLine = run.stopped ? QStringLiteral("触发停止：") + run.stopReason
                + run.lastErrorPart() + QLatin1Char('\n')
                                             : QString();
        const QString log = toolLogText(m_toolCalls, stopLine, run.limitReached, run.log);
        m_lastToolLog = log;
        if (run.stopped && !run.answer) {
            show(log, 100);
            const QString stopAnswer = QStringLiteral("（已自动停止：") + run.stopReason
                + run.lastErrorPart() + QStringLiteral("）");
            // This note stands in the context in place of the tool exchange, so the question does
            // not stay unanswered there.
            m_context.append(roleMessage(QStringLiteral("assistant"), stopAnswer));
        } else if (!run.answer) {
            show(log, 100);
        } else {
            for (const QJsonValue &value : std::as_const(run.turnMessages)) {
                QJsonObject message = value.toObject();
                // The context goes out with later requests, so picture data would be sent again
                // each time. During the turn itself the model got the full data.
                if (message.value(Role).toString() == QLatin1String("tool"))
                    message.insert(Content, scrubDataUrls(message.value(Content).toString()));
                m_context.append(message);
            }
            const QStringList tags = m_diffTools.turnImageTags();
            // Sent as a user message, but its marker keeps trimContext from taking it for the
            // start of a turn.
            if (!tags.isEmpty())
                m_context.append(roleMessage(QStringLiteral("user"),
                    ImageRecord + QStringLiteral("本轮模型查看/发送的差分图片：")
                        + tags.join(QStringLiteral("、"))
                        + QStringLiteral("。后续提及这些图片时用 tag 或索引引用。")));
            m_context.append(roleMessage(QStringLiteral("assistant"), *run.answer));
            // Trimmed only once the whole turn is in, so the cut cannot separate its parts.
            trimContext(m_context);

            show(*run.answer, 100);
            if (!run.imageSent) {
                if (const std::optional<DiffImageEntry> fallback
                    = m_diffTools.pickDefaultDiffImage()) {
                    const DiffImageEntry entry = *fallback;
                    QCoro::Task<std::optional<QString>> fetching
                        = m_diffTools.fetchDiffImage(entry);
                    const std::optional<QString> path = co_await std::move(fetching);
                    // If the fetch gives no path, the answer simply stays without a picture.
                    if (path) {
                        show(ImageRef::local(*path), 0);
                        m_diffTools.recordTurnImageTag(fallback->tag);
                    }
                }
            }
        }
        // Also reached by stopped turns: a picture the model was told it had sent does appear.
        for (const QString &path : std::as_const(run.pendingImages))
            show(ImageRef::local(path), 0);
    }

    // The flags stay set while the file is written, so no new turn starts during the save.
    if (m_output)
        co_await m_output->saveConversation();
    // Cleared before the busy flag, because a handler of busyChanged may call runAiTurn at once,
    // and that checks both.
    m_running = false;
    setBusy(false);
    Q_EMIT ended();
    Q_EMIT scrollToNewestRequested();
}
