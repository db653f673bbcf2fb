#pragma once

#include "chat/chatmessage.h"

#include <QAbstractListModel>

class OpenConversation;
class StudentCatalogue;

/// The turns of the open conversation, one row per turn, oldest first.
///
/// Rows are the JSON objects the conversation holds; a row becomes a `ChatMessage` only
/// when a view asks for it (the last one read is kept, since a delegate asks for several
/// roles of one row in a row). Appending a turn inserts one row; opening another chat
/// resets the model.
///
/// Roles:
/// | role               | name            | value |
/// |--------------------|-----------------|---------------------------------------------------------|
/// | SenderIdRole       | senderId        | the speaker's id | | SkinIndexRole      | skinIndex |
/// the speaker's skin index                                | | MessageTypeRole    | messageType | 0
/// ordinary, 100 rich                                    | | MarkdownRole       | markdown        |
/// true for type 100 (always rendered as markdown)         | | SenderNameRole     | senderName |
/// the stored name ("" when none was stored)               | | DisplayNameRole    | displayName |
/// the stored name, else the sender's display name         | | ContentsRole       | contents | the
/// content strings                                     | | ContentItemsRole   | contentItems    |
/// per content: {text, isImage, isReference, kind, target} | | BoxAlignRole       | boxAlign |
/// true: a student's avatar on the right                   | | SpeakerKindRole    | speakerKind |
/// "teacher", "notice", "narration", "choices", "card",   | |                    | | or "student"
/// (every other id)                           | | AvatarSourceRole   | avatarSource    | the
/// sender's avatar for its skin, ready for an Image    | | ReadableRole       | readable        |
/// false when the stored turn has a field of a wrong type  | | TurnRole           | turn | the
/// stored object as a map                              |
class ConversationModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        SenderIdRole = Qt::UserRole + 1,
        SkinIndexRole,
        MessageTypeRole,
        MarkdownRole,
        SenderNameRole,
        DisplayNameRole,
        ContentsRole,
        ContentItemsRole,
        BoxAlignRole,
        SpeakerKindRole,
        AvatarSourceRole,
        ReadableRole,
        TurnRole,
    };
    Q_ENUM(Role)

    ConversationModel(OpenConversation &conversation, const StudentCatalogue &catalogue,
        QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// How a sender id is laid out: see `SpeakerKindRole`.
    static QString speakerKind(qint64 senderId);

private:
    const ChatMessage &record(int row, bool *readable) const;

    OpenConversation &m_conversation;
    const StudentCatalogue &m_catalogue;
    mutable int m_cachedRow = -1;
    mutable bool m_cachedReadable = false;
    mutable ChatMessage m_cached;
};
