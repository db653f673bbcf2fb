#include "chat/openconversation.h"

#include "base/async.h"
#include "base/interaction.h"
#include "base/log.h"
#include "chat/chatliststore.h"
#include "chat/chatmessage.h"
#include "storage/datapaths.h"
#include "storage/storefiles.h"
#include "students/studentcatalogue.h"

#include <QFileInfo>
#include <QFuture>
#include <QSet>

#include <QCoroFuture>
#include <QCoroSignal>

/// One append to a closed chat's file. Its signal is emitted once, so each waiter wakes up
/// once however many appends end in the same pass of the event loop.
class ClosedChatWrite : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void finished();
};

namespace {

/// Conversations up to this size parse within about one frame; handing them to a worker
/// would only add two thread wake-ups to the opening. Longer ones are read on the worker
/// pool so that the window keeps drawing.
constexpr qint64 InlineReadLimit = 4 * 1024 * 1024;

/// The turns of a conversation file, or why it could not be read.
struct ReadTurns {
    ConversationTurns turns;
    QString error;
};

ReadTurns readTurns(const QString &path)
{
    Result<ConversationTurns> turns = ConversationFile::readTurns(path);
    if (!turns)
        return { {}, turns.error().text };
    return { std::move(turns).value(), {} };
}

QFuture<ReadTurns> readOnWorker(const QString &path)
{
    return Async::onWorker([path] { return readTurns(path); });
}

/// Releasing ten thousand turns takes milliseconds; the worker pool does it instead.
void releaseOnWorker(ConversationTurns turns)
{
    if (turns.isEmpty())
        return;
    QThreadPool::globalInstance()->start([turns = std::move(turns)]() mutable { turns = {}; });
}

} // namespace

OpenConversation::OpenConversation(const DataPaths &paths, SafeWriter &writer, Interaction &ui,
    StudentCatalogue &catalogue, ChatListStore &chatList, QObject *parent)
    : QObject(parent)
    , m_paths(paths)
    , m_writer(writer)
    , m_ui(ui)
    , m_catalogue(catalogue)
    , m_chatList(chatList)
{
    connect(&m_chatList, &ChatListStore::chatRemoved, this, &OpenConversation::closeDeletedChat);
    // A chat list read anew (after an import) may hold other files under the same ids: the
    // open chat closes, so no later save writes its old turns over an imported file.
    connect(&m_chatList, &ChatListStore::groupsAboutToBeReset, this, [this] {
        if (!m_chatId.isEmpty())
            closeOpenChat();
    });
}

void OpenConversation::setCurrentSkinIndex(qint64 index)
{
    if (m_skinIndex == index)
        return;
    m_skinIndex = index;
    Q_EMIT currentSkinIndexChanged();
}

void OpenConversation::setDirty(bool dirty)
{
    if (m_dirty == dirty)
        return;
    m_dirty = dirty;
    Q_EMIT dirtyChanged();
}

void OpenConversation::replaceTurns(ConversationTurns turns, bool isChange)
{
    const int before = count();
    Q_EMIT messagesAboutToBeReset();
    std::swap(m_turns, turns);
    if (isChange)
        ++m_revision;
    Q_EMIT messagesReset();
    if (before != count())
        Q_EMIT countChanged();
    releaseOnWorker(std::move(turns));
}

