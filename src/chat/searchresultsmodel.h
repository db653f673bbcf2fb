#pragma once

#include "chat/chatsearch.h"

#include <QAbstractListModel>
#include <QList>
#include <QVariantMap>

class StudentCatalogue;

/// The results of a chat search, one row per found message (and one for a chat whose
/// title or name holds the query, before its messages), grouped by chat in chat-list
/// order, newest message first within a chat.
///
/// Rows appear as chats are found, a page at a time: the model shows the rows whose
/// snippets are ready up to the page asked for, and `fetchMore` (the view calls it at the
/// end of the list) asks for the next page, reading the snippets it needs on a worker.
///
/// Roles:
/// | role             | name          | value                                                |
/// |------------------|---------------|------------------------------------------------------|
/// | KindRole         | kind          | "chat" (the chat's name matched) or "message"        |
/// | ChatIdRole       | chatId        | the chat's id                                        |
/// | ChatTitleRole    | chatTitle     | the chat's title (`tileTitle`)                       |
/// | SenderIdRole     | senderId      | the student the chat is with                         |
/// | AvatarSourceRole | avatarSource  | that student's avatar (skin 0), ready for an Image   |
/// | MessageIndexRole | messageIndex  | the message's position in the conversation; -1 for a chat
/// row | | SpeakerIdRole    | speakerId     | who said the message (the chat's student for a chat
/// row) | | SnippetRole      | snippet       | one line around the first match, "…" where cut | |
/// MatchRangesRole  | matchRanges   | [{start, length}] of the matches in the snippet      | |
/// SnippetPartsRole | snippetParts  | the snippet in pieces: [{text, match}]               | |
/// PictureRole      | picture       | the matched content is shown as a picture            | |
/// ChatHitCountRole | chatHitCount  | the chat's number of matching messages               | |
/// FirstInChatRole  | firstInChat   | the first row of its chat (where its header goes)    |
class SearchResultsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(bool loading READ isLoading NOTIFY loadingChanged)
public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        ChatIdRole,
        ChatTitleRole,
        SenderIdRole,
        AvatarSourceRole,
        MessageIndexRole,
        SpeakerIdRole,
        SnippetRole,
        MatchRangesRole,
        SnippetPartsRole,
        PictureRole,
        ChatHitCountRole,
        FirstInChatRole,
    };
    Q_ENUM(Role)

    SearchResultsModel(
        ChatSearch &search, const StudentCatalogue &catalogue, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    /// Empties the model; snippets still being read for it are dropped.
    void clear();
    /// Adds the results of the next chat (chats come in chat-list order).
    void addChat(const ChatSearchResult &result);

    /// Rows found so far, shown or not.
    int foundRows() const { return m_found; }
    /// A snippet page is being read.
    bool isLoading() const { return m_loading; }
    /// Where a row leads: {chatId, messageIndex}; empty outside the rows.
    QVariantMap target(int row) const;

    /// Rows added per page.
    static constexpr int PageSize = 50;

    /// The snippet split at its matches: [{text, match}].
    static QVariantList snippetParts(const SearchSnippet &snippet);

Q_SIGNALS:
    void countChanged();
    void loadingChanged();

private:
    struct Chat {
        ChatSearchResult result;
        int firstRow = 0; ///< its first row among all rows found
        int rows() const { return (result.nameMatch ? 1 : 0) + int(result.hits.size()); }
    };
    /// The chat of a row (found or not) and the row's place in it.
    std::pair<int, int> locate(int row) const;
    const SearchSnippet *snippetAt(int chat, int local) const;
    /// Shows ready rows up to the page asked for; asks for the snippets of the next row
    /// when they are missing.
    void advance();
    void setLoading(bool loading);

    ChatSearch &m_search;
    const StudentCatalogue &m_catalogue;
    QList<Chat> m_chats;
    int m_found = 0;
    int m_shown = 0;
    int m_wanted = PageSize;
    bool m_loading = false;
    quint64 m_epoch = 0; ///< changes with `clear`, so late snippets are dropped
};
