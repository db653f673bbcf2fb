// What the user does to a conversation around its turns: stopping one, clearing the chat,
// closing the window while a turn runs, a restore that replaces the files, and the bubble
// menu (copy, delete, regenerate, edit and send again).
#include "ai/aichatcontroller.h"

#include "base/async.h"
#include "base/interaction.h"
#include "chat/bubblerules.h"
#include "chat/chatmessage.h"
#include "storage/datapaths.h"

#include <QFuture>

#include <QCoroFuture>

namespace {

// Sender id that marks the user's own turns; each test here of who wrote a turn compares against
// it.
constexpr qint64 Teacher = 1;
const QString ToolLogStart = QStringLiteral("【工具调用记录】");

// A rich turn from anyone but the teacher counts as an answer, unless its first part starts with
// the tool log marker. The emptiness test has to stand before first(), which needs a non-empty
// list.
bool isAnswer(const AiChatTurn &turn)
{
    return turn.senderId != Teacher && turn.messageType == ChatMessage::RichType
        && !turn.contents.isEmpty() && !turn.contents.first().startsWith(ToolLogStart);
}

} // namespace

// Clears what the model remembers and what the chat shows together, so that it does not go on
// answering from messages no longer on screen. It stops no turn itself; clearAfterAsking() does
// that before calling it.
void AiChatController::clearConversation()
{
    m_session->turn().clearContext();
    m_conversation.clearMessages();
    m_services.ui.toast(QStringLiteral("对话已清除"));
}

QCoro::Task<> AiChatController::clearAfterAsking()
{
    // The guarded pointer turns null if the session is destroyed while the dialog is open, and
    // comparing it with m_session detects a switch to another chat.
    const QPointer<AiSession> session = m_session;
    const bool yes = co_await m_services.ui.confirm(
        QStringLiteral("清除对话"), QStringLiteral("确定清除本对话？"));
    // Another chat opened meanwhile is not cleared.
    if (!yes || !session || session != m_session)
        co_return;
    // A turn still running would go on adding output to the chat just emptied, so it is stopped
    // first. That wait lets other code run too, which is why the session is checked a second time.
    if (session->turn().running()) {
        QCoro::Task<> stopping = session->turn().stopAndWait();
        co_await std::move(stopping);
        if (!session || session != m_session)
            co_return;
    }
    clearConversation();
}

void AiChatController::askToClear()
{
    Async::start(clearAfterAsking(), QStringLiteral("清除对话"));
}

QCoro::Task<bool> AiChatController::confirmClose()
{
    // Looks at the sessions of all chats, not just the open one, since a turn keeps running after
    // its chat is closed.
    bool running = false;
    for (const auto &entry : m_sessions)
        running = running || entry.second->turn().running();
    if (!running)
        co_return true;
    const bool stop = co_await m_services.ui.confirm(QStringLiteral("AI 正在回复"),
        QStringLiteral("AI 还在回复中。点「确认」停止回复并关闭窗口，点「取消」继续等待回复。"));
    if (!stop)
        co_return false;
    // Completes with true only after the stops were waited for, so the caller does not close the
    // window over a turn that is still ending.
    QCoro::Task<> stopping = stopAllTurns();
    co_await std::move(stopping);
    co_return true;
}

QCoro::Task<> AiChatController::stopAllTurns()
{
    // The sessions are collected first because m_sessions may change during the waits below, which
    // would invalidate an iterator into it. Sessions with only waiting messages are included, so
    // that these do not start a new turn.
    QList<QPointer<AiSession>> running;
    for (const auto &entry : m_sessions)
        if (entry.second->turn().running() || entry.second->turn().waitingCount() > 0)
            running.append(entry.second.get());
    // The controller itself may be destroyed during a wait, so this is tested before each further
    // stop.
    const QPointer<AiChatController> self(this);
    for (const QPointer<AiSession> &session : std::as_const(running)) {
        if (!self)
            co_return;
        if (!session)
            continue;
        QCoro::Task<> stopping = session->turn().stopAndWait();
        co_await std::move(stopping);
    }
}

