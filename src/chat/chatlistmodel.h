#pragma once

#include "chat/chattile.h"

#include <QAbstractListModel>
#include <QList>

class ChatListStore;

/// The chats of one group, one row per chat, as the chat list shows them.
///
/// Roles:
/// | role               | name           | value                                              |
/// |--------------------|----------------|----------------------------------------------------|
/// | SenderIdRole       | senderId       | the student the chat is with                       |
/// | ChatIdRole         | chatTileUID    | the chat's id                                      |
/// | TitleRole          | tileTitle      | first line                                         |
/// | SubtitleRole       | tileSubtitle   | second line                                        |
/// | UnreadNumRole      | unreadNum      | the unread count                                   |
/// | UnreadTextRole     | unreadText     | the badge text (see `unreadText`)                  |
/// | UnreadVisibleRole  | unreadVisible  | whether the badge shows (count not 0)              |
/// | GroupIndexRole     | groupIndex     | position of the group in the chat list             |
/// | SpokenRole         | spokenName     | the row as a screen reader says it (`spokenName`)  |
class ChatTileListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role {
        SenderIdRole = Qt::UserRole + 1,
        ChatIdRole,
        TitleRole,
        SubtitleRole,
        UnreadNumRole,
        UnreadTextRole,
        UnreadVisibleRole,
        GroupIndexRole,
        SpokenRole,
    };
    Q_ENUM(Role)

    explicit ChatTileListModel(int groupIndex, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int groupIndex() const { return m_group; }
    void setGroupIndex(int index);
    /// Takes the group's current chats: rows that only changed are updated in place,
    /// anything else resets the model.
    void setTiles(const QList<ChatTile> &tiles);
    /// Every row is drawn anew (the chat list store's change signal).
    void refreshAll();

    /// The badge text: "" for 0 (no badge), the number below 100 (negative numbers
    /// included), "..." from 100 on.
    static QString unreadText(qint64 unreadNum);
    /// What the row shows, in reading order: "千空，老师好，2 条未读" (no second line, no
    /// unread part when there is nothing to say).
    static QString spokenName(const ChatTile &tile);

Q_SIGNALS:
    void countChanged();

private:
    int m_group;
    QList<ChatTile> m_tiles;
};

/// The chat list: one row per group, each with its chats as a nested model.
///
/// Roles:
/// | role          | name       | value                                                   |
/// |---------------|------------|---------------------------------------------------------|
/// | GroupNameRole | groupName  | the group's name                                        |
/// | ExpandedRole  | expanded   | the group's panel is open (it is the selected group)    |
/// | TileCountRole | tileCount  | number of chats in the group                            |
/// | TilesRole     | tiles      | the group's `ChatTileListModel`                         |
/// | SpokenRole    | spokenName | the header as a screen reader says it: "默认分组，3 个聊天" |
class ChatListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        GroupNameRole = Qt::UserRole + 1,
        ExpandedRole,
        TileCountRole,
        TilesRole,
        SpokenRole,
    };
    Q_ENUM(Role)

    explicit ChatListModel(ChatListStore &store, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    static QString spokenName(const QString &groupName, qsizetype chatCount);

    /// The nested model of a group (null for a position outside the list).
    ChatTileListModel *tilesOf(int groupIndex) const;

private:
    void rebuild();
    void renumberFrom(int first);

    ChatListStore &m_store;
    QList<ChatTileListModel *> m_tileModels;
    int m_expanded = -1;
};
