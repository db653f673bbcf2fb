#pragma once

#include <QAbstractProxyModel>
#include <qqmlregistration.h>

/// The rows of a flat list model in reverse order, for a message list drawn from the
/// bottom up: row 0 is the source's last row, so the newest turn is laid out first and a
/// long conversation opens at its end without building the turns above the screen.
class ReversedRowsModel : public QAbstractProxyModel
{
    Q_OBJECT
    QML_ELEMENT
public:
    explicit ReversedRowsModel(QObject *parent = nullptr);

    void setSourceModel(QAbstractItemModel *source) override;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;

    /// The source row shown at `row`.
    int sourceRow(int row) const;
    /// The row showing the source's row `sourceRow` (a turn to bring into view); -1 when
    /// the source has no such row (a result found in a file that has changed since).
    Q_INVOKABLE int rowOf(int sourceRow) const;

private:
    int sourceCount() const;
    QList<QMetaObject::Connection> m_connections;
};
