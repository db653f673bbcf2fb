#include "chat/chatlistmodel.h"

#include "chat/chatliststore.h"

ChatTileListModel::ChatTileListModel(int groupIndex, QObject *parent)
    : QAbstractListModel(parent)
    , m_group(groupIndex)
{
}

int ChatTileListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_tiles.size());
}

QString ChatTileListModel::unreadText(qint64 unreadNum)
{
    if (unreadNum == 0)
        return {};
    return unreadNum < 100 ? QString::number(unreadNum) : QStringLiteral("...");
}

QString ChatTileListModel::spokenName(const ChatTile &tile)
{
    QStringList parts { tile.tileTitle };
    if (!tile.tileSubtitle.isEmpty())
        parts.append(tile.tileSubtitle);
    if (tile.unreadNum != 0)
        parts.append(QStringLiteral("%1 条未读").arg(tile.unreadNum));
    return parts.join(QStringLiteral("，"));
}

QVariant ChatTileListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ChatTile &tile = m_tiles.at(index.row());
    switch (role) {
    case SenderIdRole:
        return tile.senderId;
    case ChatIdRole:
        return tile.chatTileUID;
    case TitleRole:
        return tile.tileTitle;
    case SubtitleRole:
        return tile.tileSubtitle;
    case UnreadNumRole:
        return tile.unreadNum;
    case UnreadTextRole:
        return unreadText(tile.unreadNum);
    case UnreadVisibleRole:
        return tile.unreadNum != 0;
    case GroupIndexRole:
        return m_group;
    case SpokenRole:
        return spokenName(tile);
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatTileListModel::roleNames() const
{
    return {
        { SenderIdRole, "senderId" },
        { ChatIdRole, "chatTileUID" },
        { TitleRole, "tileTitle" },
        { SubtitleRole, "tileSubtitle" },
        { UnreadNumRole, "unreadNum" },
        { UnreadTextRole, "unreadText" },
        { UnreadVisibleRole, "unreadVisible" },
        { GroupIndexRole, "groupIndex" },
        { SpokenRole, "spokenName" },
    };
}

void ChatTileListModel::setGroupIndex(int index)
{
    if (m_group == index)
        return;
    m_group = index;
    if (!m_tiles.isEmpty())
        Q_EMIT dataChanged(this->index(0), this->index(rowCount() - 1), { GroupIndexRole });
}

void ChatTileListModel::setTiles(const QList<ChatTile> &tiles)
{
    bool sameRows = tiles.size() == m_tiles.size();
    for (qsizetype i = 0; sameRows && i < tiles.size(); ++i)
        sameRows = tiles.at(i).chatTileUID == m_tiles.at(i).chatTileUID;
    if (!sameRows) {
        const bool countChanges = tiles.size() != m_tiles.size();
        beginResetModel();
        m_tiles = tiles;
        endResetModel();
        if (countChanges)
            Q_EMIT countChanged();
        return;
    }
    for (qsizetype i = 0; i < tiles.size(); ++i) {
        if (tiles.at(i) == m_tiles.at(i))
            continue;
        m_tiles[i] = tiles.at(i);
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
}

void ChatTileListModel::refreshAll()
{
    if (!m_tiles.isEmpty())
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

ChatListModel::ChatListModel(ChatListStore &store, QObject *parent)
    : QAbstractListModel(parent)
    , m_store(store)
    , m_expanded(store.selectedIndex())
{
    rebuild();
    connect(&m_store, &ChatListStore::groupsAboutToBeReset, this, [this] { beginResetModel(); });
    connect(&m_store, &ChatListStore::groupsReset, this, [this] {
        rebuild();
        m_expanded = m_store.selectedIndex();
        endResetModel();
    });
    connect(&m_store, &ChatListStore::groupAboutToBeInserted, this,
        [this](int row) { beginInsertRows({}, row, row); });
    connect(&m_store, &ChatListStore::groupInserted, this, [this](int row) {
        auto *tiles = new ChatTileListModel(row, this);
        tiles->setTiles(m_store.groups().at(row).chatTiles);
        m_tileModels.insert(row, tiles);
        renumberFrom(row + 1);
        endInsertRows();
    });
    connect(&m_store, &ChatListStore::groupAboutToBeRemoved, this,
        [this](int row) { beginRemoveRows({}, row, row); });
    connect(&m_store, &ChatListStore::groupRemoved, this, [this](int row) {
        m_tileModels.takeAt(row)->deleteLater();
        renumberFrom(row);
        endRemoveRows();
    });
    connect(&m_store, &ChatListStore::groupUpdated, this, [this](int row) {
        if (row < 0 || row >= m_tileModels.size())
            return;
        m_tileModels.at(row)->setTiles(m_store.groups().at(row).chatTiles);
        Q_EMIT dataChanged(index(row), index(row), { GroupNameRole, TileCountRole, SpokenRole });
    });
    connect(&m_store, &ChatListStore::selectedIndexChanged, this, [this] {
        const int before = m_expanded;
        m_expanded = m_store.selectedIndex();
        for (const int row : { before, m_expanded }) {
            if (row >= 0 && row < rowCount())
                Q_EMIT dataChanged(index(row), index(row), { ExpandedRole });
        }
    });
    connect(&m_store, &ChatListStore::changed, this, [this] {
        for (ChatTileListModel *tiles : std::as_const(m_tileModels))
            tiles->refreshAll();
    });
}

void ChatListModel::rebuild()
{
    // Views may still hold the old nested models until the reset ends.
    for (ChatTileListModel *tiles : std::as_const(m_tileModels))
        tiles->deleteLater();
    m_tileModels.clear();
    const QList<ChatTileGroup> &groups = m_store.groups();
    for (int row = 0; row < groups.size(); ++row) {
        auto *tiles = new ChatTileListModel(row, this);
        tiles->setTiles(groups.at(row).chatTiles);
        m_tileModels.append(tiles);
    }
}

void ChatListModel::renumberFrom(int first)
{
    for (int row = first; row < m_tileModels.size(); ++row)
        m_tileModels.at(row)->setGroupIndex(row);
}

int ChatListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_tileModels.size());
}

QVariant ChatListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int row = index.row();
    if (row >= m_store.groups().size())
        return {};
    switch (role) {
    case GroupNameRole:
        return m_store.groups().at(row).groupName;
    case ExpandedRole:
        return row == m_store.selectedIndex();
    case TileCountRole:
        return int(m_store.groups().at(row).chatTiles.size());
    case TilesRole:
        return QVariant::fromValue<QObject *>(m_tileModels.at(row));
    case SpokenRole:
        return spokenName(
            m_store.groups().at(row).groupName, m_store.groups().at(row).chatTiles.size());
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatListModel::roleNames() const
{
    return {
        { GroupNameRole, "groupName" },
        { ExpandedRole, "expanded" },
        { TileCountRole, "tileCount" },
        { TilesRole, "tiles" },
        { SpokenRole, "spokenName" },
    };
}

QString ChatListModel::spokenName(const QString &groupName, qsizetype chatCount)
{
    return QStringLiteral("%1，%2 个聊天").arg(groupName).arg(chatCount);
}

ChatTileListModel *ChatListModel::tilesOf(int groupIndex) const
{
    return groupIndex >= 0 && groupIndex < m_tileModels.size() ? m_tileModels.at(groupIndex)
                                                               : nullptr;
}
