#include "chat/conversationmodel.h"

#include "chat/bubblerules.h"
#include "chat/openconversation.h"
#include "storage/datapaths.h"
#include "students/studentcatalogue.h"

ConversationModel::ConversationModel(
    OpenConversation &conversation, const StudentCatalogue &catalogue, QObject *parent)
    : QAbstractListModel(parent)
    , m_conversation(conversation)
    , m_catalogue(catalogue)
{
    connect(&m_conversation, &OpenConversation::messagesAboutToBeReset, this, [this] {
        beginResetModel();
        m_cachedRow = -1;
    });
    connect(&m_conversation, &OpenConversation::messagesReset, this, [this] { endResetModel(); });
    connect(&m_conversation, &OpenConversation::turnAboutToBeAppended, this,
        [this](int row) { beginInsertRows({}, row, row); });
    connect(&m_conversation, &OpenConversation::turnAppended, this, [this] { endInsertRows(); });
    connect(&m_conversation, &OpenConversation::turnsAboutToBeRemoved, this,
        [this](int first, int last) {
            beginRemoveRows({}, first, last);
            m_cachedRow = -1;
        });
    connect(&m_conversation, &OpenConversation::turnsRemoved, this, [this] { endRemoveRows(); });
    connect(&m_conversation, &OpenConversation::turnChanged, this, [this](int row) {
        if (row == m_cachedRow)
            m_cachedRow = -1;
        Q_EMIT dataChanged(index(row), index(row));
    });
    // Names and avatars come from the catalogue: the turns of a changed student redraw.
    connect(
        &m_catalogue, &StudentCatalogue::studentsChanged, this, &ConversationModel::redrawSenders);
}

void ConversationModel::redrawSenders(const QList<qint64> &ids)
{
    const QList<int> roles { DisplayNameRole, BubbleRole };
    const int rows = rowCount();
    if (ids.isEmpty()) {
        if (rows > 0)
            Q_EMIT dataChanged(index(0), index(rows - 1), roles);
        return;
    }
    // One change per run of neighbouring rows.
    const ConversationTurns &turns = m_conversation.turns();
    int first = -1;
    for (int row = 0; row <= rows; ++row) {
        const bool concerned = row < rows && ids.contains(turns.at(row).senderId().value_or(-1));
        if (concerned && first < 0)
            first = row;
        if (!concerned && first >= 0) {
            Q_EMIT dataChanged(index(first), index(row - 1), roles);
            first = -1;
        }
    }
}

int ConversationModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_conversation.count();
}

QString ConversationModel::speakerKind(qint64 senderId)
{
    return BubbleRules::layoutName(BubbleRules::layoutFor(senderId));
}

const ChatMessage &ConversationModel::record(int row, bool *readable) const
{
    if (row != m_cachedRow) {
        // A turn that cannot be read shows with the defaults of an empty record.
        Result<ChatMessage> read = m_conversation.turns().at(row).message();
        m_cachedReadable = read.ok();
        m_cached = std::move(read).valueOr(ChatMessage());
        m_cachedRow = row;
    }
    *readable = m_cachedReadable;
    return m_cached;
}

QVariant ConversationModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int row = index.row();
    bool readable = false;
    const ChatMessage &m = record(row, &readable);
    switch (role) {
    case MarkdownRole:
        return m.messageType == ChatMessage::RichType;
    case SenderNameRole:
        return m.sendMessageName;
    case DisplayNameRole:
        return m.sendMessageName.isEmpty() ? m_catalogue.displayName(m.senderId, m.senderSkinIndex)
                                           : m.sendMessageName;
    case ContentsRole:
        return m.messageContentList;
    case ContentItemsRole: {
        QVariantList items;
        items.reserve(m.messageContentList.size());
        for (const QString &content : m.messageContentList) {
            items.append(QVariantMap {
                { QStringLiteral("text"), content },
                { QStringLiteral("isImage"), ChatMessage::isImageContent(content) },
                { QStringLiteral("isReference"), ChatMessage::isImageReference(content) },
                { QStringLiteral("kind"), ChatMessage::imageKind(content) },
                { QStringLiteral("target"), ChatMessage::imageTarget(content) },
            });
        }
        return items;
    }
    case SpeakerKindRole:
        return speakerKind(m.senderId);
    case ReadableRole:
        return readable;
    case BubbleRole: {
        BubbleRules::Options options;
        options.markdown = true;
        options.pictureFolder = m_conversation.paths().chatPictureFolder();
        options.catalogue = &m_catalogue;
        return BubbleRules::describe(m, options);
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> ConversationModel::roleNames() const
{
    return {
        { MarkdownRole, "markdown" },
        { SenderNameRole, "senderName" },
        { DisplayNameRole, "displayName" },
        { ContentsRole, "contents" },
        { ContentItemsRole, "contentItems" },
        { SpeakerKindRole, "speakerKind" },
        { ReadableRole, "readable" },
        { BubbleRole, "bubble" },
    };
}
