#include "fakemodelservice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

FakeModelService::FakeModelService(QObject *parent)
    : QObject(parent)
{
    m_default = FakeResponse::json(textAnswer(QStringLiteral("（脚本已用完）")));
    m_server.setHandler([this](const FakeRequest &request) { return answer(request); });
}

QByteArray FakeModelService::textAnswer(const QString &content)
{
    QJsonObject message { { "role", "assistant" }, { "content", content } };
    QJsonObject choice { { "index", 0 }, { "message", message }, { "finish_reason", "stop" } };
    QJsonObject body { { "id", "chatcmpl-fake" }, { "object", "chat.completion" },
        { "choices", QJsonArray { choice } } };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QByteArray FakeModelService::toolCallAnswer(const QList<ToolCall> &calls, const QString &content)
{
    QJsonArray toolCalls;
    for (const ToolCall &call : calls) {
        QJsonObject function { { "name", call.name }, { "arguments", call.arguments } };
        QJsonObject entry { { "type", "function" }, { "function", function } };
        if (!call.id.isNull())
            entry.insert("id", call.id);
        toolCalls.append(entry);
    }
    QJsonObject message { { "role", "assistant" },
        { "content", content.isNull() ? QJsonValue() : QJsonValue(content) },
        { "tool_calls", toolCalls } };
    QJsonObject choice { { "index", 0 }, { "message", message },
        { "finish_reason", "tool_calls" } };
    QJsonObject body { { "choices", QJsonArray { choice } } };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

void FakeModelService::queueText(const QString &content)
{
    queue(FakeResponse::json(textAnswer(content)));
}

void FakeModelService::queueToolCalls(const QList<ToolCall> &calls, const QString &content)
{
    queue(FakeResponse::json(toolCallAnswer(calls, content)));
}

std::shared_ptr<FakeGate> FakeModelService::queueHeldText(const QString &content)
{
    FakeResponse response = FakeResponse::json(textAnswer(content));
    response.gate = std::make_shared<FakeGate>();
    queue(response);
    return response.gate;
}

void FakeModelService::queueStatus(int status, const QByteArray &body)
{
    queue(FakeResponse::json(body, status));
}

QList<FakeRequest> FakeModelService::chatRequests() const
{
    return m_server.requestsTo(QStringLiteral("/v1/chat/completions"));
}

QJsonObject FakeModelService::chatBody(int index) const
{
    return QJsonDocument::fromJson(chatRequests().value(index).body).object();
}

FakeResponse FakeModelService::answer(const FakeRequest &request)
{
    if (request.method == "GET")
        return m_gets.value(request.path, FakeResponse::json("{\"error\":\"not found\"}", 404));
    if (request.path != QLatin1String("/v1/chat/completions"))
        return FakeResponse::json("{\"error\":\"not found\"}", 404);
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString problem = toolPairingProblem(body.value("messages").toArray());
    if (!problem.isEmpty()) {
        ++m_rejected;
        const QJsonObject error { { "error",
            QJsonObject { { "message", problem }, { "type", "invalid_request_error" } } } };
        return FakeResponse::json(QJsonDocument(error).toJson(QJsonDocument::Compact), 400);
    }
    // A refused stream uses up nothing of the script: the plain request after it gets the
    // answer.
    if (body.value("stream").toBool() && m_refuseStreams) {
        const QJsonObject error { { "error",
            QJsonObject { { "message", "stream mode is not supported for this model" },
                { "type", "invalid_request_error" }, { "param", "stream" } } } };
        return FakeResponse::json(QJsonDocument(error).toJson(QJsonDocument::Compact), 400);
    }
    QQueue<Scripted> &own = m_modelScripts[body.value("model").toString()];
    const Scripted next = !own.isEmpty() ? own.dequeue()
        : m_script.isEmpty()             ? Scripted { m_default, std::nullopt }
                                         : m_script.dequeue();
    if (!body.value("stream").toBool())
        return next.response;
    // Error statuses, dropped connections and bodies that are no answer go as they are.
    const FakeResponse &plain = next.response;
    const QJsonObject answerBody = QJsonDocument::fromJson(plain.body).object();
    if (plain.status != 200 || plain.drop || plain.cutAfter >= 0 || plain.trickleMs > 0
        || !answerBody.value("choices").isArray())
        return plain;
    FakeResponse out = streamed(plain.body, next.style.value_or(m_style));
    out.gate = plain.gate;
    out.delayMs = plain.delayMs;
    return out;
}

QList<QByteArray> FakeModelService::streamEvents(const QByteArray &answer, const StreamStyle &style)
{
    const QJsonObject body = QJsonDocument::fromJson(answer).object();
    const QJsonObject choice = body.value("choices").toArray().first().toObject();
    const QJsonObject message = choice.value("message").toObject();
    const auto event = [](const QJsonObject &delta, const QJsonValue &finish = QJsonValue()) {
        const QJsonObject chunk { { "id", "chatcmpl-fake" }, { "object", "chat.completion.chunk" },
            { "model", "fake" },
            { "choices",
                QJsonArray { QJsonObject {
                    { "index", 0 }, { "delta", delta }, { "finish_reason", finish } } } } };
        return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
    };
    QList<QByteArray> events;
    events << event({ { "role", "assistant" }, { "content", "" } });
    const QString content = message.value("content").toString();
    for (qsizetype i = 0; i < content.size(); i += style.charsPerDelta)
        events << event({ { "content", content.mid(i, style.charsPerDelta) } });
    const QJsonArray calls = message.value("tool_calls").toArray();
    for (qsizetype n = 0; n < calls.size(); ++n) {
        const QJsonObject call = calls.at(n).toObject();
        const QJsonObject function = call.value("function").toObject();
        QJsonObject first { { "index", int(n) }, { "type", "function" },
            { "function",
                QJsonObject { { "name", function.value("name") }, { "arguments", "" } } } };
        if (call.contains("id"))
            first.insert("id", call.value("id"));
        events << event({ { "tool_calls", QJsonArray { first } } });
        const QString arguments = function.value("arguments").toString();
        for (qsizetype i = 0; i < arguments.size(); i += style.argumentsPerDelta) {
            const QJsonObject piece { { "index", int(n) },
                { "function",
                    QJsonObject { { "arguments", arguments.mid(i, style.argumentsPerDelta) } } } };
            events << event({ { "tool_calls", QJsonArray { piece } } });
        }
    }
    events << event(QJsonObject(), calls.isEmpty() ? "stop" : "tool_calls");
    events << "data: [DONE]\n\n";
    if (style.comments) {
        for (QByteArray &e : events)
            e = ": keep-alive\r\n\r\n" + e.replace("\n", "\r\n");
    }
    return events;
}

FakeResponse FakeModelService::streamed(const QByteArray &answer, const StreamStyle &style)
{
    QList<QByteArray> events = streamEvents(answer, style);
    FakeResponse response;
    response.contentType = "text/event-stream";
    if (style.end != StreamStyle::End::Done) {
        // The finish reason and "[DONE]" never come.
        const qsizetype kept = style.endAfterEvent >= 0
            ? std::min<qsizetype>(style.endAfterEvent, events.size())
            : events.size() - 2;
        events = events.mid(0, kept);
        if (style.end == StreamStyle::End::ErrorEvent) {
            const QJsonObject error { { "error",
                QJsonObject { { "message", style.errorMessage }, { "type", "server_error" } } } };
            events << "data: " + QJsonDocument(error).toJson(QJsonDocument::Compact) + "\n\n";
        }
        response.piecesEnd = style.end == StreamStyle::End::Cut ? FakeResponse::PiecesEnd::Cut
            : style.end == StreamStyle::End::Stall              ? FakeResponse::PiecesEnd::Stall
                                                                : FakeResponse::PiecesEnd::Close;
    }
    // Where the stream is cut into reads: at every event, or every N bytes (and where it
    // waits).
    QByteArray all;
    QList<qsizetype> cuts;
    qsizetype holdAt = -1;
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (i == style.holdBeforeEvent)
            holdAt = all.size();
        if (style.bytesPerRead == 0)
            cuts << all.size();
        all += events.at(i);
    }
    if (style.bytesPerRead > 0)
        for (qsizetype at = 0; at < all.size(); at += style.bytesPerRead)
            cuts << at;
    if (holdAt >= 0)
        cuts << holdAt;
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (qsizetype i = 0; i < cuts.size(); ++i) {
        const qsizetype from = cuts.at(i);
        const qsizetype to = i + 1 < cuts.size() ? cuts.at(i + 1) : all.size();
        FakeBodyPiece piece { all.mid(from, to - from), style.bytesPerRead > 0 ? 2 : 0, nullptr };
        if (from == holdAt)
            piece.gate = style.hold;
        response.pieces << piece;
    }
    if (response.pieces.isEmpty())
        response.pieces << FakeBodyPiece { QByteArray(), 0, nullptr };
    return response;
}

QString FakeModelService::toolPairingProblem(const QJsonArray &messages)
{
    QStringList open; // ids of the last assistant's calls not answered yet
    bool inCalls = false;
    for (const QJsonValue &value : messages) {
        const QJsonObject message = value.toObject();
        const QString role = message.value("role").toString();
        if (role == "tool") {
            const QString id = message.value("tool_call_id").toString();
            if (!inCalls || !open.contains(id))
                return "messages with role 'tool' must be a response to a preceding message "
                       "with 'tool_calls' ("
                    + id + ")";
            open.removeOne(id);
            continue;
        }
        if (!open.isEmpty())
            return "an assistant message with 'tool_calls' must be followed by tool messages "
                   "responding to each 'tool_call_id' ("
                + open.join(",") + ")";
        inCalls = false;
        if (role == "assistant" && message.contains("tool_calls")) {
            inCalls = true;
            for (const QJsonValue &call : message.value("tool_calls").toArray())
                open << call.toObject().value("id").toString();
        }
    }
    if (!open.isEmpty())
        return "tool calls without responses (" + open.join(",") + ")";
    return {};
}

FakeImageHost::FakeImageHost(QObject *parent)
    : QObject(parent)
{
    m_server.setHandler([this](const FakeRequest &request) {
        return m_files.value(request.path, FakeResponse::json("{}", 404));
    });
}

void FakeImageHost::add(const QString &path, const QByteArray &bytes, const QByteArray &type)
{
    m_files.insert(path, FakeResponse::bytes(bytes, type));
}

QString FakeImageHost::relativeUrl(const QString &path) const
{
    return QStringLiteral("//127.0.0.1:%1").arg(m_server.port()) + path;
}

QByteArray FakeImageHost::catalogueCache(const FakeImageHost &host)
{
    QJsonArray students;
    const QList<std::tuple<int, QString, QString, QString, QString>> rows {
        { 301, "星野", "Hoshino", "小遥", "Koharu" },
        { 302, "白石", "Shiraishi", "千夏", "Chinatsu" },
        { 303, "月岛", "Tsukishima", "铃", "Rin" },
    };
    for (const auto &[id, family, familyEn, given, givenEn] : rows) {
        const QString avatar = QString("//127.0.0.1:9/avatars/%1.png").arg(id);
        students.append(QJsonObject {
            { "id", id },
            { "kivoId", id },
            { "skinList",
                QJsonArray {
                    QJsonObject { { "kivoId", id }, { "avatar", avatar }, { "skin", "" } } } },
            { "familyName",
                QJsonObject { { "nm", family }, { "cn", family }, { "en", familyEn } } },
            { "givenName", QJsonObject { { "nm", given }, { "cn", given }, { "en", givenEn } } },
            { "avatar", avatar },
            { "introduction", "" },
            { "mosign", QJsonArray() },
            { "birthday", QJsonObject { { "month", "1" }, { "day", "1" } } },
            { "release", 0 },
            { "school", 0 },
            { "weaponType", "SR" },
            { "characterData", QJsonObject { { "bullet", 0 }, { "defence", 0 } } },
            { "gallery",
                QJsonArray { QJsonObject { { "title", "初始立绘差分" },
                    { "images",
                        QJsonArray { host.url(QString("/g/%1_spr_00.png").arg(id)),
                            host.url(QString("/g/%1_spr_03.png").arg(id)) } } } } },
        });
    }
    return QJsonDocument(students).toJson(QJsonDocument::Compact);
}
