#include "chat/chatmessage.h"

#include "storage/datapaths.h"
#include "storage/storefiles.h"
#include "students/estudent.h"

#include <QFile>

namespace {

/// The prefix kinds drawn in a white frame.
bool isFramedKind(QStringView kind)
{
    return kind == ImageRef::Local || kind == ImageRef::Framed || kind == ImageRef::Stored;
}

} // namespace

Result<ChatMessage> ChatMessage::fromJson(const QJsonObject &object)
{
    ChatMessage m;
    Json::ObjectReader reader(object);
    if (const auto contents = reader.member(TurnKey::Contents); contents && contents->isArray()) {
        const QJsonArray list = contents->toArray();
        m.messageContentList.reserve(list.size());
        for (const QJsonValue &element : list)
            m.messageContentList.append(jsonText(element));
    }
    reader.integer(TurnKey::SenderId, &m.senderId)
        && reader.integer(TurnKey::Skin, &m.senderSkinIndex)
        && reader.integer(TurnKey::Type, &m.messageType)
        && reader.text(TurnKey::Name, &m.sendMessageName)
        && reader.boolean(TurnKey::Align, &m.boxAlign);
    if (!reader.ok())
        return reader.result().error();
    if (const auto storage = reader.member(TurnKey::Storage); storage && storage->isObject())
        m.storageInfo = storage->toObject();
    return m;
}

QJsonObject ChatMessage::toJson() const
{
    QJsonObject o;
    o.insert(TurnKey::SenderId, senderId);
    o.insert(TurnKey::Skin, senderSkinIndex);
    o.insert(TurnKey::Type, messageType);
    o.insert(TurnKey::Name, sendMessageName);
    o.insert(TurnKey::Contents, QJsonArray::fromStringList(messageContentList));
    o.insert(TurnKey::Align, boxAlign);
    o.insert(TurnKey::Storage, storageInfo);
    return o;
}

ChatMessage ChatMessage::make(qint64 senderId, const QString &content, qint64 messageType,
    qint64 skinIndex, const QString &senderName)
{
    ChatMessage m;
    m.senderId = senderId;
    m.senderSkinIndex = skinIndex;
    m.messageType = messageType;
    m.sendMessageName = senderName;
    m.messageContentList = QStringList { content };
    return m;
}

const QStringList &ChatMessage::keys()
{
    static const QStringList names { QString(TurnKey::SenderId), QString(TurnKey::Skin),
        QString(TurnKey::Type), QString(TurnKey::Name), QString(TurnKey::Contents),
        QString(TurnKey::Align), QString(TurnKey::Storage) };
    return names;
}

const Json::KeyOrder &ChatMessage::keyOrder()
{
    static const Json::KeyOrder order(keys());
    return order;
}

bool ChatMessage::isImageReference(QStringView content)
{
    return content.size() >= 8 && content.sliced(3, 4) == u":://";
}

bool ChatMessage::isImageContent(QStringView content)
{
    return content.size() >= 8 && isFramedKind(content.first(7));
}

QString ChatMessage::imageKind(QStringView content)
{
    return isImageReference(content) ? content.first(7).toString() : QString();
}

QString ChatMessage::imageTarget(QStringView content)
{
    return isImageReference(content) ? content.sliced(7).toString() : QString();
}

qsizetype ChatMessage::countLegacyMessages(const DataPaths &paths, const QString &chatTileUid)
{
    if (chatTileUid.isEmpty())
        return 0;
    // A valid JSON text that is not an array holds no turns.
    return ConversationFile::read(paths.legacyConversationFile(chatTileUid))
        .valueOr(QJsonArray())
        .size();
}

namespace ConversationFile {

namespace {

/// `"key":` for the seven keys, ready to append.
const QList<QByteArray> &keyPrefixes()
{
    static const QList<QByteArray> prefixes = [] {
        QList<QByteArray> list;
        for (const QString &key : ChatMessage::keys()) {
            QByteArray p;
            Json::appendString(p, key);
            p += ':';
            list.append(p);
        }
        return list;
    }();
    return prefixes;
}

void appendMessage(QByteArray &out, const QJsonObject &object)
{
    const QStringList &keys = ChatMessage::keys();
    const Json::KeyOrder &order = ChatMessage::keyOrder();
    const QList<QByteArray> &prefixes = keyPrefixes();
    out += '{';
    bool first = true;
    qsizetype written = 0;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const auto it = object.constFind(keys.at(i));
        if (it == object.constEnd())
            continue;
        if (!first)
            out += ',';
        first = false;
        out += prefixes.at(i);
        Json::append(out, it.value(), order);
        ++written;
    }
    if (written != object.size()) {
        // Members beyond the seven are kept, after them, by name (Qt's own order).
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            const QString key = it.key();
            if (order.rank(key) >= 0)
                continue;
            if (!first)
                out += ',';
            first = false;
            Json::appendString(out, key);
            out += ':';
            Json::append(out, it.value(), order);
        }
    }
    out += '}';
}

} // namespace

void appendElement(QByteArray &out, const QJsonValue &element)
{
    if (element.isObject())
        appendMessage(out, element.toObject());
    else
        Json::append(out, element, ChatMessage::keyOrder());
}

QByteArray encode(const QJsonArray &messages)
{
    QByteArray out;
    // Roughly the size of the text, so the buffer grows a few times at most.
    out.reserve(messages.size() * 256 + 2);
    out += '[';
    bool first = true;
    for (const QJsonValue &element : messages) {
        if (!first)
            out += ',';
        first = false;
        appendElement(out, element);
    }
    out += ']';
    return out;
}

Result<QJsonArray> read(const QString &path)
{
    if (!QFile::exists(path))
        return QJsonArray();
    const Result<QByteArray> bytes = StoreFiles::readFile(path);
    if (!bytes)
        return bytes.error();
    return decode(*bytes);
}

Result<QJsonArray> decode(const QByteArray &bytes)
{
    const Result<QJsonValue> decoded = StoreFiles::decodeStoreText(bytes);
    if (!decoded)
        return decoded.error();
    // An empty file is an empty conversation; any other content that is no array is not a
    // conversation this program wrote.
    if (!decoded->isArray() && !bytes.trimmed().isEmpty())
        return Error { QStringLiteral("聊天记录不是 JSON 数组") };
    return decoded->toArray();
}

} // namespace ConversationFile
