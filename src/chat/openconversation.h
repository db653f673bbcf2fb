#pragma once

#include "chat/chattile.h"
#include "chat/conversationturn.h"
#include "storage/safewriter.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

#include <QCoroTask>

#include <memory>

class ChatListStore;
class ClosedChatWrite;
class DataPaths;
class Interaction;
class StudentCatalogue;

/// The one open chat: whom it is with, its id, its turns and whether some are unsaved.
///
/// Turns are kept as compact `ConversationTurn`s read straight from the conversation file;
/// views turn a row into a `ChatMessage` when they show it. Saving serialises an implicitly
/// shared snapshot on the safe writer's worker thread, so the window keeps drawing while a
/// long conversation is written, and turns appended meanwhile stay marked unsaved.
class OpenConversation : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString chatId READ chatId NOTIFY chatChanged)
    Q_PROPERTY(qint64 senderId READ senderId NOTIFY chatChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool dirty READ isDirty NOTIFY dirtyChanged)
    Q_PROPERTY(qint64 currentSkinIndex READ currentSkinIndex WRITE setCurrentSkinIndex NOTIFY
            currentSkinIndexChanged)
public:
    /// Where the shell shows conversations. In the landscape layout the conversation that
    /// is open is saved and emptied before another one opens.
    enum class Layout { Portrait, Landscape };
    Q_ENUM(Layout)

    OpenConversation(const DataPaths &paths, SafeWriter &writer, Interaction &ui,
        StudentCatalogue &catalogue, ChatListStore &chatList, QObject *parent = nullptr);

    QString chatId() const { return m_chatId; }
    qint64 senderId() const { return m_senderId; }
    const DataPaths &paths() const { return m_paths; }
    const ConversationTurns &turns() const { return m_turns; }
    /// The turns as the conversation file holds them, built anew on every call.
    QJsonArray messages() const { return ConversationFile::toJson(m_turns); }
    int count() const { return int(m_turns.size()); }
    bool isDirty() const { return m_dirty; }

    /// The skin chosen in the conversation screen; new turns carry it. 0 when a chat opens.
    qint64 currentSkinIndex() const { return m_skinIndex; }
    void setCurrentSkinIndex(qint64 index);

    /// Opens a chat: saves unsaved turns of the chat open now (always in the landscape
    /// layout, which also empties the list first); from then on no chat counts as open
    /// until the new one's turns are in, so turns for the chat left go to its file. Reads
    /// the conversation file (missing: no
    /// turns; unreadable: no turns, the file copied to a numbered ".corrupt" file and the
    /// user told; very long files on the worker pool), makes its usual students
    /// the catalogue's current list, shows "成功获取AI聊天记录(*^_^*)", fires `opened` (the
    /// shell then shows the conversation screen) and clears the chat's unread count.
    /// Returns false when a later `openChat` took over meanwhile.
    QCoro::Task<bool> openChat(ChatTile tile, Layout layout);

    /// Appends one turn of `senderId` with the current skin. Teacher turns (1) store no name;
    /// other turns store the sender's display name of this moment.
    Q_INVOKABLE void appendTurn(qint64 senderId, const QString &content, qint64 messageType = 0);
    /// `appendTurn` with a given skin (a turn made while its chat was not open).
    void appendTurnWithSkin(
        qint64 senderId, const QString &content, qint64 messageType, qint64 skinIndex);
    /// The stored form of one turn: the sender's display name of this moment (none for the
    /// teacher) and the given skin.
    ConversationTurn makeTurn(
        qint64 senderId, const QString &content, qint64 messageType, qint64 skinIndex) const;
    /// Adds finished turns to a chat's conversation: the open one takes them and is saved;
    /// a chat that is not open has them appended to its file and its unread count raised
    /// by their number. A chat no longer in the chat list takes nothing; a file that cannot
    /// be read is not replaced (the failure is returned and the turns stay with the
    /// caller).
    QCoro::Task<Result<>> appendTurnsTo(QString chatId, ConversationTurns turns);

    /// Writes the conversation file when turns are unsaved and a chat is open; otherwise
    /// succeeds at once. After a failed write the turns stay marked unsaved.
    QCoro::Task<Result<>> saveConversation();
    /// The save of the save and close buttons: busy overlay, save, then the toast
    /// "保存消息记录成功" (or the failure). Returns whether the turns are on disk.
    QCoro::Task<bool> saveConversationWithNotice();
    /// `saveConversationWithNotice` without waiting; `noticeSaveFinished` tells the outcome
    /// (the close button closes the window then).
    Q_INVOKABLE void saveWithNotice();

    /// Empties the shown turns without marking them changed: the file keeps the old turns
    /// until a later turn is saved.
    Q_INVOKABLE void clearMessages();

    /// The usual-students rule: saved entries first ("id||skin", unparsable ids skipped, a
    /// missing or unparsable skin read as 0), then the chat's sender, then the senders of
    /// the turns, each with skin 0. Only catalogue and custom students with ids of 100 and
    /// above count, each once, with the first skin seen.
    static QStringList computeUsualStudents(const QStringList &saved, qint64 senderId,
        const ConversationTurns &turns, const StudentCatalogue &catalogue);
    /// The integer sender ids of the turns, each once, in order of first appearance.
    static QList<qint64> messageSenders(const ConversationTurns &turns);
    /// The same rule for speakers already collected with `messageSenders`.
    static QStringList usualStudentsFrom(const QStringList &saved, qint64 senderId,
        const QList<qint64> &messageSenders, const StudentCatalogue &catalogue);
    /// Recomputes the open chat's list, makes it the catalogue's current list and stores it
    /// in the chat (saving the chat list) when it differs from the saved one.
    Q_INVOKABLE void refreshUsualStudents();

