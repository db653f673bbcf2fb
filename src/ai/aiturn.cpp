#include "ai/aiturn.h"

#include "ai/aitooldefinitions.h"
#include "ai/aitoolresult.h"
#include "ai/diffimagetools.h"
#include "ai/workspacetools.h"
#include "base/async.h"
#include "base/json.h"
#include "chat/chatmessage.h"
#include "chat/conversationturn.h"
#include "students/estudent.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <QCoroSignal>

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

bool isWorkspaceTool(const QString &name)
{
    return name == AiToolDefinitions::ListWorkspaceFiles
        || name == AiToolDefinitions::ReadWorkspaceFile
        || name == AiToolDefinitions::WriteWorkspaceFile;
}

} // namespace

/// Wakes those waiting for the turns to end; emitted once.
class TurnGate : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

/// The state of one running turn.
struct AiTurn::Run {
    QJsonArray turnMessages;
    QStringList log;
    QStringList pendingImages;
    QHash<QString, int> repeats;
    bool imageSent = false;
    bool lastOk = true;
    QString lastError;
    bool stopped = false;
    QString stopReason;
    bool limitReached = false;
    bool manualStop = false; ///< the user stopped the turn
    std::optional<QString> answer;
    std::optional<QString> failure; ///< an error that ends the turn with "请求失败："
    std::optional<QString> interruption; ///< a streamed answer that broke off: why

    /// "，最后一次错误：…" unless the last tool call succeeded.
    QString lastErrorPart() const
    {
        return lastOk ? QString() : QStringLiteral("，最后一次错误：") + lastError;
    }
};