QCoro::Task<bool> OpenConversation::openChat(ChatTile tile, Layout layout)
{
    const quint64 generation = ++m_openGeneration;
    m_ui.setBusy(true);
    // Unsaved turns of the chat open now are written first. The landscape layout always
    // does this and shows an empty list while the next chat loads; in the portrait layout
    // it only happens when turns would otherwise be lost.
    // Turns added while that save runs belong to the same chat and are saved too.
    while (layout == Layout::Landscape || m_dirty) {
        const Result<> saved = co_await saveConversation();
        if (!saved.ok()) {
            // Unsaved turns are dropped only when the user says so; otherwise the chat
            // stays open with them, to be saved later.
            m_ui.setBusy(false);
            const bool drop = co_await m_ui.confirm(QStringLiteral("保存失败"),
                QStringLiteral("当前聊天的消息没有保存成功（") + saved.error().text
                    + QStringLiteral("）。仍然打开另一个聊天并丢弃这些未保存的消息吗？"));
            if (!drop || generation != m_openGeneration) {
                if (generation == m_openGeneration)
                    m_ui.toast(QStringLiteral("未保存的消息已保留，请稍后再保存"));
                co_return false;
            }
            m_ui.setBusy(true);
            break;
        }
        if (!m_dirty || m_chatId.isEmpty())
            break;
    }
    // Nothing counts as open while the next chat loads: an answer that arrives meanwhile
    // for the chat being left goes to its file (`appendTurnsTo`) instead of into turns that
    // are about to be replaced, and no save can write the list the landscape layout empties
    // over that file.
    if (!m_chatId.isEmpty()) {
        m_chatId.clear();
        Q_EMIT chatChanged();
    }
    if (layout == Layout::Landscape)
        replaceTurns({});
    if (generation != m_openGeneration) {
        m_ui.setBusy(false);
        co_return false;
    }

    // An answer being written into this chat's file is waited for, and one that arrives
    // while the file is read is added after it.
    QCoro::Task<> written = closedWriteDone(tile.chatTileUID);
    co_await std::move(written);
    if (generation != m_openGeneration) {
        m_ui.setBusy(false);
        co_return false;
    }
    m_openingChatId = tile.chatTileUID;
    m_openingGeneration = generation;
    const QString path = m_paths.conversationFile(tile.chatTileUID);
    ReadTurns read;
    if (ChatTile::isPlainId(tile.chatTileUID)) {
        if (QFileInfo(path).size() <= InlineReadLimit) {
            read = readTurns(path);
        } else {
            QFuture<ReadTurns> reading = readOnWorker(path);
            read = co_await reading;
        }
    } else {
        Log::line(QStringLiteral("聊天ID不是文件名，按空对话打开: ") + tile.chatTileUID);
    }
    if (generation != m_openGeneration) {
        // Nothing of what an overtaken opening read counts: the chat that does open has its
        // own file and state.
        abandonOpening(generation, tile.chatTileUID);
        m_ui.setBusy(false);
        co_return false;
    }
    m_openingChatId.clear();
    const ConversationTurns late = m_lateTurns.take(tile.chatTileUID);
    // Without a copy beside it the damaged file is never written over.
    m_keepFile = !read.error.isEmpty() && !setAsideUnreadable(path, read.error);
    m_refusalShown = false;
    ConversationTurns turns = std::move(read.turns);
    turns.append(late);
    // The chat and its turns change together, so no save in between can write one chat's
    // turns into another chat's file.
    m_senderId = tile.senderId;
    m_chatId = tile.chatTileUID;
    Q_EMIT chatChanged();
    replaceTurns(std::move(turns));
    setDirty(!late.isEmpty());
    setCurrentSkinIndex(0);
    if (!late.isEmpty())
        Async::start(saveConversation(), QStringLiteral("保存消息记录"));

    // The speakers of a long conversation are collected on the worker as well.
    const ConversationTurns shown = m_turns;
    QFuture<QList<qint64>> scanning = Async::onWorker([shown] { return messageSenders(shown); });
    const QList<qint64> speakers = co_await scanning;
    if (generation != m_openGeneration) {
        m_ui.setBusy(false);
        co_return false;
    }
    // The store's copy of the tile is the newest; the caller's copy stands in when the chat
    // is not in the list.
    const std::optional<ChatTile> stored = m_chatList.findChat(m_chatId);
    const QStringList saved = ChatListStore::usualStudentsOf(stored ? stored : std::optional(tile));
    const QStringList usual = usualStudentsFrom(saved, m_senderId, speakers, m_catalogue);
    m_catalogue.setUsualStudents(usual);
    m_chatList.setUsualStudents(m_chatId, usual, false);

    m_ui.setBusy(false);
    m_ui.toast(QStringLiteral("成功获取AI聊天记录(*^_^*)"));
    Q_EMIT opened();
    m_chatList.setUnreadNum(m_chatId, 0);
    co_return true;
}

void OpenConversation::abandonOpening(quint64 generation, const QString &chatId)
{
    if (m_openingGeneration == generation)
        m_openingChatId.clear();
    // A newer opening that reads the same chat takes its late turns after what it reads;
    // otherwise they go to the chat's file.
    if (m_openingChatId == chatId)
        return;
    const ConversationTurns late = m_lateTurns.take(chatId);
    if (!late.isEmpty())
        Async::start(appendTurnsTo(chatId, late), QStringLiteral("保存AI回复"));
}

ConversationTurn OpenConversation::makeTurn(
    qint64 senderId, const QString &content, qint64 messageType, qint64 skinIndex) const
{
    const QString name = senderId == 1 ? QString() : m_catalogue.displayName(senderId, 0);
    return ConversationTurn::fromMessage(
        ChatMessage::make(senderId, content, messageType, skinIndex, name));
}

void OpenConversation::appendOne(ConversationTurn turn)
{
    const int row = count();
    Q_EMIT turnAboutToBeAppended(row);
    m_turns.append(std::move(turn));
    ++m_revision;
    Q_EMIT turnAppended(row);
    Q_EMIT countChanged();
    setDirty(true);
}

