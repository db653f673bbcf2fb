#pragma once

#include "chat/chattile.h"
#include "storage/safewriter.h"
#include "students/estudent.h"

#include <QObject>

#include <QCoroTask>

#include <functional>
#include <optional>

class DataPaths;
class Interaction;
class StudentCatalogue;

/// The chat list: named groups of chats, kept in memory for the whole run and written back
/// to ChatTiles/ChatTilesGroups.json after every change.
///
/// The list is written back only after its load was attempted (`isLoaded`), so a start-up
/// that failed or was skipped never replaces the file with an empty list. Saves are started
/// without waiting; the safe writer queues saves of the same file, so the last one started
/// leaves its content.
///
/// Besides the payload-free `changed` broadcast, the store reports each structural change
/// (`groupsAboutToBeReset` … `groupUpdated`) so that item models can update in place.
class ChatListStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(int groupCount READ groupCount NOTIFY groupCountChanged)
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loadedChanged)
public:
    using Clock = std::function<ChatId::ClockReading()>;

    ChatListStore(const DataPaths &paths, SafeWriter &writer, Interaction &ui,
        const StudentCatalogue &catalogue, QObject *parent = nullptr);

    const QList<ChatTileGroup> &groups() const { return m_groups; }
    int groupCount() const { return int(m_groups.size()); }
    /// The group whose panel is open and which receives new chats; -1 for none.
    int selectedIndex() const { return m_selected; }
    bool isLoaded() const { return m_loaded; }

    /// Reads the file once at start-up. A missing file is created empty. A record that
    /// cannot be read (a group or a single chat) is left out and everything else is kept;
    /// the damaged file is then kept as a numbered ".corrupt" copy, the log line is
    /// written and the read fails with the problems (the start screen tells the user). In
    /// every case the store counts as loaded afterwards, so the next change writes what is
    /// in memory, unless the file could not be read or kept aside: then it is never
    /// written over in this run.
    Result<> loadChatList();

    /// Empties the store and reads the file again (after an import). Damage is handled as
    /// in `loadChatList`, but said by a toast and the log line only.
    void reloadChatList();

    /// Writes the whole list (nothing while not loaded, nor while the file holds records
    /// that could neither be read nor kept aside). The text is taken at the call, so later
    /// changes do not leak into this save.
    QCoro::Task<Result<>> saveChatList();

    /// Starts a save without waiting for it (the writer logs a failure).
    void saveInBackground();

    /// Appends an empty group. A name already in use shows "该组名已存在" and returns false.
    bool addGroup(const QString &name);
    Q_INVOKABLE void renameGroup(int groupIndex, const QString &name);
    /// Deletes the group's chats with their conversation files (picture folders stay), then
    /// the group. The selected index is left as it is.
    void deleteGroup(int groupIndex);
    /// Opens the group's panel, or closes it when it is the open one.
    Q_INVOKABLE void toggleGroup(int groupIndex);
    /// Selects a group (-1 for none); used by the landscape layout's new-chat button.
    void selectGroup(int groupIndex);

    /// A new AI chat with `student` at the end of the selected group; nothing without a
    /// selected group. Creates its conversation file ("[]") and then saves the list.
    /// Returns the new chat's id, or "" when nothing was added.
    QCoro::Task<QString> addAiChat(EStudent student);

    /// Removes one chat and deletes its conversation files (older and current layout); its
    /// picture folder and AI settings stay. Saves when `save` is true.
    Q_INVOKABLE void deleteChat(int groupIndex, int tileIndex, bool save = true);
    /// Moves a chat to the end of `targetGroup` (its own group included).
    void moveChat(int groupIndex, int tileIndex, int targetGroup);
    /// Sets a chat's title and unread count.
    void editChat(int groupIndex, int tileIndex, const QString &title, qint64 unreadNum);
    /// Sets the unread count of the first chat with `chatTileUid`; false when there is none.
    bool setUnreadNum(const QString &chatTileUid, qint64 unreadNum, bool save = true);

    /// The first chat with that id (groups and tiles in order); none for "" or no match.
    std::optional<ChatTile> findChat(const QString &chatTileUid) const;
    /// The tile's `usualStudents` as text; empty when absent or not a list.
    static QStringList usualStudentsOf(const std::optional<ChatTile> &tile);
    /// Stores a copy of `list` as the chat's `usualStudents`; nothing when no chat has the id.
    void setUsualStudents(const QString &chatTileUid, const QStringList &list, bool save = true);

    /// Makes a chat for every older conversation file when the list holds no chat at all
    /// (after an import). Awaits its save; does not fire `changed`.
    QCoro::Task<> rebuildFromLegacyFiles();

    /// A fresh chat id from the clock.
    QString newChatId() const { return ChatId::make(m_clock()); }
    /// Replaces the clock (tests).
    void setClock(Clock clock) { m_clock = std::move(clock); }

    /// Position of the first chat with the id, or {-1, -1}.
    QPair<int, int> locateChat(const QString &chatTileUid) const;
    /// Whether a group, or a chat of a group, is at that position.
    bool validGroup(int index) const { return index >= 0 && index < m_groups.size(); }
    bool validTile(int group, int tile) const;

Q_SIGNALS:
    /// The chat list changed; open chat list screens redraw.
    void changed();

    void groupsAboutToBeReset();
    void groupsReset();
    void groupAboutToBeInserted(int index);
    void groupInserted(int index);
    void groupAboutToBeRemoved(int index);
    void groupRemoved(int index);
    /// The group's name or its chats changed.
    void groupUpdated(int index);
    /// A chat left the list (deleted); its conversation files are gone.
    void chatRemoved(const QString &chatTileUid);
    void selectedIndexChanged();
    void groupCountChanged();
    void loadedChanged();

private:
    /// Reads the file's text into the (empty) list, record by record; the error names the
    /// records that were left out.
    Result<> readInto(const QByteArray &bytes);
    /// Reads the file into the list and keeps a damaged one aside; false when it is missing.
    Result<bool> readFile(const QString &path, bool reloading);
    void markLoaded();
    void deleteConversationFiles(const QString &chatTileUid);
    QCoro::Task<> deleteAfterPendingSaves(QString path);
    void setSelected(int index);

    const DataPaths &m_paths;
    SafeWriter &m_writer;
    Interaction &m_ui;
    const StudentCatalogue &m_catalogue;
    QList<ChatTileGroup> m_groups;
    int m_selected = -1;
    bool m_loaded = false;
    /// Why the file must not be written over in this run ("" when it may be).
    QString m_keepFile;
    Clock m_clock = &ChatId::now;
};
