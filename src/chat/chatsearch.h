#pragma once

#include "chat/conversationturn.h"
#include "chat/searchquery.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

class ChatListStore;
class DataPaths;

/// One chat as a search sees it, taken from the chat list when the search starts.
struct SearchChat {
    QString chatId;
    qint64 senderId = 0; ///< the student the chat is with
    QString title; ///< `tileTitle`
    QString name; ///< `chatTileName`
    QString file; ///< its conversation file; "" when its id names no file
    /// The open chat: its turns in memory are searched instead of its file, so that what
    /// is found is what the conversation shows, unsaved turns included.
    bool open = false;
};

/// Where one found message lies: its position in the conversation and, in a file, its
/// bytes (offset -1 for a turn in memory).
struct SearchHit {
    qint32 index = 0;
    qint32 length = 0;
    qint64 offset = -1;
};

/// What a conversation file was when it was searched, to tell later whether it changed.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modified = 0; ///< nanoseconds
    bool operator==(const FileStamp &) const = default;
};

/// All that one search found in one chat.
struct ChatSearchResult {
    int order = 0; ///< the chat's position among the chats searched (chat-list order)
    SearchChat chat;
    std::optional<SearchSnippet> nameMatch; ///< the chat's title or name holds the query
    QList<SearchHit> hits; ///< the matching messages, newest first
    QList<SearchSnippet> snippets; ///< the snippets of the first hits, in the same order
    /// For loading more snippets: the query, the file as it was, the open chat's turns.
    std::shared_ptr<const SearchQuery> query;
    FileStamp stamp;
    ConversationTurns turns;
};

/// The end of a search.
struct SearchSummary {
    int chats = 0; ///< chats searched
    int unreadable = 0; ///< chats skipped because their file could not be read
    int chatsWithResults = 0;
    qint64 messages = 0; ///< matching messages in all chats
    qint64 elapsedMs = 0;
};

/// The search over every chat: conversation files as they are on disk and the open
/// chat's turns, on worker threads (one chat per thread at a time), in chat-list order.
///
/// A file is read as bytes by `ConversationScanner`; only the messages that may hold the
/// query are decoded (with one word, not even those: the bytes tell). A chat whose file
/// cannot be read or is no JSON array gives no results and is counted as unreadable; a
/// missing file is an empty conversation.
///
/// Results come per chat, in chat-list order, as soon as that chat and those before it
/// are done; within a chat the newest message comes first, and the first
/// `FirstSnippets` hits arrive with their snippets (`loadSnippets` makes more). Starting
/// a search cancels the one running: nothing more of it is delivered.
class ChatSearch : public QObject
{
    Q_OBJECT
public:
    explicit ChatSearch(QObject *parent = nullptr);
    ~ChatSearch() override;

    /// The chats of the chat list in its order, each once; `openChatId` is searched in
    /// memory.
    static QList<SearchChat> chatsOf(
        const ChatListStore &store, const DataPaths &paths, const QString &openChatId);

    /// Starts a search of `chats` (`openTurns` are the turns of the open one) and returns
    /// its number; 0 for an empty query, which only cancels.
    quint64 start(const QString &query, QList<SearchChat> chats, ConversationTurns openTurns);
    /// Stops the running search; nothing more of it is delivered.
    void cancel();
    bool isRunning() const { return m_running; }
    /// The number of the search whose results are delivered (0 for none).
    quint64 currentRun() const { return m_current; }

    /// Makes the snippets of `result.hits[from, from + count)` on a worker and hands them
    /// to `done` on `context`'s thread (not at all when `context` is gone). A message
    /// that changed since it was found gets a snippet of its start without ranges; one
    /// that is gone, an empty snippet.
    void loadSnippets(const ChatSearchResult &result, int from, int count, QObject *context,
        std::function<void(QList<SearchSnippet>)> done);

    /// At most this many chats are searched at once (the number of cores, at most 8).
    void setThreadCount(int threads);
    int threadCount() const { return m_pool.maxThreadCount(); }

    /// Snippets made with each chat's first results.
    static constexpr int FirstSnippets = 20;

Q_SIGNALS:
    /// A chat with results (a match in its name or in its messages).
    void chatFound(quint64 run, const ChatSearchResult &result);
    /// More chats were searched; `unreadable` of them so far could not be read.
    void progressed(quint64 run, int searched, int unreadable);
    void finished(quint64 run, const SearchSummary &summary);

private:
    struct Run;
    void work(std::shared_ptr<Run> run);
    void deliver(quint64 run, QList<ChatSearchResult> results, int searched, int unreadable);
    void end(quint64 run, SearchSummary summary);

    QThreadPool m_pool;
    std::shared_ptr<Run> m_run;
    quint64 m_current = 0;
    quint64 m_lastRun = 0;
    bool m_running = false;
};
