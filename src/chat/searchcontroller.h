#pragma once

#include "chat/chatsearch.h"
#include "chat/searchresultsmodel.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

class ChatListStore;
class DataPaths;
class OpenConversation;
class StudentCatalogue;

/// The search field of the chat list: what is typed, the search it starts and its results.
///
/// Typing cancels the running search at once and starts the next one after a pause of
/// `PauseMs` without typing; an empty field empties the results. The search covers the
/// chats of the chat list as they are when it starts, with the open chat's turns as the
/// conversation holds them (unsaved ones included).
class ChatSearchController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool searching READ isSearching NOTIFY searchingChanged)
    /// Messages found so far, in all chats.
    Q_PROPERTY(int messageCount READ messageCount NOTIFY countsChanged)
    /// Chats with results so far.
    Q_PROPERTY(int chatCount READ chatCount NOTIFY countsChanged)
    /// Chats skipped because their file could not be read.
    Q_PROPERTY(int unreadableCount READ unreadableCount NOTIFY countsChanged)
    /// "3 个聊天无法读取"; "" when every file could be read.
    Q_PROPERTY(QString unreadableText READ unreadableText NOTIFY countsChanged)
    Q_PROPERTY(SearchResultsModel *results READ results CONSTANT)
public:
    ChatSearchController(const DataPaths &paths, const ChatListStore &store,
        const OpenConversation &conversation, const StudentCatalogue &catalogue,
        QObject *parent = nullptr);

    QString query() const { return m_query; }
    /// Takes the field's text: cancels the running search and starts the next one after
    /// the pause (an empty text only empties the results).
    void setQuery(const QString &query);
    bool isSearching() const { return m_searching; }
    int messageCount() const { return int(m_messages); }
    int chatCount() const { return m_chats; }
    int unreadableCount() const { return m_unreadable; }
    QString unreadableText() const;
    SearchResultsModel *results() { return &m_results; }
    ChatSearch &engine() { return m_search; }

    /// Searches for the query now, without waiting for the pause.
    Q_INVOKABLE void searchNow();
    /// Stops the running search (and a pending one); what was found stays.
    Q_INVOKABLE void cancel();
    /// Empties the field and the results.
    Q_INVOKABLE void clear();
    /// Shows the next page of results (the list calls it as it scrolls to its end).
    Q_INVOKABLE void fetchMore();
    /// Where a result leads: {chatId, messageIndex} (messageIndex -1 for a chat found by its
    /// name); an empty map for a row that is not there.
    Q_INVOKABLE QVariantMap target(int row) const;
    /// The user chose a result: `chosen` tells where it leads.
    Q_INVOKABLE void choose(int row);

    /// The pause after the last keystroke before a search starts.
    static constexpr int PauseMs = 150;

Q_SIGNALS:
    void queryChanged();
    void searchingChanged();
    void countsChanged();
    /// A result was chosen: open `chatId` at `messageIndex` (-1: at its end).
    void chosen(const QString &chatId, int messageIndex);
    /// The search of the current query has searched every chat.
    void finished();

private:
    void setSearching(bool searching);
    void resetCounts();

    const DataPaths &m_paths;
    const ChatListStore &m_store;
    const OpenConversation &m_conversation;
    ChatSearch m_search;
    SearchResultsModel m_results;
    QTimer m_pause;
    QString m_query;
    bool m_searching = false;
    qint64 m_messages = 0;
    int m_chats = 0;
    int m_unreadable = 0;
};
