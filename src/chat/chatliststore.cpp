#include "chat/chatliststore.h"

#include "base/async.h"
#include "base/interaction.h"
#include "base/log.h"
#include "chat/chatmessage.h"
#include "storage/datapaths.h"
#include "storage/storefiles.h"
#include "students/estudent.h"
#include "students/studentcatalogue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>

namespace {

const QString UsualStudentsKey = QStringLiteral("usualStudents");

/// Longer previews keep their first 20 characters (never half a surrogate pair) and "...".
QString shortenPreview(const QString &text)
{
    constexpr int Limit = 20;
    qsizetype units = 0;
    int characters = 0;
    while (units < text.size() && characters < Limit) {
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
        ++characters;
    }
    return units < text.size() ? text.left(units) + QStringLiteral("...") : text;
}

} // namespace

ChatListStore::ChatListStore(const DataPaths &paths, SafeWriter &writer, Interaction &ui,
    const StudentCatalogue &catalogue, QObject *parent)
    : QObject(parent)
    , m_paths(paths)
    , m_writer(writer)
    , m_ui(ui)
    , m_catalogue(catalogue)
{
}

bool ChatListStore::validTile(int group, int tile) const
{
    return validGroup(group) && tile >= 0 && tile < m_groups.at(group).chatTiles.size();
}

Result<> ChatListStore::readInto(const QByteArray &bytes)
{
    const Result<QJsonValue> decoded = StoreFiles::decodeStoreText(bytes);
    if (!decoded)
        return decoded.error();
    if (!decoded->isArray())
        return {};
    // A record that cannot be read costs only itself: a group without its name or list is
    // left out, and so is a chat that fails, while its group and the groups after it stay.
    QStringList problems;
    const QJsonArray list = decoded->toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("第%1个分组").arg(i + 1);
        const QJsonObject object = list.at(i).toObject();
        if (!list.at(i).isObject()) {
            problems << where + QStringLiteral(": 不是对象");
            continue;
        }
        QJsonArray tiles = object.value(QLatin1String("chatTiles")).toArray();
        QJsonObject shell = object;
        shell.insert(QStringLiteral("chatTiles"), QJsonArray());
        if (!object.value(QLatin1String("chatTiles")).isArray())
            shell.remove(QStringLiteral("chatTiles"));
        Result<ChatTileGroup> group = ChatTileGroup::fromJson(shell);
        if (!group) {
            problems << where + QStringLiteral(": ") + group.error().text;
            continue;
        }
        for (qsizetype t = 0; t < tiles.size(); ++t) {
            Result<ChatTile> tile = tiles.at(t).isObject()
                ? ChatTile::fromJson(tiles.at(t).toObject())
                : Result<ChatTile>::failure(QStringLiteral("聊天项不是对象"));
            if (tile)
                group->chatTiles.append(std::move(tile).value());
            else
                problems << where + QStringLiteral("第%1个聊天: ").arg(t + 1) + tile.error().text;
        }
        m_groups.append(std::move(group).value());
    }
    if (problems.isEmpty())
        return {};
    return Result<>::failure(problems.join(QStringLiteral("; ")));
}

void ChatListStore::markLoaded()
{
    if (m_loaded)
        return;
    m_loaded = true;
    Q_EMIT loadedChanged();
}

Result<bool> ChatListStore::readFile(const QString &path, bool reloading)
{
    m_keepFile.clear();
    const Result<std::optional<QByteArray>> bytes = StoreFiles::readIfExists(path);
    if (!bytes) {
        // What cannot be read cannot be kept aside either: the file stays untouched.
        m_keepFile = bytes.error().text;
        return bytes.error();
    }
    if (!*bytes)
        return false;
    const Result<> read = readInto(**bytes);
    if (read)
        return true;
    // Records were left out: the next save may replace the file only once the damaged
    // original is kept aside.
    const Result<QString> copy = StoreFiles::keepCorruptCopy(path, **bytes);
    if (reloading) {
        Log::line(QStringLiteral("重新载入聊天列表失败: ") + read.error().text);
        if (copy)
            m_ui.toast(QStringLiteral("聊天列表有记录无法读取，原文件已备份为 ")
                + QFileInfo(*copy).fileName());
    } else {
        Log::line(QStringLiteral("聊天列表解析失败(已备份为 .corrupt): ") + read.error().text);
    }
    if (!copy) {
        Log::line(QStringLiteral("聊天列表无法备份: ") + copy.error().text);
        m_keepFile = copy.error().text;
    }
    return read.error();
}

