#pragma once

#include "ai/chatcompletionsclient.h"
#include "storage/safewriter.h"

#include <QCborMap>
#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

class DiffImageTools;

/// Where a turn shows what it produces: the open conversation.
class AiTurnOutput
{
public:
    virtual ~AiTurnOutput() = default;
    /// Appends one turn of `senderId` with one content string.
    virtual void appendTurn(qint64 senderId, const QString &content, int messageType) = 0;
    /// Writes the conversation file when something is unsaved; says whether it is on disk.
    virtual QCoro::Task<Result<>> saveConversation() = 0;
};

/// One AI conversation's side of the model: what the model remembers (`ModelContext`), the
/// busy flag and the tool-call counter, and `runAiTurn`, which asks the model round after
/// round, runs the tools it calls and shows the outcome in the conversation.
///
/// The model context lives in memory only; it starts with the system message alone. One
/// turn runs at a time; a teacher message added while a turn runs is part of the turn's
/// next round, because every round reads the context afresh.
class AiTurn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(int toolCallCount READ toolCallCount NOTIFY toolCallCountChanged)
public:
    static constexpr int MaxRounds = 900;
    /// The context keeps the system message and at most this many newest messages.
    static constexpr int ContextBound = 60;
    /// The tool log shows this many first and last lines when it is longer than twice that.
    static constexpr int LogHalf = 120;

    AiTurn(ChatCompletionsClient &client, DiffImageTools &diffTools, QObject *parent = nullptr);

    /// Where and how the conversation talks to the model.
    void setConnection(const AiConnection &connection) { m_connection = connection; }
    const AiConnection &connection() const { return m_connection; }
    /// The conversation's workspace folder.
    void setWorkspaceFolder(const QString &folder) { m_workspaceFolder = folder; }
    const QString &workspaceFolder() const { return m_workspaceFolder; }
    void setOutput(AiTurnOutput *output) { m_output = output; }

    /// `ModelContext`: the messages the model sees, the system message first.
    const QJsonArray &modelContext() const { return m_context; }
    /// The context becomes the single system message.
    void resetContext(const QString &systemPrompt);
    /// Keeps only the system message.
    void clearContext();
    void appendUserText(const QString &text);
    /// The two-part picture message: "（老师发来一张图片）" and the picture's data URL.
    void appendUserPicture(const QString &dataUrl);

    bool busy() const { return m_busy; }
    /// A turn runs (from its first request to its saved output). The busy flag is set then,
    /// and also while work that leads to a turn holds it.
    bool running() const { return m_running; }
    int toolCallCount() const { return m_toolCalls; }

    /// Work that leads to a turn (a picture being prepared and written) holds the busy flag,
    /// so no turn starts meanwhile; false when it is set already. `runAiTurn` called during
    /// the hold starts nothing and is remembered. The hold ends with `runHeldTurn` or
    /// `releaseHold`.
    bool hold();
    /// Ends a hold without a turn and clears the busy flag; true when a turn was asked for
    /// meanwhile (a teacher message sent while the picture was written), for the caller to
    /// start.
    bool releaseHold();
    /// Runs a turn in place of the hold, so the busy flag is never clear in between; the
    /// turn answers what was asked during the hold as well. Without a hold, `runAiTurn`.
    QCoro::Task<> runHeldTurn();
    /// The tool log of the last finished turn. The chat shows it when the turn ends
    /// without an answer or was stopped; a normal answer is shown alone.
    const QString &lastToolLog() const { return m_lastToolLog; }

    /// Runs one turn (see the class comment); returns at once when the busy flag is set or
    /// a turn runs.
    QCoro::Task<> runAiTurn();

    // The pieces of a round, public for the benchmark and the tests.

    /// A round's request: the context followed by the turn's messages.
    static QJsonArray requestList(const QJsonArray &context, const QJsonArray &turnMessages);

    /// What a 200 answer holds. `problem` is the chat text of an unusable answer;
    /// `contentError` is set when `message.content` is present but no text.
    struct Choice {
        QString problem;
        bool contentError = false;
        QString content;
        QJsonValue toolCalls;
    };
    static Choice readChoice(const QJsonValue &body);

    /// The tool log: header, optional stop and limit lines, then the lines (the first and
    /// last 120 with an omission line between when there are more than 240).
    static QString toolLogText(
        int toolCalls, const QString &stopLine, bool limitReached, const QStringList &lines);
    /// Keeps the system message and at most the 60 newest messages, cutting only before a
    /// teacher message, so no tool message, tool call or answer is left without its partner.
    /// A last turn longer than 60 messages is kept whole.
    static void trimContext(QJsonArray &context);
    /// Data URLs in a tool result become "[图片数据]".
    static QString scrubDataUrls(const QString &text);
    /// "请求失败：" and the error with white space runs as one blank, cut to 60 characters.
    static QString failureText(const QString &error);
    /// A tool name as the model may write it, made canonical ("Send-Diff Image" →
    /// "send_diff_image").
    static QString normalisedToolName(const QString &name);
    /// The arguments of a call: the text decoded in document order; anything that is not an
    /// object gives an empty one.
    static QCborMap decodedArguments(const QJsonValue &arguments);

Q_SIGNALS:
    void busyChanged();
    void toolCallCountChanged();
    /// A turn has ended: its output is saved and the busy flag clear.
    void ended();
    /// A turn or a picture failure ended: the message list goes to the newest message.
    void scrollToNewestRequested();

private:
    struct Run;
    /// The turn itself; the busy flag is set already.
    QCoro::Task<> runTurn();
    QCoro::Task<> runRounds(Run &run);
    void setBusy(bool busy);
    QCoro::Task<QCborMap> runTool(const QString &name, const QCborMap &arguments);
    void setToolCalls(int count);
    void show(const QString &content, int messageType);

    ChatCompletionsClient &m_client;
    DiffImageTools &m_diffTools;
    AiTurnOutput *m_output = nullptr;
    AiConnection m_connection;
    QString m_workspaceFolder;
    QJsonArray m_context;
    bool m_busy = false;
    bool m_running = false;
    bool m_held = false;
    bool m_askedWhileHeld = false;
    int m_toolCalls = 0;
    QString m_lastToolLog;
};
