#include "ai/openconversationaccess.h"

#include "chat/chatmessage.h"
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

void OpenConversationAccess::appendTurn(
    qint64 senderId, const QString &content, int messageType, qint64 skinIndex, quint64 key)
{
    m_conversation.appendTurnWithSkin(senderId, content, messageType, skinIndex, key);
}

int OpenConversationAccess::turnCount() const
{
    return m_conversation.count();
}

AiChatTurn OpenConversationAccess::turnAt(int row) const
{
    if (row < 0 || row >= m_conversation.count())
        return {};
    // A turn that does not read shows as an empty record; so it is here.
    const ChatMessage message = m_conversation.turns().at(row).message().valueOr(ChatMessage());
    return { message.senderId, int(message.messageType), message.messageContentList,
        m_conversation.keyAt(row) };
}

int OpenConversationAccess::rowOf(quint64 key) const
{
    return m_conversation.rowOfKey(key);
}

void OpenConversationAccess::removeTurns(int first, int count)
{
    m_conversation.removeTurns(first, count);
}

void OpenConversationAccess::replaceText(int row, const QString &text)
{
    m_conversation.replaceTurnContent(row, text);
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
