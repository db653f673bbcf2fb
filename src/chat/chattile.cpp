#include "chat/chattile.h"

#include "chat/chatmessage.h"

#include <QJsonArray>

#include <chrono>

namespace {

constexpr QLatin1StringView KeySenderId("senderId");
constexpr QLatin1StringView KeyUid("chatTileUID");
constexpr QLatin1StringView KeyName("chatTileName");
constexpr QLatin1StringView KeyTitle("tileTitle");
constexpr QLatin1StringView KeySubtitle("tileSubtitle");
constexpr QLatin1StringView KeyUnread("unreadNum");
constexpr QLatin1StringView KeyStorage("storageInfo");
constexpr QLatin1StringView KeyGroupName("groupName");
constexpr QLatin1StringView KeyTiles("chatTiles");

constexpr auto Required = Json::ObjectReader::Required;

} // namespace

Result<ChatTile> ChatTile::fromJson(const QJsonObject &object)
{
    ChatTile tile;
    Json::ObjectReader reader(object);
    reader.integer(KeySenderId, &tile.senderId, Required)
        && reader.text(KeyUid, &tile.chatTileUID, Required)
        && reader.text(KeyName, &tile.chatTileName, Required)
        && reader.text(KeyTitle, &tile.tileTitle, Required)
        && reader.text(KeySubtitle, &tile.tileSubtitle, Required)
        && reader.integer(KeyUnread, &tile.unreadNum, Required)
        && reader.object(KeyStorage, &tile.storageInfo, Required);
    if (!reader.ok())
        return reader.result().error();
    return tile;
}

QJsonObject ChatTile::toJson() const
{
    QJsonObject o;
    o.insert(KeySenderId, senderId);
    o.insert(KeyUid, chatTileUID);
    o.insert(KeyName, chatTileName);
    o.insert(KeyTitle, tileTitle);
    o.insert(KeySubtitle, tileSubtitle);
    o.insert(KeyUnread, unreadNum);
    o.insert(KeyStorage, storageInfo);
    return o;
}

bool ChatTile::isPlainId(const QString &id)
{
    if (id.isEmpty() || id == u"." || id == u"..")
        return false;
    return !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('\\'))
        && !id.contains(QChar(0));
}

Result<ChatTileGroup> ChatTileGroup::fromJson(const QJsonObject &object)
{
    ChatTileGroup group;
    QJsonArray tiles;
    Json::ObjectReader reader(object);
    reader.array(KeyTiles, &tiles, Required)
        && reader.text(KeyGroupName, &group.groupName, Required);
    if (!reader.ok())
        return reader.result().error();
    group.chatTiles.reserve(tiles.size());
    for (const QJsonValue &element : std::as_const(tiles)) {
        if (!element.isObject())
            return Result<ChatTileGroup>::failure(QStringLiteral("聊天项不是对象"));
        Result<ChatTile> tile = ChatTile::fromJson(element.toObject());
        if (!tile)
            return tile.error();
        group.chatTiles.append(std::move(tile).value());
    }
    return group;
}

QJsonObject ChatTileGroup::toJson() const
{
    QJsonArray tiles;
    for (const ChatTile &tile : chatTiles)
        tiles.append(tile.toJson());
    QJsonObject o;
    o.insert(KeyGroupName, groupName);
    o.insert(KeyTiles, tiles);
    return o;
}

namespace ChatListFile {

const Json::KeyOrder &keyOrder()
{
    static const Json::KeyOrder order { QString(KeyGroupName), QString(KeyTiles),
        QString(KeySenderId), QString(KeyUid), QString(KeyName), QString(KeyTitle),
        QString(KeySubtitle), QString(KeyUnread), QString(KeyStorage) };
    return order;
}

QByteArray encode(const QList<ChatTileGroup> &groups)
{
    QJsonArray list;
    for (const ChatTileGroup &group : groups)
        list.append(group.toJson());
    return Json::compact(list, keyOrder());
}

} // namespace ChatListFile

namespace ChatId {

ClockReading now()
{
    using namespace std::chrono;
    const qint64 micros
        = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return { QDateTime::fromMSecsSinceEpoch(micros / 1000), int(micros % 1000) };
}

QString make(const ClockReading &reading)
{
    const QDate date = reading.local.date();
    const QTime time = reading.local.time();
    return QStringLiteral("WREND%1H%2M%3S%4S%5ML%6")
        .arg(date.day())
        .arg(QChar(u'A' + time.hour()))
        .arg(time.minute())
        .arg(time.second())
        .arg(time.msec())
        .arg(reading.microsecond);
}

} // namespace ChatId
