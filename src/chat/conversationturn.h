#pragma once

#include "chat/chatmessage.h"

#include <QJsonArray>
#include <QList>
#include <QString>

#include <optional>

/// One turn of the open conversation as it is held in memory.
///
/// A turn of the usual form (the seven keys in their order, whole-number sender, skin and
/// type, a text name, one text content, a flag and an empty storage info) is kept as plain
/// fields; its sender name is shared with the other turns of the same speaker. Anything
/// else a file holds (several contents or none, extra members, a storage info with members,
/// members of another type, an element that is no object) is kept as the JSON value it was
/// read as, so a conversation is written back exactly as it was read.
class ConversationTurn
{
public:
    ConversationTurn() = default;

    /// The turn of a conversation file's element.
    static ConversationTurn fromJson(const QJsonValue &element);
    /// The turn that stores `message`.
    static ConversationTurn fromMessage(const ChatMessage &message);

    /// True when the turn is held as plain fields.
    bool isUsual() const { return m_other.isEmpty(); }
    /// The element of the conversation file.
    QJsonValue toJson() const;
    /// The record shown for the turn: fails where `ChatMessage::fromJson` fails.
    Result<ChatMessage> message() const;
    /// The sender id when it is a whole number.
    std::optional<qint64> senderId() const;
    /// Appends the turn's text in the conversation file to `out`.
    void appendTo(QByteArray &out) const;

    /// A key no other turn of this run has: the open conversation gives one to every turn
    /// it holds, so what the model remembers can name the turn it stands for. Never 0.
    static quint64 newKey();

private:
    friend class ConversationReader;

    /// Takes `object` as plain fields when it is of the usual form; false otherwise.
    bool takeUsual(const QJsonObject &object);

    qint64 m_senderId = 100;
    qint32 m_skin = 0;
    qint32 m_type = 0;
    QString m_name;
    QString m_content;
    /// For a turn not of the usual form: the element read, as the only entry (an array
    /// costs one pointer while empty).
    QJsonArray m_other;
    bool m_boxAlign = false;
};

using ConversationTurns = QList<ConversationTurn>;

namespace ConversationFile {

/// The compact text of the turns, byte for byte what `encode` writes for their JSON form.
QByteArray encode(const ConversationTurns &turns);

/// Reads a conversation file into turns by the rules of `read`: the same turns, the same
/// failures. Text in the form this program writes is read without building JSON objects.
Result<ConversationTurns> readTurns(const QString &path);

/// `readTurns` for text already read from a file.
Result<ConversationTurns> decodeTurns(const QByteArray &bytes);

/// The turns of decoded elements.
ConversationTurns turnsFrom(const QJsonArray &elements);

/// The JSON form of the turns.
QJsonArray toJson(const ConversationTurns &turns);

} // namespace ConversationFile
