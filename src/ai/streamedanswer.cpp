/*
 * Reads a chat-completions answer from bytes that arrive in portions of any size and rebuilds one
 * complete answer from them. `feed` cuts the bytes into lines, `takeLine` gathers the fields of
 * one event, and a blank line makes `dispatch` hand the joined data to `takeData`, which checks
 * for the end mark and for errors before `takeChunk` adds text, tool calls and the finish reason.
 * `finish` belongs after the last `feed`, because it flushes an unterminated line and event;
 * `body` then builds the result from what was gathered. Once the end mark or an error is read,
 * further bytes are ignored.
 */
#include "ai/streamedanswer.h"

#include "students/estudent.h"

#include <QJsonDocument>

#include <algorithm>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// The text of an error member or event: its `message` when it has one, else the value.
QString errorText(const QJsonValue &error)
{
    // A `message` that is missing, empty or not a string falls through to the text of the whole
    // value.
    if (error.isObject()) {
        const QJsonValue message = error.toObject().value(QStringLiteral("message"));
        if (message.isString() && !message.toString().isEmpty())
            return message.toString();
    }
    const QString text = jsonText(error);
    return text.isEmpty() ? QStringLiteral("未知错误") : text;
}

} // namespace

StreamedAnswer::StreamedAnswer(TextArrived textArrived)
    : m_textArrived(std::move(textArrived))
{
}

void StreamedAnswer::feed(const QByteArray &bytes)
{
    // A plain body is only collected here and parsed in `body`, since JSON cannot be read until it
    // is whole.
    if (m_plain) {
        m_plainBody += bytes;
        return;
    }
    if (m_done || m_error)
        return;
    if (!m_started) {
        // The first byte that is not white space settles the format once. A portion of white space
        // alone leaves the question open for the next one.
        const auto first = std::find_if_not(bytes.cbegin(), bytes.cend(), isBlank);
        if (first != bytes.cend()) {
            m_started = true;
            if (*first == '{' || *first == '[') {
                m_plain = true;
                m_plainBody = bytes;
                return;
            }
        }
    }
    // `start` is where the current line begins within this portion; its earlier part waits in
    // `m_pending`. With "da" and then "ta: x\n", the first call keeps "da" and the second
    // completes the line "data: x".
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c != '\n' && c != '\r')
            continue;
        // The LF of a CRLF whose CR ended the previous line.
        if (c == '\n' && m_afterCr && i == start) {
            m_afterCr = false;
            start = i + 1;
            continue;
        }
        m_pending.append(bytes.constData() + start, i - start);
        const QByteArray line = std::exchange(m_pending, {});
        m_afterCr = c == '\r';
        start = i + 1;
        takeLine(line);
        // Whatever follows the end mark or an error in the same portion is dropped.
        if (m_done || m_error)
            return;
    }
    if (start < bytes.size()) {
        m_pending.append(bytes.constData() + start, bytes.size() - start);
        // Without this reset, the portions "\r", "ab" and "\n" would go wrong: the last LF sits at
        // the start of its portion and would be taken for the second half of a CRLF, so the line
        // "ab" would not end.
        m_afterCr = false;
    }
}

void StreamedAnswer::finish()
{
    if (m_plain || m_done || m_error)
        return;
    // The remaining line is not empty, so it can only add a field; the event itself is closed by
    // the `dispatch` below. A second call to `finish` finds nothing left and changes nothing.
    if (!m_pending.isEmpty())
        takeLine(std::exchange(m_pending, {}));
    dispatch();
}

