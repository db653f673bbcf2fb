#include "reversedrowsmodel.h"

ReversedRowsModel::ReversedRowsModel(QObject *parent)
    : QAbstractProxyModel(parent)
{
}

int ReversedRowsModel::sourceCount() const
{
    return sourceModel() ? sourceModel()->rowCount() : 0;
}

void ReversedRowsModel::setSourceModel(QAbstractItemModel *source)
{
    if (source == sourceModel())
        return;
    beginResetModel();
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    QAbstractProxyModel::setSourceModel(source);
    if (source) {
        // Rows first..last of the source land at count-1-last..count-1-first here; while an
        // insertion is announced the source still has its old count n, so they become
        // n-first..n-first+(last-first).
        m_connections << connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex &parent, int first, int last) {
                if (parent.isValid())
                    return;
                const int n = sourceCount();
                beginInsertRows({}, n - first, n - first + (last - first));
            });
        m_connections << connect(
            source, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &parent) {
                if (!parent.isValid())
                    endInsertRows();
            });
        m_connections << connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &parent, int first, int last) {
                if (parent.isValid())
                    return;
                const int n = sourceCount();
                beginRemoveRows({}, n - 1 - last, n - 1 - first);
            });
        m_connections << connect(
            source, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &parent) {
                if (!parent.isValid())
                    endRemoveRows();
            });
        m_connections << connect(source, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight,
                const QList<int> &roles) {
                if (topLeft.parent().isValid())
                    return;
                const int n = sourceCount();
                Q_EMIT dataChanged(index(n - 1 - bottomRight.row(), topLeft.column()),
                    index(n - 1 - topLeft.row(), bottomRight.column()), roles);
            });
        // Moves and layout changes do not occur in a conversation; they redraw everything.
        m_connections << connect(
            source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
        m_connections << connect(
            source, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); });
        m_connections << connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this,
            [this] { beginResetModel(); });
        m_connections << connect(
            source, &QAbstractItemModel::layoutChanged, this, [this] { endResetModel(); });
        m_connections << connect(
            source, &QAbstractItemModel::rowsAboutToBeMoved, this, [this] { beginResetModel(); });
        m_connections << connect(
            source, &QAbstractItemModel::rowsMoved, this, [this] { endResetModel(); });
    }
    endResetModel();
}

QModelIndex ReversedRowsModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || row >= sourceCount() || column < 0
        || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex ReversedRowsModel::parent(const QModelIndex &) const
{
    return {};
}

int ReversedRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : sourceCount();
}

int ReversedRowsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

QModelIndex ReversedRowsModel::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || !sourceModel())
        return {};
    return sourceModel()->index(sourceCount() - 1 - proxyIndex.row(), proxyIndex.column());
}

QModelIndex ReversedRowsModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceIndex.parent().isValid())
        return {};
    return index(sourceCount() - 1 - sourceIndex.row(), sourceIndex.column());
}

int ReversedRowsModel::sourceRow(int row) const
{
    return row < 0 || row >= sourceCount() ? -1 : sourceCount() - 1 - row;
}

int ReversedRowsModel::rowOf(int sourceRow) const
{
    return sourceRow < 0 || sourceRow >= sourceCount() ? -1 : sourceCount() - 1 - sourceRow;
}