AiTurn::AiTurn(ChatCompletionsClient &client, DiffImageTools &diffTools, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_diffTools(diffTools)
{
}

void AiTurn::resetContext(const QString &systemPrompt)
{
    m_context.reset(systemPrompt);
}

void AiTurn::clearContext()
{
    m_context.clear();
}

void AiTurn::appendUserText(const QString &text, quint64 key)
{
    m_context.append(roleMessage(QStringLiteral("user"), text), key);
}

QJsonObject AiTurn::pictureMessage(const QString &dataUrl)
{
    QJsonObject text;
    text.insert(QStringLiteral("type"), QStringLiteral("text"));
    text.insert(QStringLiteral("text"), QStringLiteral("（老师发来一张图片）"));
    QJsonObject url;
    url.insert(QStringLiteral("url"), dataUrl);
    QJsonObject image;
    image.insert(QStringLiteral("type"), QStringLiteral("image_url"));
    image.insert(QStringLiteral("image_url"), url);
    return roleMessage(QStringLiteral("user"), QJsonArray { text, image });
}

void AiTurn::appendUserPicture(const QString &dataUrl, quint64 key)
{
    m_context.append(pictureMessage(dataUrl), key);
}

void AiTurn::askText(const QString &text, quint64 key)
{
    const QJsonObject message = roleMessage(QStringLiteral("user"), text);
    if (m_busy || m_running || m_held)
        m_waiting.append({ message, key });
    else
        m_context.append(message, key);
}

void AiTurn::takeWaiting()
{
    for (const Waiting &waiting : std::exchange(m_waiting, {}))
        m_context.append(waiting.message, waiting.key);
}

void AiTurn::dropWaiting(const QSet<quint64> &keys)
{
    m_waiting.removeIf([&keys](const Waiting &w) { return keys.contains(w.key); });
}

const QString &AiTurn::manualStopLine()
{
    static const QString line = QStringLiteral("已手动停止\n");
    return line;
}

void AiTurn::stop()
{
    if (!m_running || m_stopRequested)
        return;
    m_stopRequested = true;
    if (m_cancel)
        m_cancel->cancel();
    // The stop button turns back into the send button at once; the turn ends and saves
    // on its own, and a message sent meanwhile waits for it.
    setBusy(false);
}

QCoro::Task<> AiTurn::stopAndWait()
{
    m_waiting.clear();
    stop();
    QCoro::Task<> idle = whenIdle();
    co_await std::move(idle);
}

QCoro::Task<> AiTurn::whenIdle()
{
    while (m_running) {
        if (!m_idle)
            m_idle = std::make_shared<TurnGate>();
        const std::shared_ptr<TurnGate> gate = m_idle;
        auto opened = qCoro(gate.get(), &TurnGate::opened);
        co_await std::move(opened);
    }
}

void AiTurn::clearStreamText()
{
    if (m_streamText.isEmpty())
        return;
    m_streamText.clear();
    Q_EMIT streamCleared();
}

void AiTurn::discardFetched(const QString &name, const QCborMap &result)
{
    if (name != AiToolDefinitions::SendDiffImage && name != AiToolDefinitions::ViewDiffImage)
        return;
    const QString path = result.value(QStringLiteral("path")).toString();
    if (!path.isEmpty())
        QFile::remove(path);
}

void AiTurn::setBusy(bool busy)
{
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

quint64 AiTurn::show(const QString &content, int messageType)
{
    if (!m_output)
        return 0;
    QString text = content;
    // The key never reaches the chat, even when a service repeats it in its words.
    const QString apiKey = m_connection.apiKey;
    if (apiKey.size() >= 6)
        text.replace(apiKey, QStringLiteral("***"));
    const quint64 key = ConversationTurn::newKey();
    m_output->appendTurn(m_diffTools.student().id, text, messageType, key);
    return key;
}

QJsonArray AiTurn::requestList(const QJsonArray &context, const QJsonArray &turnMessages)
{
    QJsonArray list = context;
    for (const QJsonValue &m : turnMessages)
        list.append(m);
    return list;
}

AiTurn::Choice AiTurn::readChoice(const QJsonValue &body)
{
    Choice choice;
    const QJsonObject object = body.toObject();
    const QJsonValue choices = object.value(QStringLiteral("choices"));
    if (!body.isObject() || !choices.isArray() || choices.toArray().isEmpty()
        || !choices.toArray().first().isObject()) {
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
    if (content.isString())
        choice.content = content.toString();
    else if (!content.isUndefined() && !content.isNull())
        choice.contentError = true;
    choice.toolCalls = message.toObject().value(ToolCalls);
    return choice;
}

QString AiTurn::toolLogText(
    int toolCalls, const QString &stopLine, bool limitReached, const QStringList &lines)
{
    QString text = QStringLiteral("【工具调用记录】（共 ") + QString::number(toolCalls)
        + QStringLiteral(" 次）\n");
    text += stopLine;
    if (limitReached)
        text += QStringLiteral("达到工具调用上限，已停止\n");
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
    const qsizetype cut = ModelContext::trimCut(context);
    if (cut <= 1)
        return;
    QJsonArray kept { context.at(0) };
    for (qsizetype i = cut; i < context.size(); ++i)
        kept.append(context.at(i));
    context = kept;
}

QString AiTurn::scrubDataUrls(const QString &text)
{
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
    QString bare = canonical;
    bare.remove(QLatin1Char('_'));
    for (const QString &tool : known)
        if (QString(tool).remove(QLatin1Char('_')) == bare)
            return tool;
    return canonical;
}

QCborMap AiTurn::decodedArguments(const QJsonValue &arguments)
{
    QByteArray text;
    if (arguments.isUndefined() || arguments.isNull())
        text = "{}";
    else if (arguments.isString())
        text = arguments.toString().toUtf8();
    else
        text = Json::compact(arguments);
    const QCborValue decoded = Json::parseOrdered(text).valueOr(QCborValue());
    return decoded.isMap() ? decoded.toMap() : QCborMap();
}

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

QCoro::Task<> AiTurn::runRounds(Run &run)
{
    AiRequestHooks hooks;
    hooks.cancel = m_cancel;
    hooks.textArrived = [this](const QString &piece) {
        m_streamText += piece;
        Q_EMIT streamed(piece);
    };
    for (int round = 0;; ++round) {
        if (m_stopRequested)
            co_return;
        if (round >= MaxRounds) {
            run.limitReached = true;
            co_return;
        }
        clearStreamText();
        const QJsonArray request = requestList(m_context.messages(), run.turnMessages);
        const Result<ChatAnswer> reply
            = co_await m_client.sendWithFallback(m_connection, request, hooks);
        if (m_stopRequested)
            co_return;
        const std::optional<QJsonArray> calls = readRound(run, round, reply);
        if (!calls)
            co_return;
        co_await runCalls(run, *calls);
        if (run.stopped)
            co_return;
    }
}

std::optional<QJsonArray> AiTurn::readRound(Run &run, int round, const Result<ChatAnswer> &reply)
{
    if (!reply) {
        run.failure = reply.error().text;
        return std::nullopt;
    }
    if (reply->streamingRefused)
        Q_EMIT notice(QStringLiteral("该模型服务不支持流式输出，已改用普通请求"));
    if (reply->status != 200) {
        show(QStringLiteral("请求错误 (") + QString::number(reply->status)
                + QStringLiteral(")，请检查 API 配置"),
            0);
        return std::nullopt;
    }
    const Choice choice = readChoice(reply->body);
    if (!choice.problem.isEmpty()) {
        show(choice.problem, 0);
        return std::nullopt;
    }
    if (choice.contentError) {
        run.failure = QStringLiteral("模型回复的 content 不是文本");
        return std::nullopt;
    }
    const QString trimmed = choice.content.trimmed();
    if (!trimmed.isEmpty() || round == 0) {
        QString line
            = QStringLiteral("**第 ") + QString::number(round + 1) + QStringLiteral(" 轮**");
        if (!trimmed.isEmpty())
            line += QStringLiteral("\n> ") + trimmed;
        run.log.append(line);
    }
    if (reply->interruption) {
        // A stream that broke off: its text is the answer, calls cut off are not run.
        run.interruption = *reply->interruption;
        if (!trimmed.isEmpty())
            run.answer = choice.content;
        return std::nullopt;
    }

    const QJsonArray calls = choice.toolCalls.toArray();
    if (!m_connection.toolsOffered() || !choice.toolCalls.isArray() || calls.isEmpty()) {
        run.answer = choice.content;
        return std::nullopt;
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
    if (!answered.isEmpty())
        assistant.insert(ToolCalls, answered);
    run.turnMessages.append(assistant);
    return answered;
}

QCoro::Task<> AiTurn::runCalls(Run &run, QJsonArray calls)
{
    for (const QJsonValue &callValue : std::as_const(calls)) {
        const QJsonObject call = callValue.toObject();
        const QJsonValue function = call.value(QStringLiteral("function"));
        const QString name
            = normalisedToolName(jsonText(function.toObject().value(QStringLiteral("name"))));
        const QCborMap arguments
            = decodedArguments(function.toObject().value(QStringLiteral("arguments")));
        const QString argumentText = QString::fromUtf8(Json::compact(QCborValue(arguments)));

        const int seen = ++run.repeats[name + QLatin1Char('|') + argumentText];
        if ((name == AiToolDefinitions::ViewDiffImage || name == AiToolDefinitions::SendDiffImage)
            && seen >= 3) {
            run.stopped = true;
            run.stopReason = QStringLiteral("工具 ") + name + QStringLiteral(" 连续重复调用 3 次");
            co_return;
        }

        const QCborMap result = co_await runTool(name, arguments);
        if (m_stopRequested) {
            // The call was cut short: what it fetched is not kept, nor is it logged.
            discardFetched(name, result);
            co_return;
        }
        logCall(run, name, argumentText, result);

        QJsonObject toolMessage;
        toolMessage.insert(Role, QStringLiteral("tool"));
        toolMessage.insert(
            QStringLiteral("tool_call_id"), jsonText(call.value(QStringLiteral("id"))));
        toolMessage.insert(Content, QString::fromUtf8(Json::compact(QCborValue(result))));
        run.turnMessages.append(toolMessage);

        if (name == AiToolDefinitions::SendDiffImage && AiToolResult::isOk(result)) {
            run.imageSent = true;
            const QString path = result.value(QStringLiteral("path")).toString();
            if (!path.isEmpty())
                run.pendingImages.append(path);
        }
    }
}

void AiTurn::logCall(
    Run &run, const QString &name, const QString &argumentText, const QCborMap &result)
{
    const bool ok = AiToolResult::isOk(result);
    const QCborValue error = result.value(QStringLiteral("error"));
    QString line = QStringLiteral("- 调用 `") + name + QStringLiteral("` 参数: `") + argumentText
        + QStringLiteral("` -> ") + (ok ? QStringLiteral("成功") : QStringLiteral("失败"));
    if (!error.isUndefined())
        line += QStringLiteral("：") + error.toString();
    run.log.append(line);
    run.lastOk = ok;
    run.lastError = error.isString() ? error.toString() : QString();
    setToolCalls(m_toolCalls + 1);
}

bool AiTurn::hold()
{
    if (m_busy || m_running)
        return false;
    m_held = true;
    m_askedWhileHeld = false;
    setBusy(true);
    return true;
}

bool AiTurn::releaseHold()
{
    if (!m_held)
        return false;
    m_held = false;
    setBusy(false);
    return std::exchange(m_askedWhileHeld, false);
}

QCoro::Task<> AiTurn::runHeldTurn()
{
    if (!m_held) {
        co_await runAiTurn();
        co_return;
    }
    m_held = false;
    m_askedWhileHeld = false;
    co_await runTurns();
}

QCoro::Task<> AiTurn::runAiTurn()
{
    // One turn at a time, whatever holds the busy flag: two turns would share the context
    // and the counter.
    if (m_busy || m_running) {
        if (m_held)
            m_askedWhileHeld = true;
        co_return;
    }
    takeWaiting();
    setBusy(true);
    co_await runTurns();
}

QCoro::Task<> AiTurn::runTurns()
{
    m_running = true;
    for (;;) {
        co_await runTurn();
        Q_EMIT scrollToNewestRequested();
        // Messages sent while the turn ran are answered now, by a turn of their own.
        if (m_waiting.isEmpty())
            break;
        takeWaiting();
        setBusy(true);
    }
    m_running = false;
    setBusy(false);
    if (const std::shared_ptr<TurnGate> gate = std::exchange(m_idle, {}))
        Q_EMIT gate->opened();
    Q_EMIT ended();
}

QCoro::Task<> AiTurn::runTurn()
{
    m_stopRequested = false;
    m_cancel = std::make_shared<Http::Cancel>();
    m_diffTools.setCancel(m_cancel);
    setToolCalls(0);
    m_diffTools.clearTurnImageTags();

    Run run;
    const Result<> rounds = co_await Async::attempt(runRounds(run));
    if (m_stopRequested)
        run.manualStop = true;
    else if (!rounds)
        run.failure = rounds.error().text;

    if (run.manualStop) {
        showStopped(run);
    } else if (run.failure) {
        clearStreamText();
        show(failureText(*run.failure), 0);
    } else {
        QCoro::Task<> showing = showOutcome(run);
        co_await std::move(showing);
    }

    if (m_output)
        co_await m_output->saveConversation();
    m_cancel.reset();
    m_diffTools.setCancel({});
}

void AiTurn::showStopped(const Run &run)
{
    // What the model had written of this round stays as its words, and the model remembers
    // it; the question stays in the context either way.
    const QString written = m_streamText;
    clearStreamText();
    if (!written.trimmed().isEmpty())
        m_context.append(roleMessage(QStringLiteral("assistant"), written), show(written, 100));
    m_lastToolLog = toolLogText(m_toolCalls, manualStopLine(), false, run.log);
    show(m_lastToolLog, 100);
    for (const QString &path : std::as_const(run.pendingImages))
        show(ImageRef::local(path), 0);
}

QCoro::Task<> AiTurn::showOutcome(const Run &run)
{
    const QString stopLine = run.stopped
        ? QStringLiteral("触发停止：") + run.stopReason + run.lastErrorPart() + QLatin1Char('\n')
        : QString();
    const QString log = toolLogText(m_toolCalls, stopLine, run.limitReached, run.log);
    m_lastToolLog = log;
    if (run.stopped && !run.answer) {
        clearStreamText();
        const QString stopAnswer = QStringLiteral("（已自动停止：") + run.stopReason
            + run.lastErrorPart() + QStringLiteral("）");
        m_context.append(roleMessage(QStringLiteral("assistant"), stopAnswer), show(log, 100));
    } else if (!run.answer) {
        clearStreamText();
        if (run.interruption)
            show(*run.interruption, 0);
        show(log, 100);
    } else {
        rememberAnswer(run);
        if (run.interruption) {
            show(*run.interruption, 0);
        } else if (!run.imageSent) {
            QCoro::Task<> sending = showDefaultPicture();
            co_await std::move(sending);
        }
    }
    for (const QString &path : std::as_const(run.pendingImages))
        show(ImageRef::local(path), 0);
}

void AiTurn::rememberAnswer(const Run &run)
{
    // Everything the turn leaves in the context stands for its answer.
    const quint64 answerKey = show(*run.answer, 100);
    clearStreamText();
    for (const QJsonValue &value : std::as_const(run.turnMessages)) {
        QJsonObject message = value.toObject();
        if (message.value(Role).toString() == QLatin1String("tool"))
            message.insert(Content, scrubDataUrls(message.value(Content).toString()));
        m_context.append(message, answerKey);
    }
    const QStringList tags = m_diffTools.turnImageTags();
    if (!tags.isEmpty())
        m_context.append(
            roleMessage(QStringLiteral("user"),
                ModelContext::imageRecordPrefix() + QStringLiteral("本轮模型查看/发送的差分图片：")
                    + tags.join(QStringLiteral("、"))
                    + QStringLiteral("。后续提及这些图片时用 tag 或索引引用。")),
            answerKey);
    m_context.append(roleMessage(QStringLiteral("assistant"), *run.answer), answerKey);
    m_context.trim();
}

QCoro::Task<> AiTurn::showDefaultPicture()
{
    const std::optional<DiffImageEntry> fallback = m_diffTools.pickDefaultDiffImage();
    if (!fallback)
        co_return;
    const DiffImageEntry entry = *fallback;
    QCoro::Task<std::optional<QString>> fetching = m_diffTools.fetchDiffImage(entry);
    const std::optional<QString> path = co_await std::move(fetching);
    // Stopped while it came: the answer stands, the picture is not kept.
    if (path && m_stopRequested) {
        QFile::remove(*path);
    } else if (path) {
        show(ImageRef::local(*path), 0);
        m_diffTools.recordTurnImageTag(entry.tag);
    }
}

#include "aiturn.moc"