Result<> ChatListStore::loadChatList()
{
    const QString path = m_paths.chatListFile();
    const int before = groupCount();
    Q_EMIT groupsAboutToBeReset();
    m_groups.clear();
    const Result<bool> read = readFile(path, false);
    Result<> outcome = read ? Result<>() : Result<>(read.error());
    if (read && !*read) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            outcome = Result<>::failure(file.errorString());
            Log::line(QStringLiteral("无法创建聊天列表文件: ") + outcome.error().text);
        }
    }
    Q_EMIT groupsReset();
    if (before != groupCount())
        Q_EMIT groupCountChanged();
    markLoaded();
    return outcome;
}

void ChatListStore::reloadChatList()
{
    const QString path = m_paths.chatListFile();
    const int before = groupCount();
    Q_EMIT groupsAboutToBeReset();
    m_groups.clear();
    setSelected(-1);
    markLoaded();
    readFile(path, true);
    Q_EMIT groupsReset();
    if (before != groupCount())
        Q_EMIT groupCountChanged();
}

QCoro::Task<Result<>> ChatListStore::saveChatList()
{
    if (!m_loaded)
        co_return Result<>::failure(QStringLiteral("聊天列表尚未载入，不写入"));
    if (!m_keepFile.isEmpty())
        co_return Result<>::failure(
            QStringLiteral("聊天列表文件无法读取或备份，不写入: ") + m_keepFile);
    QByteArray text = ChatListFile::encode(m_groups);
    const QString path = m_paths.chatListFile();
    QCoro::Task<Result<>> writing = m_writer.write(path, std::move(text));
    co_return co_await std::move(writing);
}

void ChatListStore::saveInBackground()
{
    // The save runs on; the writer logs its own failure.
    Async::start(saveChatList(), QStringLiteral("保存聊天列表"));
}

bool ChatListStore::addGroup(const QString &name)
{
    for (const ChatTileGroup &group : std::as_const(m_groups)) {
        if (group.groupName == name) {
            m_ui.toast(QStringLiteral("该组名已存在"));
            return false;
        }
    }
    const int index = groupCount();
    Q_EMIT groupAboutToBeInserted(index);
    m_groups.append(ChatTileGroup { name, {} });
    Q_EMIT groupInserted(index);
    Q_EMIT groupCountChanged();
    Q_EMIT changed();
    saveInBackground();
    return true;
}

void ChatListStore::renameGroup(int groupIndex, const QString &name)
{
    if (!validGroup(groupIndex))
        return;
    m_groups[groupIndex].groupName = name;
    Q_EMIT groupUpdated(groupIndex);
    saveInBackground();
}

void ChatListStore::deleteGroup(int groupIndex)
{
    if (!validGroup(groupIndex))
        return;
    for (int t = int(m_groups.at(groupIndex).chatTiles.size()) - 1; t >= 0; --t)
        deleteChat(groupIndex, t, false);
    Q_EMIT groupAboutToBeRemoved(groupIndex);
    m_groups.removeAt(groupIndex);
    Q_EMIT groupRemoved(groupIndex);
    Q_EMIT groupCountChanged();
    // The selection follows its group, so new chats land in the group that looks open.
    if (groupIndex == m_selected)
        setSelected(-1);
    else if (groupIndex < m_selected)
        setSelected(m_selected - 1);
    saveInBackground();
}

void ChatListStore::setSelected(int index)
{
    if (m_selected == index)
        return;
    m_selected = index;
    Q_EMIT selectedIndexChanged();
}

