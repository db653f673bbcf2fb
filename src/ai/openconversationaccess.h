#pragma once

#include "ai/aichatcontroller.h"

class OpenConversation;

/// The AI chat's view of the process-wide open conversation.
class OpenConversationAccess : public AiConversationAccess
{
public:
    explicit OpenConversationAccess(OpenConversation &conversation)
        : m_conversation(conversation)
    {
    }

    qint64 senderId() const override;
    QString chatId() const override;
    void setCurrentSkinIndex(qint64 skinIndex) override;
    void clearMessages() override;
    QCoro::Task<> refreshUsualStudents() override;
    void appendTurn(
        qint64 senderId, const QString &content, int messageType, qint64 skinIndex) override;
    void appendTurn(qint64 senderId, const QString &content, int messageType, qint64 skinIndex,
        quint64 key) override;
    int turnCount() const override;
    AiChatTurn turnAt(int row) const override;
    int rowOf(quint64 key) const override;
    void removeTurns(int first, int count) override;
    void replaceText(int row, const QString &text) override;
    QCoro::Task<Result<>> saveConversation() override;
    QCoro::Task<Result<>> deliver(const QString &chatId, QList<AiShownTurn> turns) override;

private:
    OpenConversation &m_conversation;
};