void AiChatController::abandonTurns()
{
    // The iterator moves on in one of two ways: by ++ past a session that stays, or through the
    // result of erase() for one that goes.
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        AiSession *session = it->second.get();
        if (!isInUse(*session)) {
            ++it;
            continue;
        }
        // Nothing it still does reaches a chat or a file; it goes once its turn has ended.
        session->discard();
        // Ownership leaves the map before the entry is erased; otherwise erase() would destroy the
        // session while its turn may still be running.
        std::unique_ptr<AiSession> kept = std::move(it->second);
        it = m_sessions.erase(it);
        // Asked after discard() has begun the stop: a turn still running delays the deletion until
        // it reports its end, otherwise the deletion is queued at once.
        if (session->turn().running())
            connect(&session->turn(), &AiTurn::ended, session, &QObject::deleteLater);
        else
            session->deleteLater();
        // From here deleteLater() owns the session, so the unique_ptr must let go or it would be
        // deleted twice. The pointer stays usable below because the deletion is deferred.
        kept.release();
        // The open chat must not keep pointing at a discarded session. Its old entry has left the
        // map by now, so sessionFor() cannot hand the same one back.
        if (session == m_session) {
            m_session = sessionFor(session->chatId());
            m_streamingText.clear();
            Q_EMIT busyChanged();
        }
    }
}

// Decides which entries a bubble offers. regenerate() and editAndResend() ask it again before
// acting, so a rule changed here changes both the menu and what the actions accept.
QVariantMap AiChatController::bubbleMenu(int row) const
{
    const AiChatTurn turn = m_conversation.turnAt(row);
    const AiTurn &aiTurn = m_session->turn();
    const bool idle = !aiTurn.busy() && !aiTurn.running();
    bool regenerate = false;
    if (idle && isAnswer(turn) && questionRow(row) >= 0) {
        // The newest answer, and no teacher's message after it: its turn is the last one.
        regenerate = true;
        // With a question in row 0, an answer in row 1 and a tool log in row 2, row 1 can be
        // regenerated. Another answer or a teacher's message in row 2 would end the loop with
        // false.
        for (int after = row + 1; after < m_conversation.turnCount() && regenerate; ++after) {
            const AiChatTurn later = m_conversation.turnAt(after);
            regenerate = later.senderId != Teacher && !isAnswer(later);
        }
    }
    const bool edit = idle && turn.senderId == Teacher && turn.contents.size() == 1
        && !ChatMessage::isImageContent(turn.contents.first());
    return {
        { QStringLiteral("copy"), !turn.contents.isEmpty() },
        { QStringLiteral("remove"), turn.key != 0 },
        { QStringLiteral("regenerate"), regenerate },
        { QStringLiteral("edit"), edit },
    };
}

void AiChatController::copyContent(int row, int index)
{
    // value() gives an empty string for an index outside the list, so a stale index copies
    // nothing.
    const QString content = m_conversation.turnAt(row).contents.value(index);
    if (content.isEmpty())
        return;
    if (ChatMessage::isImageContent(content)) {
        const QUrl source
            = BubbleRules::pictureSource(content, m_services.paths.chatPictureFolder());
        // A local picture goes to the clipboard as an image, a picture of the web as its
        // address.
        if (source.isLocalFile()) {
            if (!m_services.ui.copyImage(source.toLocalFile())) {
                m_services.ui.toast(QStringLiteral("图片无法读取，未复制"));
                return;
            }
        } else {
            // When no address can be made of the content, the picture's target as written in the
            // message is copied instead.
            m_services.ui.copyText(
                source.isEmpty() ? ChatMessage::imageTarget(content) : source.toString());
        }
    } else {
        m_services.ui.copyText(content);
    }
    m_services.ui.toast(QStringLiteral("已复制"));
}

// Walks back from the row before the given one to the nearest teacher's message. It gives -1 when
// there is none, as for row 0, where the loop does not run.
int AiChatController::questionRow(int row) const
{
    for (int r = row - 1; r >= 0; --r)
        if (m_conversation.turnAt(r).senderId == Teacher)
            return r;
    return -1;
}

// Removes the turns from `first` to the end, keeping the shown chat, the model's context and the
// waiting messages in step. With 5 turns and `first` 3, it takes the keys of rows 3 and 4 and
// removes 2 turns.
void AiChatController::removeFrom(AiSession &session, int first)
{
    const int count = m_conversation.turnCount();
    if (first >= count)
        return;
    // The keys are read before the removal, as the rows cannot be asked for them afterwards.
    QSet<quint64> keys;
    for (int row = first; row < count; ++row)
        keys.insert(m_conversation.turnAt(row).key);
    m_conversation.removeTurns(first, count - first);
    session.turn().context().forget(keys);
    session.turn().dropWaiting(keys);
}