Q_SIGNALS:
    /// A chat was opened; the shell shows the conversation screen.
    void opened();
    /// The open chat was deleted from the chat list; nothing is open any more.
    void closed();
    /// The chat id or sender id changed.
    void chatChanged();
    /// `saveConversationWithNotice` has finished; `ok` when the turns are on disk.
    void noticeSaveFinished(bool ok);
    void messagesAboutToBeReset();
    void messagesReset();
    void turnAboutToBeAppended(int row);
    void turnAppended(int row);
    void countChanged();
    void dirtyChanged();
    void currentSkinIndexChanged();

private:
    /// Shows other turns; `isChange` false when they are no change of the conversation
    /// (a clear), so a save running meanwhile still leaves it saved.
    void replaceTurns(ConversationTurns turns, bool isChange = true);
    void setDirty(bool dirty);
    void closeDeletedChat(const QString &chatTileUid);
    /// Nothing is open any more; the screen closes.
    void closeOpenChat();
    void appendOne(ConversationTurn turn);
    /// An overtaken opening lets go of its mark and of the turns that came for its chat.
    void abandonOpening(quint64 generation, const QString &chatId);
    /// Copies a conversation file that cannot be read to a numbered ".corrupt" file beside
    /// it and tells the user; false when no copy could be made.
    bool setAsideUnreadable(const QString &path, const QString &error);

    const DataPaths &m_paths;
    SafeWriter &m_writer;
    Interaction &m_ui;
    StudentCatalogue &m_catalogue;
    ChatListStore &m_chatList;
    QString m_chatId;
    qint64 m_senderId = 0;
    ConversationTurns m_turns;
    bool m_dirty = false;
    qint64 m_skinIndex = 0;
    quint64 m_revision = 0; ///< changes with every change of the turns
    quint64 m_openGeneration = 0;
    bool m_keepFile = false; ///< the open chat's file is damaged and could not be copied
    bool m_refusalShown = false; ///< the user was told that saves of that file are refused
    QString m_openingChatId; ///< the chat `openChat` is reading, "" otherwise
    quint64 m_openingGeneration = 0; ///< the opening that reads it
    QHash<QString, ConversationTurns> m_lateTurns; ///< turns for the chat being opened
    /// Closed chats whose file is being appended to, each with the gate its waiters wait on.
    QHash<QString, std::shared_ptr<ClosedChatWrite>> m_writingClosed;
    /// Waits until no append to the file of `chatId` is running.
    QCoro::Task<> closedWriteDone(QString chatId);
};
