#include "chat/chatsearch.h"

#include "base/fd.h"
#include "base/log.h"
#include "chat/bubblerules.h"
#include "chat/chatliststore.h"
#include "chat/conversationscanner.h"
#include "chat/searchfold.h"
#include "storage/datapaths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using Verdict = ByteAnchor::Verdict;

/// Each worker thread keeps its scanner (and so its buffer) from chat to chat.
ConversationScanner &threadScanner()
{
    thread_local ConversationScanner scanner;
    return scanner;
}

QStringList foldAll(const QStringList &texts)
{
    QStringList folded;
    folded.reserve(texts.size());
    for (const QString &t : texts)
        folded.append(SearchFold::foldText(t));
    return folded;
}

bool isPicture(const QString &content, qint64 messageType)
{
    const BubbleRules::Fill fill = BubbleRules::fillFor(content, messageType, true);
    return fill == BubbleRules::Fill::SizedImage || fill == BubbleRules::Fill::FittedImage;
}

/// The snippet of a message around its first match; of its start when it no longer
/// matches (it changed since it was found).
SearchSnippet snippetOf(const SearchQuery &query, const ScannedTurn &turn, int index)
{
    SearchSnippet s;
    const QStringList folded = foldAll(turn.contents);
    int text = 0;
    int position = 0;
    if (const auto found = query.find(folded)) {
        text = found->text;
        position = found->position;
    }
    if (text < turn.contents.size()) {
        s = query.snippet(turn.contents.at(text), folded.at(text), position);
        s.picture = isPicture(turn.contents.at(text), turn.messageType);
    }
    s.messageIndex = index;
    s.speakerId = turn.senderId;
    return s;
}

SearchSnippet goneSnippet(int index)
{
    SearchSnippet s;
    s.messageIndex = index;
    return s;
}

std::optional<SearchSnippet> nameMatch(const SearchChat &chat, const SearchQuery &query)
{
    for (const QString *text : { &chat.title, &chat.name }) {
        const QString folded = SearchFold::foldText(*text);
        if (const auto found = query.find({ folded })) {
            SearchSnippet s = query.snippet(*text, folded, found->position);
            s.speakerId = chat.senderId;
            return s;
        }
    }
    return std::nullopt;
}

FileStamp stampOf(const struct stat &st)
{
    return { quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
        qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec };
}

/// Opens a conversation file for reading: the descriptor, an invalid one for a missing
/// file (an empty conversation), or why it cannot be read.
Result<Fd> openConversation(const QString &path, FileStamp *stamp)
{
    const QByteArray name = QFile::encodeName(path);
    Fd fd(::open(name.constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT || errno == ENOTDIR)
            return Fd();
        return Error { FdIo::errnoText(errno), errno };
    }
    struct stat st {
    };
    if (::fstat(fd.get(), &st) != 0)
        return Error { FdIo::errnoText(errno), errno };
    if (!S_ISREG(st.st_mode))
        return Error { QStringLiteral("不是文件") };
    *stamp = stampOf(st);
    return fd;
}

QList<SearchSnippet> snippetsFromTurns(
    const ConversationTurns &turns, const QList<SearchHit> &hits, const SearchQuery &query)
{
    QList<SearchSnippet> out;
    for (const SearchHit &hit : hits) {
        const Result<ChatMessage> m
            = hit.index < turns.size() ? turns.at(hit.index).message() : Error {};
        out.append(
            m ? snippetOf(query, { m->senderId, m->messageType, m->messageContentList }, hit.index)
              : goneSnippet(hit.index));
    }
    return out;
}

/// Snippets read at the hits' offsets while the file is the one searched; otherwise the
/// messages are found anew by their positions.
QList<SearchSnippet> snippetsFromFile(ConversationScanner &scanner, int fd, bool unchanged,
    const QList<SearchHit> &hits, const SearchQuery &query)
{
    QList<SearchSnippet> out;
    if (unchanged) {
        for (const SearchHit &hit : hits) {
            const auto element = scanner.elementAt(fd, hit.offset, hit.length);
            const auto turn = element ? ConversationScanner::decode(*element) : std::nullopt;
            out.append(turn ? snippetOf(query, *turn, hit.index) : goneSnippet(hit.index));
        }
        return out;
    }
    QHash<int, SearchSnippet> found;
    int last = -1;
    for (const SearchHit &hit : hits) {
        found.insert(hit.index, goneSnippet(hit.index));
        last = std::max(last, int(hit.index));
    }
    scanner.walk(fd, [&](const ScannedElement &e) {
        const auto it = found.find(e.index);
        if (it != found.end()) {
            if (const auto turn = ConversationScanner::decode(e))
                *it = snippetOf(query, *turn, e.index);
        }
        return e.index < last;
    });
    for (const SearchHit &hit : hits)
        out.append(found.value(hit.index));
    return out;
}