void StreamedAnswer::takeLine(const QByteArray &line)
{
    if (line.isEmpty()) {
        dispatch();
        return;
    }
    if (line.startsWith(':'))
        return;
    // Only the first colon separates, so the colons inside the JSON stay in the value. A line
    // without a colon is a field name with an empty value.
    const qsizetype colon = line.indexOf(':');
    const QByteArray field = colon < 0 ? line : line.left(colon);
    QByteArray value = colon < 0 ? QByteArray() : line.mid(colon + 1);
    // Just one space belongs to the separator; "data:  x" keeps its second space.
    if (value.startsWith(' '))
        value.remove(0, 1);
    if (field == "data") {
        m_data += QString::fromUtf8(value);
        m_data += QLatin1Char('\n');
        m_hasData = true;
    } else if (field == "event") {
        m_eventName = QString::fromUtf8(value);
    }
}

void StreamedAnswer::dispatch()
{
    // The name is cleared even when the event has no data, so it cannot carry over to the next
    // event.
    const QString name = std::exchange(m_eventName, {});
    if (!m_hasData)
        return;
    QString data = std::exchange(m_data, {});
    m_hasData = false;
    // Removes the LF that `takeLine` put after the last data line: "a" and "b" were stored as
    // "a\nb\n" and become "a\nb".
    data.chop(1);
    // The error may be wrapped, as in {"error":{"message":"x"}}, or be the object itself, as in
    // {"message":"x"}; both give "x". Data that is not a JSON object is shown as it came, unless
    // it is blank.
    if (name == u"error") {
        const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8());
        const QJsonObject object = document.object();
        m_error = object.contains(QStringLiteral("error"))
            ? errorText(object.value(QStringLiteral("error")))
            : document.isObject() ? errorText(object)
                                  : (data.trimmed().isEmpty() ? QStringLiteral("未知错误") : data);
        return;
    }
    takeData(data);
}

void StreamedAnswer::takeData(const QString &data)
{
    // Tested before parsing because the end mark is not valid JSON.
    if (data.trimmed() == u"[DONE]") {
        m_done = true;
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8());
    // Data that is not a JSON object is passed over and reading goes on with the next event.
    if (!document.isObject())
        return;
    const QJsonObject chunk = document.object();
    const QJsonValue error = chunk.value(QStringLiteral("error"));
    // An `error` member that is null does not count as an error, and the chunk is read normally.
    if (!error.isUndefined() && !error.isNull()) {
        m_error = errorText(error);
        return;
    }
    takeChunk(chunk);
}

void StreamedAnswer::takeChunk(const QJsonObject &chunk)
{
    const QJsonArray choices = chunk.value(QStringLiteral("choices")).toArray();
    for (const QJsonValue &value : choices) {
        const QJsonObject choice = value.toObject();
        // Only the first choice is read, as without streaming.
        if (choice.value(QStringLiteral("index")).toInt(0) != 0)
            continue;
        // A chunk that carries a whole `message` in place of a `delta` is read the same way.
        QJsonValue delta = choice.value(QStringLiteral("delta"));
        if (!delta.isObject())
            delta = choice.value(QStringLiteral("message"));
        const QJsonObject pieces = delta.toObject();
        const QJsonValue text = pieces.value(QStringLiteral("content"));
        if (text.isString() && !text.toString().isEmpty()) {
            const QString piece = text.toString();
            // The text is stored before the callback runs, so `content` already includes the piece
            // when the callback sees it.
            m_content += piece;
            if (m_textArrived)
                m_textArrived(piece);
        }
        const QJsonValue calls = pieces.value(QStringLiteral("tool_calls"));
        if (calls.isArray())
            takeToolCalls(calls.toArray());
        const QJsonValue reason = choice.value(QStringLiteral("finish_reason"));
        // Null or empty reasons leave the stored one alone; the last real one wins.
        if (reason.isString() && !reason.toString().isEmpty())
            m_finishReason = reason.toString();
    }
}

