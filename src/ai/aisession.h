#pragma once

#include "ai/aiturn.h"
#include "ai/diffimagetools.h"
#include "ai/imagetagstore.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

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
    quint64 key = 0; ///< the key the model's context knows the turn by (0: none)
};

/// One turn of the open chat as the AI chat reads it.
struct AiChatTurn {
    qint64 senderId = 0;
    int messageType = 0;
    QStringList contents;
    quint64 key = 0; ///< its key in the open conversation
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
    /// `appendTurn` with the key the turn is known by (0: a new one).
    virtual void appendTurn(
        qint64 senderId, const QString &content, int messageType, qint64 skinIndex, quint64 key)
    {
        Q_UNUSED(key);
        appendTurn(senderId, content, messageType, skinIndex);
    }
    /// The open chat's turns, oldest first (for what the model remembers of them, and the
    /// bubble menu's changes).
    virtual int turnCount() const { return 0; }
    virtual AiChatTurn turnAt(int row) const
    {
        Q_UNUSED(row);
        return {};
    }
    /// The row of the turn with `key`, -1 when the open chat holds none.
    virtual int rowOf(quint64 key) const
    {
        Q_UNUSED(key);
        return -1;
    }
    /// Removes `count` turns from `first` on (marking the chat changed).
    virtual void removeTurns(int first, int count)
    {
        Q_UNUSED(first);
        Q_UNUSED(count);
    }
    /// Replaces the text of a teacher's text turn (marking the chat changed).
    virtual void replaceText(int row, const QString &text)
    {
        Q_UNUSED(row);
        Q_UNUSED(text);
    }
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
    /// From now on nothing of this session reaches a chat or a file (the files it would
    /// write were replaced by a restore): its running turn is stopped, its kept output and
    /// waiting messages dropped.
    void discard();

    void appendTurn(qint64 senderId, const QString &content, int messageType) override;
    void appendTurn(qint64 senderId, const QString &content, int messageType, quint64 key) override;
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
    bool m_discarded = false;
};