/// One chat searched: its results, or that its file could not be read.
struct ChatOutcome {
    ChatSearchResult result;
    QString unreadable; ///< why the file could not be read; "" when it could
    bool hasResults() const { return result.nameMatch || !result.hits.isEmpty(); }
};

void searchTurns(const ConversationTurns &turns, const SearchQuery &query,
    const std::atomic<bool> &cancel, ChatSearchResult &result)
{
    for (qsizetype i = turns.size() - 1; i >= 0; --i) {
        if ((i & 255) == 0 && cancel.load(std::memory_order_relaxed))
            return;
        const Result<ChatMessage> m = turns.at(i).message();
        if (!m || !query.find(foldAll(m->messageContentList)))
            continue;
        result.hits.append({ qint32(i), 0, -1 });
    }
    result.snippets
        = snippetsFromTurns(turns, result.hits.mid(0, ChatSearch::FirstSnippets), query);
}

void searchFile(const QString &path, const SearchQuery &query, const std::atomic<bool> &cancel,
    ChatOutcome &out)
{
    Result<Fd> fd = openConversation(path, &out.result.stamp);
    if (!fd) {
        out.unreadable = fd.error().text;
        return;
    }
    if (!fd->valid())
        return;
    ConversationScanner &scanner = threadScanner();
    QList<SearchHit> hits;
    const bool decides = query.anchorDecides();
    const auto outcome = scanner.search(
        fd->get(), query.anchor(),
        [&](const ScannedElement &e) {
            if (e.verdict != Verdict::Certain || !decides) {
                const auto turn = ConversationScanner::decode(e);
                if (!turn || !query.find(foldAll(turn->contents)))
                    return true;
            }
            hits.append({ e.index, qint32(e.text.size()), e.offset });
            return true;
        },
        &cancel);
    if (outcome == ConversationScanner::Outcome::Cancelled)
        return;
    if (outcome != ConversationScanner::Outcome::Finished) {
        out.unreadable = scanner.error();
        return;
    }
    std::reverse(hits.begin(), hits.end());
    out.result.snippets
        = snippetsFromFile(scanner, fd->get(), true, hits.mid(0, ChatSearch::FirstSnippets), query);
    out.result.hits = std::move(hits);
}

} // namespace

struct ChatSearch::Run {
    quint64 id = 0;
    std::shared_ptr<const SearchQuery> query;
    QList<SearchChat> chats;
    ConversationTurns openTurns;
    std::atomic<bool> cancelled { false };
    std::atomic<int> next { 0 };
    std::atomic<int> workers { 0 };
    QElapsedTimer clock;
    std::mutex mutex; ///< guards what follows
    std::vector<std::optional<ChatOutcome>> done; ///< finished chats not yet delivered
    int delivered = 0;
    SearchSummary summary;
};

ChatSearch::ChatSearch(QObject *parent)
    : QObject(parent)
{
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 8));
}

ChatSearch::~ChatSearch()
{
    cancel();
    m_pool.waitForDone();
}

void ChatSearch::setThreadCount(int threads)
{
    m_pool.setMaxThreadCount(std::max(1, threads));
}

QList<SearchChat> ChatSearch::chatsOf(
    const ChatListStore &store, const DataPaths &paths, const QString &openChatId)
{
    QList<SearchChat> chats;
    QSet<QString> seen;
    for (const ChatTileGroup &group : store.groups()) {
        for (const ChatTile &tile : group.chatTiles) {
            // A chat opens by its id, so a second tile of the same id shows the same chat.
            if (seen.contains(tile.chatTileUID))
                continue;
            seen.insert(tile.chatTileUID);
            SearchChat chat;
            chat.chatId = tile.chatTileUID;
            chat.senderId = tile.senderId;
            chat.title = tile.tileTitle;
            chat.name = tile.chatTileName;
            if (ChatTile::isPlainId(tile.chatTileUID))
                chat.file = paths.conversationFile(tile.chatTileUID);
            chat.open = !openChatId.isEmpty() && tile.chatTileUID == openChatId;
            chats.append(chat);
        }
    }
    return chats;
}

quint64 ChatSearch::start(
    const QString &query, QList<SearchChat> chats, ConversationTurns openTurns)
{
    cancel();
    auto parsed = std::make_shared<const SearchQuery>(query);
    if (parsed->isEmpty())
        return 0;
    auto run = std::make_shared<Run>();
    run->id = ++m_lastRun;
    run->query = std::move(parsed);
    run->chats = std::move(chats);
    run->openTurns = std::move(openTurns);
    run->done.resize(size_t(run->chats.size()));
    run->summary.chats = int(run->chats.size());
    run->clock.start();
    m_run = run;
    m_current = run->id;
    m_running = true;
    const int workers = std::min(m_pool.maxThreadCount(), int(run->chats.size()));
    run->workers = workers;
    if (workers == 0) {
        QMetaObject::invokeMethod(
            this, [this, id = run->id] { end(id, {}); }, Qt::QueuedConnection);
        return run->id;
    }
    for (int i = 0; i < workers; ++i)
        m_pool.start([this, run] { work(run); });
    return run->id;
}

