#include "chat/chatmessage.h"

#include "storage/datapaths.h"
#include "storage/storefiles.h"
#include "students/estudent.h"

#include <QFile>
#include <QMetaType>
#include <QVariant>

namespace {

const QString KeySenderId = QStringLiteral("senderId");
const QString KeySkin = QStringLiteral("senderSkinIndex");
const QString KeyType = QStringLiteral("messageType");
const QString KeyName = QStringLiteral("sendMessageName");
const QString KeyContents = QStringLiteral("messageContentList");
const QString KeyAlign = QStringLiteral("boxAlign");
const QString KeyStorage = QStringLiteral("storageInfo");

bool absent(const QJsonValue &v)
{
    return v.isUndefined() || v.isNull();
}

/// The prefix kinds drawn in a white frame.
bool isFramedKind(QStringView kind)
{
    return kind == u"IMG:://" || kind == u"URL:://" || kind == u"DOC:://";
}

} // namespace

bool isJsonInteger(const QJsonValue &value)
{
    // Qt's reader holds whole numbers that fit 64 bits as integers (it does not tell "3"
    // from "3.0"); fractions and numbers beyond that range stay doubles.
    return value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong;
}

bool ChatMessage::fromJson(const QJsonObject &object, ChatMessage *out, QString *error)
{
    ChatMessage m;
    const auto fail = [error](const QString &key, const char *expected) {
        if (error)
            *error = QStringLiteral("%1 不是%2").arg(key, QString::fromUtf8(expected));
        return false;
    };
    const auto integer = [&object](const QString &key, qint64 *field) {
        const QJsonValue v = object.value(key);
        if (absent(v))
            return true;
        if (!isJsonInteger(v))
            return false;
        *field = v.toInteger();
        return true;
    };

    const QJsonValue contents = object.value(KeyContents);
    if (contents.isArray()) {
        const QJsonArray list = contents.toArray();
        m.messageContentList.reserve(list.size());
        for (const QJsonValue &element : list)
            m.messageContentList.append(jsonText(element));
    }
    if (!integer(KeySenderId, &m.senderId))
        return fail(KeySenderId, "整数");
    if (!integer(KeySkin, &m.senderSkinIndex))
        return fail(KeySkin, "整数");
    if (!integer(KeyType, &m.messageType))
        return fail(KeyType, "整数");
    const QJsonValue name = object.value(KeyName);
    if (!absent(name)) {
        if (!name.isString())
            return fail(KeyName, "文本");
        m.sendMessageName = name.toString();
    }
    const QJsonValue align = object.value(KeyAlign);
    if (!absent(align)) {
        if (!align.isBool())
            return fail(KeyAlign, "布尔值");
        m.boxAlign = align.toBool();
    }
    const QJsonValue storage = object.value(KeyStorage);
    if (storage.isObject())
        m.storageInfo = storage.toObject();

    *out = std::move(m);
    return true;
}

QJsonObject ChatMessage::toJson() const
{
    QJsonObject o;
    o.insert(KeySenderId, senderId);
    o.insert(KeySkin, senderSkinIndex);
    o.insert(KeyType, messageType);
    o.insert(KeyName, sendMessageName);
    o.insert(KeyContents, QJsonArray::fromStringList(messageContentList));
    o.insert(KeyAlign, boxAlign);
    o.insert(KeyStorage, storageInfo);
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
    static const QStringList names { KeySenderId, KeySkin, KeyType, KeyName, KeyContents, KeyAlign,
        KeyStorage };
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
    return ConversationFile::read(paths.legacyConversationFile(chatTileUid)).size();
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
        if (element.isObject())
            appendMessage(out, element.toObject());
        else
            Json::append(out, element, ChatMessage::keyOrder());
    }
    out += ']';
    return out;
}

QJsonArray read(const QString &path, QString *error)
{
    if (!QFile::exists(path))
        return {};
    QByteArray bytes;
    QString readError;
    if (!StoreFiles::readFile(path, &bytes, &readError)) {
        if (error)
            *error = readError;
        return {};
    }
    const StoreFiles::Decoded decoded = StoreFiles::decodeStoreText(bytes);
    if (!decoded.ok()) {
        if (error)
            *error = decoded.error;
        return {};
    }
    return decoded.value.toArray();
}

} // namespace ConversationFile
