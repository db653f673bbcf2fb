#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

/// What the model remembers of one conversation (`ModelContext`): the system message first,
/// then the messages of the turns in order (the format of the chat-completions request).
///
/// Every element carries the key of the chat turn it stands for (`OpenConversation` gives
/// each turn one), 0 for an element that stands for none: a turn's tool calls, tool results
/// and image record carry the key of the answer they led to, so forgetting an answer takes
/// its tool traffic with it and no tool message is ever left without its call.
class ModelContext
{
public:
    /// The context keeps the system message and at most this many newest messages.
    static constexpr int Bound = 60;

    const QJsonArray &messages() const { return m_messages; }
    const QList<quint64> &keys() const { return m_keys; }
    qsizetype size() const { return m_messages.size(); }

    /// The context becomes the single system message.
    void reset(const QString &systemText);
    /// Replaces the system message's text; the rest stays.
    void setSystemText(const QString &text);
    /// Keeps only the system message.
    void clear();
    void append(const QJsonObject &message, quint64 key = 0);

    /// Whether an element stands for the chat turn `key`.
    bool contains(quint64 key) const;
    /// Forgets every element that stands for one of `keys`.
    void forget(const QSet<quint64> &keys);
    /// Forgets everything after the element that stands for `key`; false when none does.
    bool forgetAfter(quint64 key);

    /// Keeps the system message and at most the `Bound` newest messages, cut before a
    /// teacher message (see `trimmed`).
    void trim();
    /// Where `trim` cuts `messages`: the index of the first element kept after the system
    /// message, or 1 when nothing goes. The cut is the first teacher message among the
    /// newest `Bound` messages; when these hold none (the last turn alone is longer), the
    /// nearest one before them, so the context then holds the last whole turn.
    static qsizetype trimCut(const QJsonArray &messages);
    /// A message the teacher sent: a user message other than a turn's picture record.
    static bool isTeacherMessage(const QJsonObject &message);
    /// The text that opens a turn's picture record.
    static const QString &imageRecordPrefix();

private:
    QJsonArray m_messages;
    QList<quint64> m_keys;
};
