#pragma once

#include "ai/chatcompletionsclient.h"
#include "ai/modelcontext.h"
#include "storage/safewriter.h"

#include <QCborMap>
#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

class DiffImageTools;
class TurnGate;

/// Where a turn shows what it produces: the open conversation.
class AiTurnOutput
{
public:
    virtual ~AiTurnOutput() = default;
    /// Appends one turn of `senderId` with one content string.
    virtual void appendTurn(qint64 senderId, const QString &content, int messageType) = 0;
    /// `appendTurn` of a turn the model's context knows by `key` (see `ModelContext`).
    virtual void appendTurn(qint64 senderId, const QString &content, int messageType, quint64 key)
    {
        Q_UNUSED(key);
        appendTurn(senderId, content, messageType);
    }
    /// Writes the conversation file when something is unsaved; says whether it is on disk.
    virtual QCoro::Task<Result<>> saveConversation() = 0;
};

/// One AI conversation's side of the model: what the model remembers (`ModelContext`), the
/// busy flag and the tool-call counter, and `runAiTurn`, which asks the model round after
/// round, runs the tools it calls and shows the outcome in the conversation.
///
/// The model context lives in memory only; it starts with the system message alone. One
/// turn runs at a time. A teacher message added to the context while a turn runs is part of
/// the turn's next round, because every round reads the context afresh; a message asked
/// with `askText` waits instead and is answered by the next turn, right after the running
/// one.
///
/// A turn can be stopped at once (`stop`): its request is aborted, streamed or not, and so
/// is a tool call that is fetching a picture.
class AiTurn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(int toolCallCount READ toolCallCount NOTIFY toolCallCountChanged)
public:
    static constexpr int MaxRounds = 900;
    /// The context keeps the system message and at most this many newest messages.
    static constexpr int ContextBound = ModelContext::Bound;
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
    const QJsonArray &modelContext() const { return m_context.messages(); }
    /// The context with the chat turn each of its elements stands for.
    ModelContext &context() { return m_context; }
    const ModelContext &context() const { return m_context; }
    /// The context becomes the single system message.
    void resetContext(const QString &systemPrompt);
    /// Keeps only the system message.
    void clearContext();
    /// Into the context now (`key`: the chat turn it stands for).
    void appendUserText(const QString &text, quint64 key = 0);
    /// The two-part picture message: "（老师发来一张图片）" and the picture's data URL.
    void appendUserPicture(const QString &dataUrl, quint64 key = 0);
    /// The picture message of `appendUserPicture`.
    static QJsonObject pictureMessage(const QString &dataUrl);

    /// A teacher's text for the model: into the context when no turn runs or is held, else
    /// it waits and the next turn answers it, right after the running one. `runAiTurn`
    /// starts that turn.
    void askText(const QString &text, quint64 key);
    /// Messages waiting for their turn.
    int waitingCount() const { return int(m_waiting.size()); }
    /// The waiting messages go into the context (a turn about to run answers them).
    void takeWaiting();
    /// Forgets the waiting messages of these chat turns (they were deleted).
    void dropWaiting(const QSet<quint64> &keys);

    /// Stops the running turn at once: its request is aborted (also a streamed one), and a
    /// tool call fetching a picture is aborted too, with anything it fetched removed. The
    /// chat shows what the turn has so far (the text streamed in this round as the answer,
    /// the tool log with the line "已手动停止", pictures already sent), the teacher's
    /// message stays in the context, and the conversation is saved. The busy flag clears
    /// at once; messages waiting are answered next. Nothing while no turn runs.
    void stop();
    /// Stops the running turn, drops the waiting messages and completes once the turn has
    /// saved (at once when none runs).
    QCoro::Task<> stopAndWait();
    /// Completes once no turn runs (at once when none does).
    QCoro::Task<> whenIdle();
    /// `stop` was asked for the running turn.
    bool stopping() const { return m_running && m_stopRequested; }

    /// The text of the answer streamed so far in the running round ("" when none).
    const QString &streamText() const { return m_streamText; }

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
    /// The header line of the tool log of a turn the user stopped.
    static const QString &manualStopLine();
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
    /// A piece of the answer streamed in the running round arrived.
    void streamed(const QString &piece);
    /// The streamed text of the round is gone (its answer is in the chat now, or the
    /// round was a tool round).
    void streamCleared();
    /// Something the user is told once (a provider that does not stream).
    void notice(const QString &text);

private:
    struct Run;
    struct Waiting {
        QJsonObject message;
        quint64 key = 0;
    };
    /// The turns: the running one, then one for the messages that waited meanwhile. The
    /// busy flag is set already.
    QCoro::Task<> runTurns();
    /// The turn itself.
    QCoro::Task<> runTurn();
    QCoro::Task<> runRounds(Run &run);
    /// What a round's reply means for the turn: the calls to run next, or nothing when the
    /// turn ends with it (an answer, a failure, a stream that broke off).
    std::optional<QJsonArray> readRound(Run &run, int round, const Result<ChatAnswer> &reply);
    /// Runs a round's calls in order, until the repeat rule stops the turn or the user does.
    QCoro::Task<> runCalls(Run &run, QJsonArray calls);
    /// How a turn the user stopped ends in the chat.
    void showStopped(const Run &run);
    /// How a turn that ran its course ends: the answer (remembered with its tool traffic)
    /// and its pictures, or the tool log.
    QCoro::Task<> showOutcome(const Run &run);
    void rememberAnswer(const Run &run);
    /// The student's default expression after an answer that sent no picture.
    QCoro::Task<> showDefaultPicture();
    /// The log line of a call that ran, and the count.
    void logCall(
        Run &run, const QString &name, const QString &argumentText, const QCborMap &result);
    void setBusy(bool busy);
    QCoro::Task<QCborMap> runTool(const QString &name, const QCborMap &arguments);
    void setToolCalls(int count);
    /// Shows a turn in the chat; its key, for the context element that stands for it.
    quint64 show(const QString &content, int messageType);
    void clearStreamText();
    /// A picture a stopped tool call fetched is not kept.
    static void discardFetched(const QString &name, const QCborMap &result);

    ChatCompletionsClient &m_client;
    DiffImageTools &m_diffTools;
    AiTurnOutput *m_output = nullptr;
    AiConnection m_connection;
    QString m_workspaceFolder;
    ModelContext m_context;
    QList<Waiting> m_waiting;
    bool m_busy = false;
    bool m_running = false;
    bool m_held = false;
    bool m_askedWhileHeld = false;
    bool m_stopRequested = false;
    std::shared_ptr<Http::Cancel> m_cancel;
    std::shared_ptr<TurnGate> m_idle; ///< woken when the turns end
    QString m_streamText;
    int m_toolCalls = 0;
    QString m_lastToolLog;
};