void OpenConversation::appendTurn(qint64 senderId, const QString &content, qint64 messageType)
{
    appendTurnWithSkin(senderId, content, messageType, m_skinIndex);
}

void OpenConversation::appendTurnWithSkin(
    qint64 senderId, const QString &content, qint64 messageType, qint64 skinIndex)
{
    appendOne(makeTurn(senderId, content, messageType, skinIndex));
}

QCoro::Task<Result<>> OpenConversation::appendTurnsTo(QString chatId, ConversationTurns turns)
{
    if (turns.isEmpty())
        co_return Result<>::success();
    if (!ChatTile::isPlainId(chatId))
        co_return Result<>::failure(QStringLiteral("聊天ID不是文件名，不保存: ") + chatId);
    // While an earlier append to the same file runs, the chat may open, start opening or be
    // deleted: after the wait everything is read afresh.
    for (;;) {
        if (chatId == m_chatId) {
            // Handed over: a failed save leaves them unsaved in the open chat, saved later.
            for (const ConversationTurn &turn : std::as_const(turns))
                appendOne(turn);
            co_await saveConversation();
            co_return Result<>::success();
        }
        if (!m_chatList.findChat(chatId)) {
            Log::line(QStringLiteral("聊天已删除，AI回复未保存: ") + chatId);
            co_return Result<>::success();
        }
        if (chatId == m_openingChatId) {
            // The chat is being read right now; the opening adds these after what it read.
            m_lateTurns[chatId].append(turns);
            co_return Result<>::success();
        }
        // One append at a time per file, in the order they came, and an opening of this
        // chat waits for it.
        const std::shared_ptr<ClosedChatWrite> earlier = m_writingClosed.value(chatId);
        if (!earlier)
            break;
        auto finished = qCoro(earlier.get(), &ClosedChatWrite::finished);
        co_await std::move(finished);
    }
    const auto gate = std::make_shared<ClosedChatWrite>();
    m_writingClosed.insert(chatId, gate);
    const QString path = m_paths.conversationFile(chatId);
    ReadTurns stored = readTurns(path);
    Result<> result = Result<>::success();
    // A damaged file is kept beside as it was, and the answer starts the file anew.
    if (!stored.error.isEmpty() && !setAsideUnreadable(path, stored.error)) {
        result = Result<>::failure(stored.error);
    } else {
        ConversationTurns all = std::move(stored.turns);
        all.append(turns);
        SafeWriter::Producer produce = [all] { return ConversationFile::encode(all); };
        QCoro::Task<Result<>> writing = m_writer.write(path, produce);
        result = co_await std::move(writing);
    }
    m_writingClosed.remove(chatId);
    Q_EMIT gate->finished();
    if (!result.ok()) {
        Log::line(QStringLiteral("AI回复写入聊天记录失败: ") + result.error().text);
        co_return result;
    }
    if (const std::optional<ChatTile> tile = m_chatList.findChat(chatId))
        m_chatList.setUnreadNum(chatId, tile->unreadNum + turns.size());
    co_return result;
}

QCoro::Task<Result<>> OpenConversation::saveConversation()
{
    if (!m_dirty || m_chatId.isEmpty())
        co_return Result<>::success();
    if (m_keepFile) {
        // Said once to the user (every turn's end saves), logged every time.
        const QString refused = QStringLiteral("聊天记录文件无法读取也无法备份，未保存");
        Log::line(refused + QStringLiteral(": ") + m_chatId);
        if (!std::exchange(m_refusalShown, true))
            m_ui.toast(refused);
        co_return Result<>::failure(refused);
    }
    if (!ChatTile::isPlainId(m_chatId)) {
        const QString error = QStringLiteral("聊天ID不是文件名，不保存: ") + m_chatId;
        Log::line(error);
        co_return Result<>::failure(error);
    }
    // The snapshot shares the turns; appending later copies them on this thread while the
    // worker serialises its own version.
    const ConversationTurns snapshot = m_turns;
    const quint64 revision = m_revision;
    const QString chatId = m_chatId;
    SafeWriter::Producer produce = [snapshot] { return ConversationFile::encode(snapshot); };
    const QString path = m_paths.conversationFile(chatId);
    QCoro::Task<Result<>> writing = m_writer.write(path, produce);
    const Result<> result = co_await std::move(writing);
    // Turns appended (or another chat opened) while writing stay unsaved.
    if (result.ok() && m_chatId == chatId && m_revision == revision)
        setDirty(false);
    co_return result;
}

