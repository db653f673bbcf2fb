/*
 * Holds a conversation's messages together with a parallel list of turn keys. Index 0 is the
 * system message, and whatever adds or removes elements changes both lists, so that an index means
 * the same element in each. Forgetting goes by key, while trimming goes by position and moves its
 * cut to the start of a turn.
 */
#include "ai/modelcontext.h"

namespace {
const QString Role = QStringLiteral("role");
const QString Content = QStringLiteral("content");
} // namespace

const QString &ModelContext::imageRecordPrefix()
{
    static const QString prefix = QStringLiteral("【图片记录】");
    return prefix;
}

bool ModelContext::isTeacherMessage(const QJsonObject &message)
{
    if (message.value(Role).toString() != u"user")
        return false;
    const QJsonValue content = message.value(Content);
    // Content that is not a string, such as an array of parts, counts as the teacher's; only text
    // opening with the record prefix is ruled out. Picture records must therefore start with
    // exactly that prefix.
    return !content.isString() || !content.toString().startsWith(imageRecordPrefix());
}

void ModelContext::reset(const QString &systemText)
{
    QJsonObject system;
    system.insert(Role, QStringLiteral("system"));
    system.insert(Content, systemText);
    m_messages = QJsonArray { system };
    m_keys = { 0 };
}

void ModelContext::setSystemText(const QString &text)
{
    if (m_messages.isEmpty()) {
        reset(text);
        return;
    }
    QJsonObject system = m_messages.first().toObject();
    system.insert(Content, text);
    m_messages.replace(0, system);
}

void ModelContext::clear()
{
    while (m_messages.size() > 1)
        m_messages.removeLast();
    m_keys.resize(m_messages.size());
}

void ModelContext::append(const QJsonObject &message, quint64 key)
{
    m_messages.append(message);
    m_keys.append(key);
}

bool ModelContext::contains(quint64 key) const
{
    return key != 0 && m_keys.contains(key);
}

void ModelContext::forget(const QSet<quint64> &keys)
{
    if (keys.isEmpty())
        return;
    QJsonArray messages;
    QList<quint64> kept;
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        const quint64 key = m_keys.value(i);
        // The system message always stays.
        if (i > 0 && key != 0 && keys.contains(key))
            continue;
        messages.append(m_messages.at(i));
        kept.append(key);
    }
    m_messages = messages;
    m_keys = kept;
}

bool ModelContext::forgetAfter(quint64 key)
{
    // Several elements can share a turn's key, so the last match is taken and the whole turn
    // stays. The test below refuses index 0 as well as a missing key.
    const qsizetype at = key == 0 ? -1 : m_keys.lastIndexOf(key);
    if (at < 1)
        return false;
    while (m_messages.size() > at + 1)
        m_messages.removeLast();
    m_keys.resize(m_messages.size());
    return true;
}

qsizetype ModelContext::trimCut(const QJsonArray &messages)
{
    if (messages.size() <= Bound + 1)
        return 1;
    // The cut falls before a teacher message, between turns: a tool message never loses the
    // call it answers, nor a call its answers, nor an answer its question.
    const qsizetype bound = messages.size() - Bound;
    // With 100 messages `bound` is 40, and indexes 40 to 99 are the newest 60. If the first
    // teacher message there is at 43, the cut is 43 and 57 messages stay beside the system
    // message.
    qsizetype cut = bound;
    while (cut < messages.size() && !isTeacherMessage(messages.at(cut).toObject()))
        ++cut;
    if (cut == messages.size()) {
        // No turn starts among the newest messages, so the search goes back from the one just
        // before them. Of 100 messages, a teacher message at 25 keeps 75, more than `Bound`;
        // reaching index 1 means that nothing is cut.
        cut = bound - 1;
        while (cut > 1 && !isTeacherMessage(messages.at(cut).toObject()))
            --cut;
    }
    return cut <= 1 ? 1 : cut;
}

void ModelContext::trim()
{
    const qsizetype cut = trimCut(m_messages);
    if (cut <= 1)
        return;
    QJsonArray kept { m_messages.at(0) };
    for (qsizetype i = cut; i < m_messages.size(); ++i)
        kept.append(m_messages.at(i));
    m_messages = kept;
    m_keys = QList<quint64> { m_keys.value(0) } + m_keys.mid(cut);
}