void ChatSearch::cancel()
{
    if (m_run)
        m_run->cancelled = true;
    m_run.reset();
    m_current = 0;
    m_running = false;
}

void ChatSearch::work(std::shared_ptr<Run> run)
{
    const int count = int(run->chats.size());
    const SearchQuery &query = *run->query;
    for (;;) {
        if (run->cancelled.load(std::memory_order_relaxed))
            break;
        const int i = run->next.fetch_add(1);
        if (i >= count)
            break;
        ChatOutcome outcome;
        ChatSearchResult &result = outcome.result;
        result.order = i;
        result.chat = run->chats.at(i);
        result.query = run->query;
        result.nameMatch = nameMatch(result.chat, query);
        if (result.chat.open) {
            result.turns = run->openTurns;
            searchTurns(result.turns, query, run->cancelled, result);
        } else if (!result.chat.file.isEmpty()) {
            searchFile(result.chat.file, query, run->cancelled, outcome);
        }
        if (run->cancelled.load(std::memory_order_relaxed))
            break;

        std::lock_guard lock(run->mutex);
        run->done[size_t(i)] = std::move(outcome);
        QList<ChatSearchResult> ready;
        QStringList skipped;
        while (run->delivered < count && run->done[size_t(run->delivered)]) {
            ChatOutcome &d = *run->done[size_t(run->delivered)];
            if (!d.unreadable.isEmpty()) {
                ++run->summary.unreadable;
                skipped.append(d.result.chat.chatId + QStringLiteral(": ") + d.unreadable);
            } else if (d.hasResults()) {
                ++run->summary.chatsWithResults;
                run->summary.messages += d.result.hits.size();
                ready.append(std::move(d.result));
            }
            run->done[size_t(run->delivered)].reset();
            ++run->delivered;
        }
        // Posted while the lock is held, so deliveries arrive in chat-list order.
        QMetaObject::invokeMethod(
            this,
            [this, id = run->id, ready = std::move(ready), skipped = std::move(skipped),
                searched = run->delivered, unreadable = run->summary.unreadable] {
                for (const QString &line : skipped)
                    Log::line(QStringLiteral("搜索时跳过无法读取的聊天记录 ") + line);
                deliver(id, ready, searched, unreadable);
            },
            Qt::QueuedConnection);
    }
    if (run->workers.fetch_sub(1) == 1 && !run->cancelled) {
        std::lock_guard lock(run->mutex);
        SearchSummary summary = run->summary;
        summary.elapsedMs = run->clock.elapsed();
        QMetaObject::invokeMethod(
            this, [this, id = run->id, summary] { end(id, summary); }, Qt::QueuedConnection);
    }
}

void ChatSearch::deliver(quint64 run, QList<ChatSearchResult> results, int searched, int unreadable)
{
    if (run != m_current)
        return;
    for (const ChatSearchResult &r : std::as_const(results))
        Q_EMIT chatFound(run, r);
    Q_EMIT progressed(run, searched, unreadable);
}

void ChatSearch::end(quint64 run, SearchSummary summary)
{
    if (run != m_current)
        return;
    m_running = false;
    Q_EMIT finished(run, summary);
}

void ChatSearch::loadSnippets(const ChatSearchResult &result, int from, int count, QObject *context,
    std::function<void(QList<SearchSnippet>)> done)
{
    const QList<SearchHit> hits = result.hits.mid(from, count);
    QPointer<QObject> guard(context);
    m_pool.start([this, hits, guard, done = std::move(done), query = result.query,
                     open = result.chat.open, turns = result.turns, file = result.chat.file,
                     stamp = result.stamp] {
        QList<SearchSnippet> snippets;
        if (open) {
            snippets = snippetsFromTurns(turns, hits, *query);
        } else {
            FileStamp now;
            Result<Fd> fd = openConversation(file, &now);
            if (fd && fd->valid()) {
                snippets = snippetsFromFile(threadScanner(), fd->get(), now == stamp, hits, *query);
            } else {
                for (const SearchHit &hit : hits)
                    snippets.append(goneSnippet(hit.index));
            }
        }
        QMetaObject::invokeMethod(
            this,
            [guard, done, snippets] {
                if (guard)
                    done(snippets);
            },
            Qt::QueuedConnection);
    });
}
