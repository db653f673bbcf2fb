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
/// Roles (name: value):
/// - markdown: true for type 100 (always markdown)
/// - senderName: the stored name ("" when none was stored)
/// - displayName: the stored name, else the sender's display name
/// - contents: the content strings
/// - contentItems: per content {text, isImage, isReference, kind, target}
/// - speakerKind: "teacher", "notice", "narration", "choices", "card" or "student"
/// - readable: false when the stored turn has a field of a wrong type
/// - bubble: how the bubble view draws the turn (`BubbleRules::describe`, markdown on)
class ConversationModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        MarkdownRole = Qt::UserRole + 1,
        SenderNameRole,
        DisplayNameRole,
        ContentsRole,
        ContentItemsRole,
        SpeakerKindRole,
        ReadableRole,
        BubbleRole,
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
    /// The rows of turns by the students of `ids` (every row for none) show them anew.
    void redrawSenders(const QList<qint64> &ids);

    OpenConversation &m_conversation;
    const StudentCatalogue &m_catalogue;
    mutable int m_cachedRow = -1;
    mutable bool m_cachedReadable = false;
    mutable ChatMessage m_cached;
};