void ChatListStore::toggleGroup(int groupIndex)
{
    if (!validGroup(groupIndex))
        return;
    setSelected(m_selected == groupIndex ? -1 : groupIndex);
}

void ChatListStore::selectGroup(int groupIndex)
{
    if (groupIndex == -1 || validGroup(groupIndex))
        setSelected(groupIndex);
}

QCoro::Task<QString> ChatListStore::addAiChat(EStudent student)
{
    if (!validGroup(m_selected))
        co_return QString();
    ChatTile tile;
    tile.senderId = student.id;
    tile.chatTileUID = newChatId();
    tile.chatTileName = EStudent::nameText(student.givenName, QStringLiteral("nm"));
    tile.tileTitle = tile.chatTileName + QStringLiteral(" (AI)");
    tile.tileSubtitle = QStringLiteral("老师好");
    tile.unreadNum = 1;
    tile.storageInfo.insert(QStringLiteral("isAI"), true);
    const QString id = tile.chatTileUID;
    const int group = m_selected;
    m_groups[group].chatTiles.append(std::move(tile));
    Q_EMIT groupUpdated(group);
    Q_EMIT changed();

    const QString path = m_paths.conversationFile(id);
    const QByteArray empty("[]");
    QCoro::Task<Result<>> creating = m_writer.write(path, empty);
    co_await std::move(creating);
    co_await saveChatList();
    co_return id;
}

void ChatListStore::deleteConversationFiles(const QString &chatTileUid)
{
    if (!ChatTile::isPlainId(chatTileUid)) {
        Log::line(QStringLiteral("聊天ID不是文件名，未删除文件: ") + chatTileUid);
        return;
    }
    for (const QString &path :
        { m_paths.legacyConversationFile(chatTileUid), m_paths.conversationFile(chatTileUid) }) {
        if (!StoreFiles::deleteFile(path))
            Log::line(QStringLiteral("删除聊天记录文件失败: ") + path);
        if (m_writer.isPending(path))
            Async::start(deleteAfterPendingSaves(path), QStringLiteral("删除聊天记录文件"));
    }
}

QCoro::Task<> ChatListStore::deleteAfterPendingSaves(QString path)
{
    // A save of this conversation was still queued: remove what it leaves behind.
    QPointer<ChatListStore> self(this);
    co_await m_writer.settle(path);
    if (self && !StoreFiles::deleteFile(path))
        Log::line(QStringLiteral("删除聊天记录文件失败: ") + path);
}

void ChatListStore::deleteChat(int groupIndex, int tileIndex, bool save)
{
    if (!validTile(groupIndex, tileIndex))
        return;
    const ChatTile tile = m_groups[groupIndex].chatTiles.takeAt(tileIndex);
    Q_EMIT groupUpdated(groupIndex);
    deleteConversationFiles(tile.chatTileUID);
    Q_EMIT chatRemoved(tile.chatTileUID);
    if (save)
        saveInBackground();
}

void ChatListStore::moveChat(int groupIndex, int tileIndex, int targetGroup)
{
    if (!validTile(groupIndex, tileIndex) || !validGroup(targetGroup))
        return;
    ChatTile tile = m_groups[groupIndex].chatTiles.takeAt(tileIndex);
    m_groups[targetGroup].chatTiles.append(std::move(tile));
    Q_EMIT groupUpdated(groupIndex);
    if (targetGroup != groupIndex)
        Q_EMIT groupUpdated(targetGroup);
    saveInBackground();
}

void ChatListStore::editChat(int groupIndex, int tileIndex, const QString &title, qint64 unreadNum)
{
    if (!validTile(groupIndex, tileIndex))
        return;
    ChatTile &tile = m_groups[groupIndex].chatTiles[tileIndex];
    tile.tileTitle = title;
    tile.unreadNum = unreadNum;
    Q_EMIT groupUpdated(groupIndex);
    saveInBackground();
}

