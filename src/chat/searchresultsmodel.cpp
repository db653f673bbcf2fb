/*
 * Presents chat search results as a flat list that grows in step with its snippets. `addChat`
 * appends a chat and counts its rows into `m_found`; `advance` then raises `m_shown` over rows
 * whose snippet is present, up to `m_wanted`, which `fetchMore` moves on. At a missing snippet it
 * asks `ChatSearch` for a page and runs again when that arrives. Views see only the first
 * `m_shown` rows, so `data` and `target` can rely on a snippet being there.
 */
#include "chat/searchresultsmodel.h"

#include "students/studentcatalogue.h"

#include <algorithm>

SearchResultsModel::SearchResultsModel(
    ChatSearch &search, const StudentCatalogue &catalogue, QObject *parent)
    : QAbstractListModel(parent)
    , m_search(search)
    , m_catalogue(catalogue)
{
}

int SearchResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_shown;
}

// Needs a row from 0 to below `m_found`. With chats starting at rows 0, 3 and 4, row 3 makes the
// search stop at the third chat; one step back gives the second, place 0.
std::pair<int, int> SearchResultsModel::locate(int row) const
{
    const auto it = std::upper_bound(m_chats.cbegin(), m_chats.cend(), row,
        [](int r, const Chat &chat) { return r < chat.firstRow; });
    const int chat = int(it - m_chats.cbegin()) - 1;
    return { chat, row - m_chats.at(chat).firstRow };
}

// A name match takes place 0 and shifts the messages by one: with two snippets loaded, place 2 is
// the second snippet and place 3 gives null. The pointer leads into `m_chats`, so use it before
// the list changes.
const SearchSnippet *SearchResultsModel::snippetAt(int chat, int local) const
{
    const ChatSearchResult &r = m_chats.at(chat).result;
    if (r.nameMatch) {
        if (local == 0)
            return &*r.nameMatch;
        --local;
    }
    return local < r.snippets.size() ? &r.snippets.at(local) : nullptr;
}

// Relies on ranges that are sorted and do not overlap, as `SearchQuery::ranges` returns them.
// "abcd" with the range {1, 2} gives "a", "bc" as the match, and "d"; empty pieces are left out.
QVariantList SearchResultsModel::snippetParts(const SearchSnippet &snippet)
{
    QVariantList parts;
    const auto part = [&](int from, int to, bool match) {
        if (to > from)
            parts.append(
                QVariantMap { { QStringLiteral("text"), snippet.text.mid(from, to - from) },
                    { QStringLiteral("match"), match } });
    };
    int at = 0;
    for (const MatchRange &r : snippet.ranges) {
        part(at, r.start, false);
        part(r.start, r.start + r.length, true);
        at = r.start + r.length;
    }
    part(at, int(snippet.text.size()), false);
    return parts;
}

QVariant SearchResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_shown)
        return {};
    const auto [chat, local] = locate(index.row());
    const ChatSearchResult &r = m_chats.at(chat).result;
    // Not null here: `advance` shows a row only once its snippet is present, and snippets are
    // removed only by `clear`.
    const SearchSnippet *s = snippetAt(chat, local);
    const bool chatRow = r.nameMatch && local == 0;
    switch (role) {
    case KindRole:
        return chatRow ? QStringLiteral("chat") : QStringLiteral("message");
    case ChatIdRole:
        return r.chat.chatId;
    case ChatTitleRole:
        return r.chat.title;
    case SenderIdRole:
        return r.chat.senderId;
    case AvatarSourceRole:
        return m_catalogue.avatarSource(r.chat.senderId, 0).url;
    case MessageIndexRole:
        return s->messageIndex;
    case SpeakerIdRole:
        return s->speakerId;
    case SnippetRole:
        return s->text;
    case MatchRangesRole: {
        QVariantList ranges;
        for (const MatchRange &m : s->ranges)
            ranges.append(QVariantMap {
                { QStringLiteral("start"), m.start }, { QStringLiteral("length"), m.length } });
        return ranges;
    }
    case SnippetPartsRole:
        return snippetParts(*s);
    case PictureRole:
        return s->picture;
    case ChatHitCountRole:
        return int(r.hits.size());
    case FirstInChatRole:
        return local == 0;
    default:
        return {};
    }
}

