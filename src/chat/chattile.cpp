#include "chat/chattile.h"

#include "chat/chatmessage.h"

#include <QJsonArray>

#include <chrono>

namespace {

const QString KeySenderId = QStringLiteral("senderId");
const QString KeyUid = QStringLiteral("chatTileUID");
const QString KeyName = QStringLiteral("chatTileName");
const QString KeyTitle = QStringLiteral("tileTitle");
const QString KeySubtitle = QStringLiteral("tileSubtitle");
const QString KeyUnread = QStringLiteral("unreadNum");
const QString KeyStorage = QStringLiteral("storageInfo");
const QString KeyGroupName = QStringLiteral("groupName");
const QString KeyTiles = QStringLiteral("chatTiles");

QString missingOrWrong(const QString &key, const QJsonObject &object, const char *expected)
{
    return object.contains(key) ? QStringLiteral("%1 不是%2").arg(key, QString::fromUtf8(expected))
                                : QStringLiteral("缺少 %1").arg(key);
}

} // namespace

bool ChatTile::fromJson(const QJsonObject &object, ChatTile *out, QString *error)
{
    ChatTile tile;
    QString problem;
    const auto integer = [&](const QString &key, qint64 *field) {
        const QJsonValue v = object.value(key);
        if (!isJsonInteger(v)) {
            problem = missingOrWrong(key, object, "整数");
            return false;
        }
        *field = v.toInteger();
        return true;
    };
    const auto text = [&](const QString &key, QString *field) {
        const QJsonValue v = object.value(key);
        if (!v.isString()) {
            problem = missingOrWrong(key, object, "文本");
            return false;
        }
        *field = v.toString();
        return true;
    };
    const QJsonValue storage = object.value(KeyStorage);
    const bool ok = integer(KeySenderId, &tile.senderId) && text(KeyUid, &tile.chatTileUID)
        && text(KeyName, &tile.chatTileName) && text(KeyTitle, &tile.tileTitle)
        && text(KeySubtitle, &tile.tileSubtitle) && integer(KeyUnread, &tile.unreadNum);
    if (ok && !storage.isObject())
        problem = missingOrWrong(KeyStorage, object, "对象");
    if (!ok || !problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }
    tile.storageInfo = storage.toObject();
    *out = std::move(tile);
    return true;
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

bool ChatTileGroup::fromJson(const QJsonObject &object, ChatTileGroup *out, QString *error)
{
    const QJsonValue tiles = object.value(KeyTiles);
    const QJsonValue name = object.value(KeyGroupName);
    QString problem;
    if (!tiles.isArray())
        problem = missingOrWrong(KeyTiles, object, "数组");
    else if (!name.isString())
        problem = missingOrWrong(KeyGroupName, object, "文本");
    ChatTileGroup group;
    if (problem.isEmpty()) {
        group.groupName = name.toString();
        const QJsonArray list = tiles.toArray();
        group.chatTiles.reserve(list.size());
        for (const QJsonValue &element : list) {
            ChatTile tile;
            if (!element.isObject()) {
                problem = QStringLiteral("聊天项不是对象");
                break;
            }
            if (!ChatTile::fromJson(element.toObject(), &tile, &problem))
                break;
            group.chatTiles.append(std::move(tile));
        }
    }
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }
    *out = std::move(group);
    return true;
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
    static const Json::KeyOrder order { KeyGroupName, KeyTiles, KeySenderId, KeyUid, KeyName,
        KeyTitle, KeySubtitle, KeyUnread, KeyStorage };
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
