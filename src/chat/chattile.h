#pragma once

#include "base/json.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

/// One chat of the chat list: the student it is with, its id (which names its conversation
/// files and picture folder), and what its row shows.
///
/// Known `storageInfo` keys: `isAI` (true for chats made as AI chats) and `usualStudents`
/// (the students offered as speakers, "id||skin" strings). Other keys are kept as read.
struct ChatTile {
    qint64 senderId = 0;
    QString chatTileUID;
    QString chatTileName;
    QString tileTitle;
    QString tileSubtitle;
    qint64 unreadNum = 0;
    QJsonObject storageInfo;

    /// Reads a stored tile. Every key must be present with exactly its JSON type (there
    /// are no defaults).
    static Result<ChatTile> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    /// True when the id can name files: not empty, no path separators, not "." or "..".
    /// Ids come from the chat list file, which may have been imported; an id that would
    /// reach outside the conversation folders names no file at all.
    static bool isPlainId(const QString &id);

    bool operator==(const ChatTile &) const = default;
};

/// One named group of chats, in display order.
struct ChatTileGroup {
    QString groupName;
    QList<ChatTile> chatTiles;

    /// Reads a stored group: `groupName` a string and `chatTiles` an array of valid tiles;
    /// any fault rejects the whole group.
    static Result<ChatTileGroup> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    bool operator==(const ChatTileGroup &) const = default;
};

/// The chat list file's text form.
namespace ChatListFile {

/// Key order of the file: a group's keys, then a tile's keys.
const Json::KeyOrder &keyOrder();

/// The compact JSON text of the groups.
QByteArray encode(const QList<ChatTileGroup> &groups);

} // namespace ChatListFile

/// Chat ids are made from the local clock, down to the microsecond.
namespace ChatId {

/// A reading of the local clock: the local date and time (to the millisecond) and the
/// microsecond within that millisecond (0 to 999).
struct ClockReading {
    QDateTime local;
    int microsecond = 0;
};

/// Reads the system clock.
ClockReading now();

/// "WREND", day of month, "H", the hour as a letter (0 is "A" … 23 is "X"), "M", minute,
/// "S", second, "S", millisecond, "ML", microsecond; numbers in decimal without padding.
QString make(const ClockReading &reading);

} // namespace ChatId