QHash<int, QByteArray> SearchResultsModel::roleNames() const
{
    return {
        { KindRole, "kind" },
        { ChatIdRole, "chatId" },
        { ChatTitleRole, "chatTitle" },
        { SenderIdRole, "senderId" },
        { AvatarSourceRole, "avatarSource" },
        { MessageIndexRole, "messageIndex" },
        { SpeakerIdRole, "speakerId" },
        { SnippetRole, "snippet" },
        { MatchRangesRole, "matchRanges" },
        { SnippetPartsRole, "snippetParts" },
        { PictureRole, "picture" },
        { ChatHitCountRole, "chatHitCount" },
        { FirstInChatRole, "firstInChat" },
    };
}

bool SearchResultsModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_shown < m_found;
}

void SearchResultsModel::fetchMore(const QModelIndex &parent)
{
    if (parent.isValid())
        return;
    // The maximum keeps a larger earlier request. Repeated calls while a page is being read leave
    // `m_shown` as it is, so they do not add up.
    m_wanted = std::max(m_wanted, m_shown + PageSize);
    advance();
}

void SearchResultsModel::clear()
{
    // Makes the callback of a request still under way return early. That callback then leaves
    // `m_loading` alone, which is why it is reset below; otherwise `advance` would not request
    // again.
    ++m_epoch;
    beginResetModel();
    m_chats.clear();
    m_found = 0;
    m_shown = 0;
    m_wanted = PageSize;
    endResetModel();
    setLoading(false);
    Q_EMIT countChanged();
}

void SearchResultsModel::addChat(const ChatSearchResult &result)
{
    // `firstRow` is the count before this chat is added. A chat without rows is dropped, since two
    // chats with the same `firstRow` would confuse `locate`.
    Chat chat { result, m_found };
    if (chat.rows() == 0)
        return;
    m_found += chat.rows();
    m_chats.append(std::move(chat));
    advance();
}

QVariantMap SearchResultsModel::target(int row) const
{
    if (row < 0 || row >= m_shown)
        return {};
    const auto [chat, local] = locate(row);
    return { { QStringLiteral("chatId"), m_chats.at(chat).result.chat.chatId },
        { QStringLiteral("messageIndex"), snippetAt(chat, local)->messageIndex } };
}

void SearchResultsModel::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged();
}

// Suppose a chat has 80 hits, 10 snippets and no name match, and 50 rows are wanted. Rows 0 to 9
// are shown, then a page is requested from hit 10; with 50 more snippets, the next run shows rows
// up to 49.
void SearchResultsModel::advance()
{
    int ready = m_shown;
    int missingChat = -1;
    int missingHit = 0;
    while (ready < m_wanted && ready < m_found) {
        const auto [chat, local] = locate(ready);
        if (!snippetAt(chat, local)) {
            missingChat = chat;
            // Snippets are filled in hit order, so the first missing one is at the current size of
            // the list.
            missingHit = int(m_chats.at(chat).result.snippets.size());
            break;
        }
        ++ready;
    }
    if (ready > m_shown) {
        beginInsertRows({}, m_shown, ready - 1);
        m_shown = ready;
        endInsertRows();
        Q_EMIT countChanged();
    }
    // Only one request runs at a time; its callback calls `advance` again and picks up whatever
    // was added or asked for meanwhile.
    if (missingChat < 0 || m_loading)
        return;
    setLoading(true);
    const quint64 epoch = m_epoch;
    m_search.loadSnippets(m_chats.at(missingChat).result, missingHit, PageSize, this,
        [this, epoch, missingChat, missingHit](QList<SearchSnippet> snippets) {
            if (epoch != m_epoch)
                return;
            QList<SearchSnippet> &have = m_chats[missingChat].result.snippets;
            // Appends only if the list still ends where the request began, so no hit gets its
            // snippet twice or out of place.
            if (have.size() == missingHit)
                have.append(snippets);
            // Must come before `advance`, which requests nothing while `m_loading` is set.
            setLoading(false);
            advance();
        });
}
