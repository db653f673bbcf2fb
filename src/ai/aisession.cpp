#include "ai/aisession.h"

#include "base/async.h"

AiSession::AiSession(const QString &chatId, AiConversationAccess &conversation,
    ChatCompletionsClient &client, const DataPaths &paths, const StudentCatalogue &catalogue,
    QObject *parent)
    : QObject(parent)
    , m_chatId(chatId)
    , m_conversation(conversation)
    , m_diffTools(client, paths, catalogue, m_tags)
    , m_turn(client, m_diffTools)
{
    m_turn.setOutput(this);
}

void AiSession::flushIntoOpenChat()
{
    const QList<AiShownTurn> kept = std::exchange(m_kept, {});
    for (const AiShownTurn &turn : kept)
        m_conversation.appendTurn(
            turn.senderId, turn.content, turn.messageType, turn.skinIndex, turn.key);
}

void AiSession::appendTurn(qint64 senderId, const QString &content, int messageType)
{
    appendTurn(senderId, content, messageType, quint64(0));
}

void AiSession::discard()
{
    m_discarded = true;
    m_kept.clear();
    Async::start(m_turn.stopAndWait(), QStringLiteral("停止AI回复"));
}

void AiSession::appendTurn(qint64 senderId, const QString &content, int messageType, quint64 key)
{
    if (m_chatId.isEmpty() || m_discarded)
        return;
    if (isOpen()) {
        flushIntoOpenChat();
        m_conversation.appendTurn(senderId, content, messageType, m_skinIndex, key);
        Q_EMIT turnShown(m_chatId, senderId, content, messageType, m_skinIndex, true);
        return;
    }
    m_kept.append({ senderId, content, messageType, m_skinIndex, key });
    Q_EMIT turnShown(m_chatId, senderId, content, messageType, m_skinIndex, false);
}

QCoro::Task<Result<>> AiSession::saveConversation()
{
    if (m_discarded)
        co_return Result<>::success();
    if (isOpen()) {
        flushIntoOpenChat();
        QCoro::Task<Result<>> saving = m_conversation.saveConversation();
        co_return co_await std::move(saving);
    }
    if (m_kept.isEmpty())
        co_return Result<>::success();
    const QList<AiShownTurn> turns = m_kept;
    QCoro::Task<Result<>> delivering = m_conversation.deliver(m_chatId, turns);
    const Result<> delivered = co_await std::move(delivering);
    // Turns kept meanwhile stay for the next attempt.
    if (delivered.ok())
        m_kept.remove(0, std::min(m_kept.size(), turns.size()));
    co_return delivered;
}
