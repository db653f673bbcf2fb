#include "fakemodelservice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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
    QQueue<FakeResponse> &own = m_modelScripts[body.value("model").toString()];
    if (!own.isEmpty())
        return own.dequeue();
    return m_script.isEmpty() ? m_default : m_script.dequeue();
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
