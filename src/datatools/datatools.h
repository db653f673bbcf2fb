#pragma once

#include "base/filetree.h"
#include "datatools/datachatrows.h"

#include <QObject>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <optional>

class ChatListStore;
class DataPaths;
class Interaction;
class SafeWriter;
class AppSettings;
class StudentCatalogue;

/// The data page's controller: statistics of the chats, the per-group chat rows, and the
/// flows that act on the data folder as a whole — export, import, deleting one chat,
/// clearing all messages and resetting the settings.
///
/// Every question, toast, the busy overlay and the final dialog go through `Interaction`,
/// so a test answers them without a screen. File work (copies, removals, reading the older
/// conversation files for the figures) runs on the worker pool and its results come back to
/// the UI thread, so a long copy never freezes the window.
///
/// An imported folder is outside input: copies take only real folders and regular files
/// from it (symbolic links are never followed or copied), never write outside the data
/// folder, and count and skip what cannot be copied. Only one flow runs at a time.
class DataTools : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int chatCount READ chatCount NOTIFY statisticsChanged)
    Q_PROPERTY(qint64 messageCount READ messageCount NOTIFY statisticsChanged)
    Q_PROPERTY(qint64 dataSize READ dataSize NOTIFY statisticsChanged)
    Q_PROPERTY(QString dataSizeText READ dataSizeText NOTIFY statisticsChanged)
    /// "共 N 个聊天", the subtitle of the expandable chat list.
    Q_PROPERTY(QString chatListSubtitle READ chatListSubtitle NOTIFY statisticsChanged)
    Q_PROPERTY(DataChatRows *chatRows READ chatRows CONSTANT)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
public:
    DataTools(const DataPaths &paths, SafeWriter &writer, AppSettings &settings, Interaction &ui,
        ChatListStore &chatList, const StudentCatalogue &catalogue, QObject *parent = nullptr);
    ~DataTools() override;

    int chatCount() const { return m_chatCount; }
    qint64 messageCount() const { return m_messageCount; }
    qint64 dataSize() const { return m_dataSize; }
    QString dataSizeText() const { return sizeText(m_dataSize); }
    QString chatListSubtitle() const;
    DataChatRows *chatRows() { return &m_rows; }
    bool running() const { return m_running; }

    /// "1023 B", "1.0 KB", "1.5 MB": bytes below 1024 as they are, from 1,048,576 on in
    /// MB, otherwise in KB, both with one decimal.
    static QString sizeText(qint64 bytes);

    /// Where an import reads from: the chosen folder's sub-folder "Wrenlet" when there is
    /// one, else the chosen folder when it holds Users/Settings.json or
    /// ChatTiles/ChatTilesGroups.json; nothing otherwise.
    static std::optional<FileTree::Place> importSource(const QString &chosenFolder);

    /// Runs after an import has put its files in place and reloaded the chat list, before
    /// the final dialog: the owner reloads what else it keeps in memory of those files.
    using AfterImport = std::function<QCoro::Task<>()>;
    void setAfterImport(AfterImport hook) { m_afterImport = std::move(hook); }

    // Starters for the page; each runs its flow without waiting.
    /// Recomputes the figures and rows now.
    void refresh();
    /// While a page watches (calls nest), changes of the chat list made elsewhere are
    /// folded into a recomputation; watching starts with one.
    Q_INVOKABLE void watch();
    Q_INVOKABLE void unwatch();
    Q_INVOKABLE void exportData();
    Q_INVOKABLE void importData();
    /// Deletes the chat `chatTileUid`, shown at (groupIndex, tileIndex), after asking.
    Q_INVOKABLE void deleteChat(const QString &chatTileUid, int groupIndex, int tileIndex);
    Q_INVOKABLE void clearAllMessages();
    Q_INVOKABLE void resetSettings();

    // The flows themselves (the starters above run them; tests await them).
    QCoro::Task<> recomputeStatistics();
    QCoro::Task<> exportFlow();
    QCoro::Task<> importFlow();
    QCoro::Task<> deleteChatFlow(QString chatTileUid, int groupIndex, int tileIndex);
    QCoro::Task<> clearAllFlow();
    QCoro::Task<> resetFlow();

Q_SIGNALS:
    void statisticsChanged();
    void runningChanged();

private:
    class Running;
    struct Snapshot;

    void setRunning(bool on);
    void scheduleRecompute();
    QCoro::Task<> settleWrites();
    QCoro::Task<QByteArray> rewriteLocalAvatars();
    QCoro::Task<> restoreChatList(std::optional<QByteArray> sourceChatList);

    const DataPaths &m_paths;
    SafeWriter &m_writer;
    AppSettings &m_settings;
    Interaction &m_ui;
    ChatListStore &m_chatList;
    const StudentCatalogue &m_catalogue;

    DataChatRows m_rows;
    int m_chatCount = 0;
    qint64 m_messageCount = 0;
    qint64 m_dataSize = 0;
    quint64 m_generation = 0;
    int m_watchers = 0;
    bool m_running = false;
    QTimer m_recomputeTimer;
    AfterImport m_afterImport;
};