QPair<int, int> ChatListStore::locateChat(const QString &chatTileUid) const
{
    if (chatTileUid.isEmpty())
        return { -1, -1 };
    for (int g = 0; g < m_groups.size(); ++g) {
        const QList<ChatTile> &tiles = m_groups.at(g).chatTiles;
        for (int t = 0; t < tiles.size(); ++t) {
            if (tiles.at(t).chatTileUID == chatTileUid)
                return { g, t };
        }
    }
    return { -1, -1 };
}

bool ChatListStore::setUnreadNum(const QString &chatTileUid, qint64 unreadNum, bool save)
{
    const auto [g, t] = locateChat(chatTileUid);
    if (g < 0)
        return false;
    m_groups[g].chatTiles[t].unreadNum = unreadNum;
    Q_EMIT groupUpdated(g);
    if (save)
        saveInBackground();
    return true;
}

std::optional<ChatTile> ChatListStore::findChat(const QString &chatTileUid) const
{
    const auto [g, t] = locateChat(chatTileUid);
    if (g < 0)
        return std::nullopt;
    return m_groups.at(g).chatTiles.at(t);
}

QStringList ChatListStore::usualStudentsOf(const std::optional<ChatTile> &tile)
{
    if (!tile)
        return {};
    const QJsonValue value = tile->storageInfo.value(UsualStudentsKey);
    if (!value.isArray())
        return {};
    QStringList list;
    const QJsonArray array = value.toArray();
    list.reserve(array.size());
    for (const QJsonValue &element : array)
        list.append(jsonText(element));
    return list;
}

void ChatListStore::setUsualStudents(const QString &chatTileUid, const QStringList &list, bool save)
{
    const auto [g, t] = locateChat(chatTileUid);
    if (g < 0)
        return;
    m_groups[g].chatTiles[t].storageInfo.insert(UsualStudentsKey, QJsonArray::fromStringList(list));
    if (save)
        saveInBackground();
}

QCoro::Task<> ChatListStore::rebuildFromLegacyFiles()
{
    for (const ChatTileGroup &group : std::as_const(m_groups)) {
        if (!group.chatTiles.isEmpty())
            co_return;
    }
    const QDir folder(m_paths.folder(DataNames::Messages));
    if (!folder.exists())
        co_return;
    const QStringList files
        = folder.entryList({ QStringLiteral("*.json") }, QDir::Files | QDir::Hidden, QDir::Name);
    if (files.isEmpty())
        co_return;

    for (const QString &file : files) {
        const QString id = file.chopped(5);
        if (id.isEmpty())
            continue;
        const QJsonArray turns
            = ConversationFile::read(folder.filePath(file)).valueOr(QJsonArray());
        if (turns.isEmpty())
            continue;
        // A first or last turn that cannot be read skips the whole file.
        if (!turns.first().isObject() || !turns.last().isObject())
            continue;
        const Result<ChatMessage> firstTurn = ChatMessage::fromJson(turns.first().toObject());
        const Result<ChatMessage> lastTurn = ChatMessage::fromJson(turns.last().toObject());
        if (!firstTurn || !lastTurn)
            continue;
        const ChatMessage &first = *firstTurn;
        const ChatMessage &last = *lastTurn;
        const QString name = m_catalogue.displayName(first.senderId, 0);
        const QString preview = last.messageContentList.isEmpty()
            ? QStringLiteral("（空）")
            : shortenPreview(last.messageContentList.last());
        if (m_groups.isEmpty()) {
            Q_EMIT groupAboutToBeInserted(0);
            m_groups.append(ChatTileGroup { QStringLiteral("默认分组"), {} });
            Q_EMIT groupInserted(0);
            Q_EMIT groupCountChanged();
        }
        ChatTile tile;
        tile.senderId = first.senderId;
        tile.chatTileUID = id;
        tile.chatTileName = name;
        tile.tileTitle = name;
        tile.tileSubtitle = preview;
        tile.unreadNum = 1;
        m_groups[0].chatTiles.append(std::move(tile));
        Q_EMIT groupUpdated(0);
    }
    co_await saveChatList();
}
