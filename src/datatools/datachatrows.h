#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

/// The rows of the data page's chat list: for each group that has chats, a header row
/// with the group's name, then one row per chat with its badge, title and the count of
/// its older-layout messages.
class DataChatRows : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        IsHeaderRole = Qt::UserRole + 1, ///< true for a group's header row
        TextRole, ///< the group's name, or the chat's title
        BadgeRole, ///< first character of the student's display name, or "？"
        MessageCountTextRole, ///< "消息数: " and the count
        ChatIdRole, ///< the chat's `chatTileUID`
        GroupIndexRole, ///< position of the group in the chat list
        TileIndexRole, ///< position of the chat in its group
    };
    Q_ENUM(Role)

    struct Row {
        bool isHeader = false;
        QString text;
        QString badge;
        qint64 messageCount = 0;
        QString chatId;
        int groupIndex = -1;
        int tileIndex = -1;

        bool operator==(const Row &) const = default;
    };

    explicit DataChatRows(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<Row> &rows() const { return m_rows; }
    void setRows(QList<Row> rows);

    /// The badge for a display name: its first character ("？" for an empty name).
    static QString badgeFor(const QString &displayName);

Q_SIGNALS:
    void countChanged();

private:
    QList<Row> m_rows;
};