QCoro::Task<bool> OpenConversation::saveConversationWithNotice()
{
    // Without an open chat nothing is saved, and nothing says it was.
    if (m_chatId.isEmpty()) {
        Q_EMIT noticeSaveFinished(true);
        co_return true;
    }
    if (m_turns.isEmpty()) {
        m_ui.toast(QStringLiteral("保存消息记录成功"));
        Q_EMIT noticeSaveFinished(true);
        co_return true;
    }
    m_ui.setBusy(true);
    const Result<> result = co_await saveConversation();
    m_ui.setBusy(false);
    m_ui.toast(result.ok() ? QStringLiteral("保存消息记录成功")
                           : QStringLiteral("保存消息记录失败: ") + result.error().text);
    Q_EMIT noticeSaveFinished(result.ok());
    co_return result.ok();
}

void OpenConversation::saveWithNotice()
{
    Async::start(saveConversationWithNotice(), QStringLiteral("保存消息记录"));
}

void OpenConversation::clearMessages()
{
    // Not a change to save: a save running now still counts, and the file keeps its turns
    // until a later turn is saved.
    replaceTurns({}, false);
}

bool OpenConversation::setAsideUnreadable(const QString &path, const QString &error)
{
    const Result<QString> copy = StoreFiles::setAsideCorrupt(path);
    Log::line(QStringLiteral("读取聊天记录失败: ") + error
        + (copy ? QStringLiteral("，已备份为 ") + *copy
                : QStringLiteral("（备份失败: ") + copy.error().text + QStringLiteral("）")));
    if (!copy) {
        m_ui.toast(QStringLiteral("聊天记录无法读取，备份也失败了"));
        return false;
    }
    m_ui.toast(QStringLiteral("聊天记录无法读取，已备份为 ") + QFileInfo(*copy).fileName());
    return true;
}

void OpenConversation::closeDeletedChat(const QString &chatTileUid)
{
    if (chatTileUid.isEmpty() || chatTileUid != m_chatId)
        return;
    closeOpenChat();
}

void OpenConversation::closeOpenChat()
{
    m_keepFile = false;
    // A later save must not bring back the files of a deleted chat.
    ++m_openGeneration;
    m_chatId.clear();
    m_senderId = 0;
    replaceTurns({});
    setDirty(false);
    Q_EMIT chatChanged();
    Q_EMIT closed();
}

QList<qint64> OpenConversation::messageSenders(const ConversationTurns &turns)
{
    QList<qint64> senders;
    QSet<qint64> seen;
    for (const ConversationTurn &turn : turns) {
        const std::optional<qint64> sender = turn.senderId();
        if (!sender)
            continue;
        const qint64 id = *sender;
        if (!seen.contains(id)) {
            seen.insert(id);
            senders.append(id);
        }
    }
    return senders;
}

QStringList OpenConversation::usualStudentsFrom(const QStringList &saved, qint64 senderId,
    const QList<qint64> &messageSenders, const StudentCatalogue &catalogue)
{
    QStringList result;
    QSet<qint64> taken;
    const auto candidate = [&](qint64 id, qint64 skin) {
        if (id <= 99 || taken.contains(id))
            return;
        if (!catalogue.mainCatalogue().contains(id) && !catalogue.customStudents().contains(id))
            return;
        taken.insert(id);
        result.append(QString::number(id) + QStringLiteral("||") + QString::number(skin));
    };

    for (const QString &entry : saved) {
        const QStringList pieces = entry.split(QStringLiteral("||"));
        bool ok = false;
        const qint64 id = pieces.first().toLongLong(&ok);
        if (!ok)
            continue;
        qint64 skin = 0;
        if (pieces.size() > 1) {
            skin = pieces.at(1).toLongLong(&ok);
            if (!ok)
                skin = 0;
        }
        candidate(id, skin);
    }
    candidate(senderId, 0);
    for (const qint64 id : messageSenders)
        candidate(id, 0);
    return result;
}

QStringList OpenConversation::computeUsualStudents(const QStringList &saved, qint64 senderId,
    const ConversationTurns &turns, const StudentCatalogue &catalogue)
{
    return usualStudentsFrom(saved, senderId, messageSenders(turns), catalogue);
}

void OpenConversation::refreshUsualStudents()
{
    const std::optional<ChatTile> tile = m_chatList.findChat(m_chatId);
    const QStringList saved = ChatListStore::usualStudentsOf(tile);
    const QStringList usual = computeUsualStudents(saved, m_senderId, m_turns, m_catalogue);
    m_catalogue.setUsualStudents(usual);
    if (usual != saved)
        m_chatList.setUsualStudents(m_chatId, usual, true);
}

QCoro::Task<> OpenConversation::closedWriteDone(QString chatId)
{
    while (const std::shared_ptr<ClosedChatWrite> gate = m_writingClosed.value(chatId)) {
        auto finished = qCoro(gate.get(), &ClosedChatWrite::finished);
        co_await std::move(finished);
    }
}

#include "openconversation.moc"
