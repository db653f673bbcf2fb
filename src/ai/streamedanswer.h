#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

/// A chat-completions answer read as server-sent events while it arrives: the text deltas
/// joined, the tool calls assembled from their pieces, and in the end the body a request
/// without streaming would have brought, so the turn reads both alike.
///
/// Bytes may be split anywhere, a character's UTF-8 bytes included: only whole lines are
/// decoded. Lines end with LF, CRLF or CR; comment lines (":" first) and fields other than
/// "data" and "event" are skipped; several data lines of one event are joined with LF.
/// "[DONE]" ends the answer; an event holding an `error` object (or an event named "error")
/// ends it with that error. A service that answers with a plain JSON body despite the
/// request for a stream is read as that body.
class StreamedAnswer
{
public:
    /// Called with every piece of text as it is read.
    using TextArrived = std::function<void(const QString &piece)>;
    explicit StreamedAnswer(TextArrived textArrived = {});

    /// Reads the next bytes of the body.
    void feed(const QByteArray &bytes);
    /// The body has ended: a last event without its closing blank line still counts.
    void finish();

    /// "[DONE]" was read.
    bool isDone() const { return m_done; }
    /// A choice said why it finished (`finish_reason`).
    bool hasFinishReason() const { return !m_finishReason.isEmpty(); }
    /// The answer is complete: "[DONE]" or a finish reason was read, or the body was plain.
    bool isComplete() const { return m_done || hasFinishReason() || m_plain; }
    /// The text of an error event, when one ended the answer.
    const std::optional<QString> &error() const { return m_error; }
    /// The text read so far.
    const QString &content() const { return m_content; }
    /// Whether anything of an answer was read (text, a tool call, a finish reason).
    bool hasAnything() const;
    /// The body of the answer as a request without streaming brings it: `choices` with one
    /// choice holding the assistant `message` (its `content`, and `tool_calls` when the
    /// model called tools) and the `finish_reason`. For a plain body, that body.
    QJsonValue body() const;

private:
    struct ToolCallPieces {
        int index = 0;
        QString id;
        QString type;
        QString name;
        QString arguments;
    };

    void takeLine(const QByteArray &line);
    void dispatch();
    void takeData(const QString &data);
    void takeChunk(const QJsonObject &chunk);
    void takeToolCalls(const QJsonArray &calls);

    TextArrived m_textArrived;
    QByteArray m_pending; ///< bytes after the last line end
    bool m_afterCr = false; ///< the last byte read was a CR (an LF next belongs to it)
    bool m_started = false; ///< a byte other than white space has been read
    bool m_plain = false; ///< the body is a plain JSON answer
    QByteArray m_plainBody;
    QString m_eventName;
    QString m_data;
    bool m_hasData = false;
    bool m_done = false;
    std::optional<QString> m_error;
    QString m_content;
    QString m_finishReason;
    QList<ToolCallPieces> m_calls;
};
