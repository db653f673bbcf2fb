#include "datatools/datachatrows.h"

#include <QTextBoundaryFinder>

DataChatRows::DataChatRows(QObject *parent)
    : QAbstractListModel(parent)
{
}

int DataChatRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant DataChatRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case IsHeaderRole:
        return row.isHeader;
    case TextRole:
        return row.text;
    case BadgeRole:
        return row.badge;
    case MessageCountTextRole:
        return row.isHeader ? QString()
                            : QStringLiteral("消息数: ") + QString::number(row.messageCount);
    case ChatIdRole:
        return row.chatId;
    case GroupIndexRole:
        return row.groupIndex;
    case TileIndexRole:
        return row.tileIndex;
    default:
        return {};
    }
}

QHash<int, QByteArray> DataChatRows::roleNames() const
{
    return {
        { IsHeaderRole, "isHeader" },
        { TextRole, "text" },
        { BadgeRole, "badge" },
        { MessageCountTextRole, "messageCountText" },
        { ChatIdRole, "chatId" },
        { GroupIndexRole, "groupIndex" },
        { TileIndexRole, "tileIndex" },
    };
}

void DataChatRows::setRows(QList<Row> rows)
{
    if (rows == m_rows)
        return;
    const bool countChanges = rows.size() != m_rows.size();
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}

QString DataChatRows::badgeFor(const QString &displayName)
{
    if (displayName.isEmpty())
        return QStringLiteral("？");
    // One user-perceived character, so a name starting with an emoji or a combined letter
    // is not cut in half.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, displayName);
    const qsizetype end = finder.toNextBoundary();
    return displayName.left(end > 0 ? end : 1);
}
