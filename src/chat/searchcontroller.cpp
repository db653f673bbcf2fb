#include "chat/searchcontroller.h"

#include "chat/chatliststore.h"
#include "chat/openconversation.h"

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
            updateStateText();
        });
    connect(&m_search, &ChatSearch::progressed, this, [this](quint64, int, int unreadable) {
        if (unreadable == m_unreadable)
            return;
        m_unreadable = unreadable;
        Q_EMIT countsChanged();
    });
    connect(&m_search, &ChatSearch::finished, this, [this](quint64, const SearchSummary &) {
        m_done = true;
        setSearching(false);
        updateStateText();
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
    m_done = false;
    setSearching(false);
    if (query.trimmed().isEmpty()) {
        m_pause.stop();
        m_results.clear();
        resetCounts();
        updateStateText();
        return;
    }
    m_pause.start();
    updateStateText();
}

void ChatSearchController::searchNow()
{
    m_pause.stop();
    m_results.clear();
    resetCounts();
    m_done = false;
    const quint64 run = m_search.start(m_query,
        ChatSearch::chatsOf(m_store, m_paths, m_conversation.chatId()), m_conversation.turns());
    setSearching(run != 0);
    updateStateText();
}

void ChatSearchController::cancel()
{
    m_pause.stop();
    m_search.cancel();
    setSearching(false);
    updateStateText();
}

void ChatSearchController::clear()
{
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

void ChatSearchController::activate(int row)
{
    if (row >= 0 && row < m_results.rowCount()) {
        choose(row);
        return;
    }
    if (m_pause.isActive())
        searchNow();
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
    updateStateText();
}

void ChatSearchController::updateStateText()
{
    QString text;
    if (isActive() && m_chats == 0) {
        // The pause belongs to the search as the user sees it: the keystroke started it.
        if (m_searching || m_pause.isActive())
            text = SearchingText;
        else if (m_done)
            text = NothingFoundText;
    }
    if (text == m_stateText)
        return;
    m_stateText = text;
    Q_EMIT stateTextChanged();
}

void ChatSearchController::resetCounts()
{
    if (m_messages == 0 && m_chats == 0 && m_unreadable == 0)
        return;
    m_messages = 0;
    m_chats = 0;
    m_unreadable = 0;
    Q_EMIT countsChanged();
}