void StreamedAnswer::takeToolCalls(const QJsonArray &calls)
{
    for (const QJsonValue &value : calls) {
        if (!value.isObject())
            continue;
        const QJsonObject call = value.toObject();
        const QString id = call.value(QStringLiteral("id")).toString();
        // Pieces name their call by `index`; without one, a new id starts a call and
        // anything else continues the last one.
        int index = 0;
        // Without indexes, pieces with the ids "a", none and "b" go to the calls 0, 0 and 1.
        if (call.value(QStringLiteral("index")).isDouble())
            index = call.value(QStringLiteral("index")).toInt();
        else if (!m_calls.isEmpty())
            index = id.isEmpty() || id == m_calls.last().id ? m_calls.last().index
                                                            : m_calls.last().index + 1;
        auto found = std::find_if(m_calls.begin(), m_calls.end(),
            [index](const ToolCallPieces &pieces) { return pieces.index == index; });
        if (found == m_calls.end()) {
            m_calls.append(ToolCallPieces { index, {}, {}, {}, {} });
            // Appending may move the list's storage, so the iterator is taken anew.
            found = m_calls.end() - 1;
        }
        if (!id.isEmpty())
            found->id = id;
        const QString type = call.value(QStringLiteral("type")).toString();
        if (!type.isEmpty())
            found->type = type;
        const QJsonObject function = call.value(QStringLiteral("function")).toObject();
        const QString name = function.value(QStringLiteral("name")).toString();
        // The name usually comes whole in the first piece; a service that repeats it in
        // later pieces does not double it.
        if (!name.isEmpty() && name != found->name)
            found->name = found->name.isEmpty() ? name : found->name + name;
        const QJsonValue arguments = function.value(QStringLiteral("arguments"));
        // Arguments are joined as raw text, because a single piece such as {"a" is not valid JSON
        // by itself.
        if (arguments.isString())
            found->arguments += arguments.toString();
    }
}

bool StreamedAnswer::hasAnything() const
{
    // An end mark with no text before it counts too, while an error alone does not.
    return m_plain || !m_content.isEmpty() || !m_calls.isEmpty() || hasFinishReason() || m_done;
}

QJsonValue StreamedAnswer::body() const
{
    if (m_plain) {
        const QJsonDocument document = QJsonDocument::fromJson(m_plainBody);
        if (document.isObject())
            return document.object();
        if (document.isArray())
            return document.array();
        // A body that began like JSON but does not parse is handed back as plain text.
        return QString::fromUtf8(m_plainBody);
    }
    QJsonObject message;
    message.insert(QStringLiteral("role"), QStringLiteral("assistant"));
    message.insert(QStringLiteral("content"), m_content);
    if (!m_calls.isEmpty()) {
        // Calls are kept in order of arrival; a sorted copy puts them in index order and leaves
        // the members untouched.
        QList<ToolCallPieces> ordered = m_calls;
        std::stable_sort(ordered.begin(), ordered.end(),
            [](const ToolCallPieces &a, const ToolCallPieces &b) { return a.index < b.index; });
        QJsonArray calls;
        for (const ToolCallPieces &pieces : std::as_const(ordered)) {
            QJsonObject function;
            function.insert(QStringLiteral("name"), pieces.name);
            function.insert(QStringLiteral("arguments"), pieces.arguments);
            QJsonObject call;
            call.insert(QStringLiteral("id"), pieces.id);
            call.insert(QStringLiteral("type"),
                pieces.type.isEmpty() ? QStringLiteral("function") : pieces.type);
            call.insert(QStringLiteral("function"), function);
            calls.append(call);
        }
        message.insert(QStringLiteral("tool_calls"), calls);
    }
    QJsonObject choice;
    choice.insert(QStringLiteral("index"), 0);
    choice.insert(QStringLiteral("message"), message);
    // The reason is null when the answer stopped before giving one.
    choice.insert(QStringLiteral("finish_reason"),
        m_finishReason.isEmpty() ? QJsonValue() : QJsonValue(m_finishReason));
    QJsonObject body;
    body.insert(QStringLiteral("object"), QStringLiteral("chat.completion"));
    body.insert(QStringLiteral("choices"), QJsonArray { choice });
    return body;
}