QCoro::Task<> AiChatController::deleteTurn(int row)
{
    const QPointer<AiSession> session = m_session;
    // The key is taken before the question is asked, because the row number may mean another turn
    // by the time the user answers. Key 0 names no turn, so such a turn cannot be found again.
    const quint64 key = m_conversation.turnAt(row).key;
    if (key == 0)
        co_return;
    const bool yes = co_await m_services.ui.confirm(
        QStringLiteral("删除消息"), QStringLiteral("确定删除这条消息？"));
    if (!yes || !session || session != m_session || !session->isOpen())
        co_return;
    // Rows before it may have come and gone meanwhile; the key still names it.
    const int now = m_conversation.rowOf(key);
    if (now < 0)
        co_return;
    m_conversation.removeTurns(now, 1);
    session->turn().context().forget({ key });
    session->turn().dropWaiting({ key });
    m_services.ui.toast(QStringLiteral("已删除"));
    QCoro::Task<Result<>> saving = session->saveConversation();
    co_await std::move(saving);
}

void AiChatController::askToDelete(int row)
{
    Async::start(deleteTurn(row), QStringLiteral("删除消息"));
}

// Removes what follows the question and runs a turn on it again. With the question in row 0, a
// tool log in row 1 and the answer in row 2, regenerating row 2 removes rows 1 and 2.
QCoro::Task<> AiChatController::regenerate(int row)
{
    if (!bubbleMenu(row).value(QStringLiteral("regenerate")).toBool() || lacksApiKey())
        co_return;
    const QPointer<AiSession> session = m_session;
    // Not -1 here, since bubbleMenu() offers regenerating only when a question precedes the row.
    const int question = questionRow(row);
    const AiChatTurn asked = m_conversation.turnAt(question);
    removeFrom(*session, question + 1);
    AiTurn &turn = session->turn();
    // The model forgets the answer and what led to it. When it does not remember the
    // question itself (it was asked before this opening), it is asked again.
    if (!turn.context().forgetAfter(asked.key)) {
        const QString content = asked.contents.value(0);
        if (ChatMessage::isImageContent(content)) {
            const QUrl source
                = BubbleRules::pictureSource(content, m_services.paths.chatPictureFolder());
            const QString path = source.toLocalFile();
            // Encoding the picture happens off this thread; the lambda holds its own copy of the
            // path and touches no member.
            QFuture<Result<QString>> encoding
                = Async::onWorker([path] { return ChatCompletionsClient::toDataUrl(path); });
            // `turn` is a part of the session, so it must not be used after this wait until the
            // session is known to be alive.
            const Result<QString> dataUrl = co_await encoding;
            if (!session)
                co_return;
            if (!dataUrl) {
                m_services.ui.toast(QStringLiteral("图片无法读取：") + dataUrl.error().text);
                co_return;
            }
            turn.appendUserPicture(*dataUrl, asked.key);
        } else {
            // The old key is passed on, so the model's entry stays tied to the row still shown and
            // later deletions or edits find it.
            turn.appendUserText(asked.contents.join(QLatin1Char('\n')), asked.key);
        }
    }
    co_await runTurn(session);
}

void AiChatController::regenerateAt(int row)
{
    Async::start(regenerate(row), QStringLiteral("重新生成"));
}

QCoro::Task<> AiChatController::editAndResend(int row)
{
    if (!bubbleMenu(row).value(QStringLiteral("edit")).toBool())
        co_return;
    const QPointer<AiSession> session = m_session;
    const AiChatTurn edited = m_conversation.turnAt(row);
    const std::optional<QString> text = co_await m_services.ui.input(
        QStringLiteral("编辑并重新发送"), QStringLiteral("这条消息之后的对话将被删除"),
        edited.contents.first(), QStringLiteral("重新发送"));
    if (!text || text->isEmpty() || !session || session != m_session || !session->isOpen())
        co_return;
    const int now = m_conversation.rowOf(edited.key);
    // A turn may have started while the input was open, so the idle test of the menu is repeated
    // before anything is removed.
    if (now < 0 || session->turn().busy() || session->turn().running() || lacksApiKey())
        co_return;
    removeFrom(*session, now + 1);
    ModelContext &context = session->turn().context();
    // When the context knows the question, its old wording has to go as well; otherwise the model
    // would see it next to the new text appended below.
    if (context.forgetAfter(edited.key))
        context.forget({ edited.key });
    m_conversation.replaceText(now, *text);
    session->turn().appendUserText(*text, edited.key);
    co_await runTurn(session);
}

void AiChatController::editAt(int row)
{
    Async::start(editAndResend(row), QStringLiteral("编辑并重新发送"));
}
