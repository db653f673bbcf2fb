#include "ai/openconversationaccess.h"

#include "chat/openconversation.h"

#include <QJsonArray>

qint64 OpenConversationAccess::senderId() const
{
    return m_conversation.senderId();
}

QString OpenConversationAccess::chatId() const
{
    return m_conversation.chatId();
}

void OpenConversationAccess::setCurrentSkinIndex(qint64 skinIndex)
{
    m_conversation.setCurrentSkinIndex(skinIndex);
}

void OpenConversationAccess::clearMessages()
{
    m_conversation.clearMessages();
}

QCoro::Task<> OpenConversationAccess::refreshUsualStudents()
{
    m_conversation.refreshUsualStudents();
    co_return;
}

void OpenConversationAccess::appendTurn(
    qint64 senderId, const QString &content, int messageType, qint64 skinIndex)
{
    m_conversation.appendTurnWithSkin(senderId, content, messageType, skinIndex);
}

QCoro::Task<Result<>> OpenConversationAccess::saveConversation()
{
    // A failed write keeps the turns marked unsaved, so the next save tries again.
    QCoro::Task<Result<>> saving = m_conversation.saveConversation();
    co_return co_await std::move(saving);
}

QCoro::Task<Result<>> OpenConversationAccess::deliver(
    const QString &chatId, QList<AiShownTurn> turns)
{
    ConversationTurns made;
    made.reserve(turns.size());
    for (const AiShownTurn &turn : turns)
        made.append(
            m_conversation.makeTurn(turn.senderId, turn.content, turn.messageType, turn.skinIndex));
    QCoro::Task<Result<>> delivering = m_conversation.appendTurnsTo(chatId, std::move(made));
    co_return co_await std::move(delivering);
}
