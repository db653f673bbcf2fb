#pragma once

#include "ai/aiturn.h"
#include "ai/diffimagetools.h"
#include "ai/imagetagstore.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

class ChatCompletionsClient;
class DataPaths;
class StudentCatalogue;

/// One turn as the chat shows it, with the skin it is stored with.
struct AiShownTurn {
    qint64 senderId = 0;
    QString content;
    int messageType = 0;
    qint64 skinIndex = 0;
};

/// What the AI chat needs of the conversations: who the open one is with, where its turns
/// go, the few changes the screen makes to it, and the delivery of a turn's output to a chat
/// that is no longer open.
class AiConversationAccess
{
public:
    virtual ~AiConversationAccess() = default;
    /// `senderId` of the open chat's tile.
    virtual qint64 senderId() const = 0;
    /// `chatTileUID` of the open chat ("" when none is open).
    virtual QString chatId() const = 0;
    /// The skin index new turns are stored with.
    virtual void setCurrentSkinIndex(qint64 skinIndex) = 0;
    /// Empties the shown messages without marking the conversation changed.
    virtual void clearMessages() = 0;
    /// Recomputes the chat's usual students (and stores them when they changed).
    virtual QCoro::Task<> refreshUsualStudents() = 0;
    /// Appends one turn to the open chat with the given skin.
    virtual void appendTurn(
        qint64 senderId, const QString &content, int messageType, qint64 skinIndex)
        = 0;
    /// Writes the open chat's file when something is unsaved; says whether it is on disk.
    virtual QCoro::Task<Result<>> saveConversation() = 0;
    /// Adds turns to the file of a chat that is not open (or to the open one when it is that
    /// chat again) and raises the chat's unread count. A chat that was deleted takes nothing.
    virtual QCoro::Task<Result<>> deliver(const QString &chatId, QList<AiShownTurn> turns) = 0;
};

/// The AI side of one conversation: what the model remembers, the running turn with its
/// busy flag and counter, the student and skin it speaks as, its labels and its tools'
/// workspace. A turn belongs to the chat it was started in: while that chat is open its
/// output goes into the open conversation, otherwise it is kept here and written into the
/// chat's own file when the turn saves.
class AiSession : public QObject, public AiTurnOutput
{
    Q_OBJECT
public:
    AiSession(const QString &chatId, AiConversationAccess &conversation,
        ChatCompletionsClient &client, const DataPaths &paths, const StudentCatalogue &catalogue,
        QObject *parent = nullptr);

    const QString &chatId() const { return m_chatId; }
    bool isOpen() const { return !m_chatId.isEmpty() && m_conversation.chatId() == m_chatId; }
    AiTurn &turn() { return m_turn; }
    const AiTurn &turn() const { return m_turn; }
    DiffImageTools &diffTools() { return m_diffTools; }
    const DiffImageTools &diffTools() const { return m_diffTools; }
    ImageTagStore &imageTags() { return m_tags; }
    qint64 skinIndex() const { return m_skinIndex; }
    void setSkinIndex(qint64 skinIndex) { m_skinIndex = skinIndex; }
    /// Output of a turn that ended while the chat was closed and is not written yet.
    bool hasKeptTurns() const { return !m_kept.isEmpty(); }

    void appendTurn(qint64 senderId, const QString &content, int messageType) override;
    QCoro::Task<Result<>> saveConversation() override;

Q_SIGNALS:
    /// A turn was shown: in the open conversation (`inOpenChat`) or kept for the chat's file.
    void turnShown(const QString &chatId, qint64 senderId, const QString &content, int messageType,
        qint64 skinIndex, bool inOpenChat);

private:
    /// Turns kept while the chat was closed go into the open conversation first, in order.
    void flushIntoOpenChat();

    QString m_chatId;
    AiConversationAccess &m_conversation;
    ImageTagStore m_tags;
    DiffImageTools m_diffTools;
    AiTurn m_turn;
    qint64 m_skinIndex = 0;
    QList<AiShownTurn> m_kept;
};
