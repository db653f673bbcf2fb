#pragma once

#include "base/json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class DataPaths;

/// The kinds of image reference a content may hold: its first 7 characters.
namespace ImageRef {
inline const QString Local = QStringLiteral("IMG:://"); ///< a local file
inline const QString Stored = QStringLiteral("DOC:://"); ///< a file in the chats' picture folder
inline const QString Framed = QStringLiteral("URL:://"); ///< a web address drawn in a frame
inline const QString Web = QStringLiteral("NET:://"); ///< a web address drawn as a sticker
/// The content that shows the local picture `path`.
inline QString local(const QString &path)
{
    return Local + path;
}
} // namespace ImageRef

/// The seven keys of a stored turn, in their order.
namespace TurnKey {
inline constexpr QLatin1StringView SenderId("senderId");
inline constexpr QLatin1StringView Skin("senderSkinIndex");
inline constexpr QLatin1StringView Type("messageType");
inline constexpr QLatin1StringView Name("sendMessageName");
inline constexpr QLatin1StringView Contents("messageContentList");
inline constexpr QLatin1StringView Align("boxAlign");
inline constexpr QLatin1StringView Storage("storageInfo");
} // namespace TurnKey

/// One turn of a conversation: who speaks, in which look, and the contents shown as
/// bubbles. The JSON form has seven keys in a fixed order (`keyOrder`); conversation files
/// are arrays of such objects, oldest turn first.
///
/// A content string of at least 8 characters whose characters 4 to 7 are ":://" refers to
/// an image: the first 7 characters name its kind ("IMG:://" a local file, "DOC:://" a file
/// in the chats' picture folder, "URL:://" and "NET:://" web addresses) and the rest is the
/// target. Everything else is text.
class ChatMessage
{
public:
    qint64 senderId = 100;
    qint64 senderSkinIndex = 0;
    qint64 messageType = 0; ///< 0 ordinary, 100 rendered as markdown
    QString sendMessageName; ///< "" means: the sender's display name at render time
    QStringList messageContentList;
    bool boxAlign = false; ///< true: a student's avatar on the right
    QJsonObject storageInfo;

    /// Message type of replies and tool reports, always rendered as markdown.
    static constexpr qint64 RichType = 100;

    /// Reads a stored record leniently: absent or null keys take their defaults, contents
    /// are turned into strings, a storage info that is not an object reads as empty. A
    /// present typed field of the wrong JSON type makes the whole record unreadable.
    static Result<ChatMessage> fromJson(const QJsonObject &object);

    /// The JSON object with all seven keys. Write it with `keyOrder()` to keep their order.
    QJsonObject toJson() const;

    /// The form of an appended turn: one content, left side, empty storage info.
    static ChatMessage make(qint64 senderId, const QString &content, qint64 messageType = 0,
        qint64 skinIndex = 0, const QString &senderName = {});

    /// The order of the seven keys, for `Json::compact`.
    static const Json::KeyOrder &keyOrder();
    static const QStringList &keys();

    /// True for "IMG:://", "URL:://" and "DOC:://" contents of at least 8 characters: drawn
    /// in a white frame without arrow. "NET:://" images are not image contents.
    static bool isImageContent(QStringView content);
    /// True when characters 4 to 7 are ":://" and at least one character follows.
    static bool isImageReference(QStringView content);
    /// The 7-character prefix of an image reference ("IMG:://"), "" for text.
    static QString imageKind(QStringView content);
    /// What follows the prefix of an image reference, "" for text.
    static QString imageTarget(QStringView content);

    /// Number of turns in the chat's file of the older layout (the `Messages` folder): 0
    /// when it is missing, unreadable, not JSON or not an array.
    static qsizetype countLegacyMessages(const DataPaths &paths, const QString &chatTileUid);

    bool operator==(const ChatMessage &) const = default;
};

/// Conversation files: compact JSON arrays of message objects.
namespace ConversationFile {

/// The compact text of a conversation ("[]" when empty). Objects of message form keep the
/// seven keys in order; other members follow by name. Safe to call on a worker thread with
/// an implicitly shared copy of the array.
QByteArray encode(const QJsonArray &messages);

/// Appends one element of a conversation as `encode` writes it.
void appendElement(QByteArray &out, const QJsonValue &element);

/// Reads a conversation file: the decoded array; an empty one when the file is missing or
/// holds no array. Fails when the file cannot be read or is not JSON.
Result<QJsonArray> read(const QString &path);

/// `read` for text already read from a file.
Result<QJsonArray> decode(const QByteArray &bytes);

} // namespace ConversationFile
