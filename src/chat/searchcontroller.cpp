/*
 * Turns edits of a query into delayed searches and gathers what the engine reports. An edit
 * cancels the running search and restarts a single-shot timer; its timeout empties the results and
 * counts and starts the engine, whose signals then fill the model and the counts. Results of the
 * previous query therefore stay visible until the pause ends, unless the new text is blank.
 */
#include "chat/searchcontroller.h"

#include "chat/chatliststore.h"
#include "chat/openconversation.h"

// `m_results` takes a reference to `m_search`, so `m_search` must stay declared before it in the
// class.
ChatSearchController::ChatSearchController(const DataPaths &paths, const ChatListStore &store,
    const OpenConversation &conversation, const StudentCatalogue &catalogue, QObject *parent)
    : QObject(parent)
    , m_paths(paths)
    , m_store(store)
    , m_conversation(conversation)
    , m_results(m_search, catalogue)
{
    m_pause.setSingleShot(true);
    m_pause.setTimerType(Qt::PreciseTimer);
    m_pause.setInterval(PauseMs);
    connect(&m_pause, &QTimer::timeout, this, &ChatSearchController::searchNow);
    connect(
        &m_search, &ChatSearch::chatFound, this, [this](quint64, const ChatSearchResult &result) {
            m_results.addChat(result);
            m_messages += result.hits.size();
            ++m_chats;
            Q_EMIT countsChanged();
        });
    connect(&m_search, &ChatSearch::progressed, this, [this](quint64, int, int unreadable) {
        // `unreadable` is a running total, so it replaces the count; progress that leaves it
        // unchanged emits nothing.
        if (unreadable == m_unreadable)
            return;
        m_unreadable = unreadable;
        Q_EMIT countsChanged();
    });
    connect(&m_search, &ChatSearch::finished, this, [this](quint64, const SearchSummary &) {
        setSearching(false);
        Q_EMIT finished();
    });
}

void ChatSearchController::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
    // The running search is of an older text: it stops now, not when the pause ends.
    m_search.cancel();
    setSearching(false);
    // Text of spaces alone counts as empty here, though `m_query` keeps it as typed.
    if (query.trimmed().isEmpty()) {
        m_pause.stop();
        m_results.clear();
        resetCounts();
        return;
    }
    // Starting an active timer restarts it: keystrokes at 0 and 100 ms give one search at 250 ms.
    m_pause.start();
}

void ChatSearchController::searchNow()
{
    // A direct call may come during the pause; without this the timeout would search a second
    // time.
    m_pause.stop();
    m_results.clear();
    resetCounts();
    const quint64 run = m_search.start(m_query,
        ChatSearch::chatsOf(m_store, m_paths, m_conversation.chatId()), m_conversation.turns());
    // A run of 0 means no search is under way.
    setSearching(run != 0);
}

void ChatSearchController::cancel()
{
    m_pause.stop();
    m_search.cancel();
    setSearching(false);
}

void ChatSearchController::clear()
{
    // Does nothing when the query is already empty, as `setQuery` returns early.
    setQuery(QString());
}

void ChatSearchController::fetchMore()
{
    m_results.fetchMore({});
}

QVariantMap ChatSearchController::target(int row) const
{
    return m_results.target(row);
}

void ChatSearchController::choose(int row)
{
    const QVariantMap where = m_results.target(row);
    if (where.isEmpty())
        return;
    Q_EMIT chosen(where.value(QStringLiteral("chatId")).toString(),
        where.value(QStringLiteral("messageIndex")).toInt());
}

QString ChatSearchController::unreadableText() const
{
    return m_unreadable > 0 ? QStringLiteral("%1 个聊天无法读取").arg(m_unreadable) : QString();
}

void ChatSearchController::setSearching(bool searching)
{
    if (m_searching == searching)
        return;
    m_searching = searching;
    Q_EMIT searchingChanged();
}

void ChatSearchController::resetCounts()
{
    // The three counts share one signal, emitted only if a count was nonzero.
    if (m_messages == 0 && m_chats == 0 && m_unreadable == 0)
        return;
    m_messages = 0;
    m_chats = 0;
    m_unreadable = 0;
    Q_EMIT countsChanged();
}
