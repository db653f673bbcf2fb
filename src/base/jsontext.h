#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QStringList>

/// JSON text with a chosen member order.
///
/// Qt's JSON objects keep their members sorted by name, but our files and requests have a
/// fixed member order (a message's seven keys, a chat tile's keys, a request body's
/// `model`, `messages`, `stream`, `tools`, `tool_choice`, ...). `Json::compact` writes a
/// value compactly and orders the members of every object by a `KeyOrder`: listed names
/// first in the listed order, other names after them by name. One order serves a whole
/// tree, as long as the names of different nesting levels keep their relative order.
namespace Json {

class KeyOrder
{
public:
    KeyOrder() = default;
    KeyOrder(std::initializer_list<QString> names);
    explicit KeyOrder(const QStringList &names);

    /// Position of `name`, or -1 for names not listed.
    int rank(const QString &name) const { return m_rank.value(name, -1); }
    bool isEmpty() const { return m_rank.isEmpty(); }
    /// The names of `keys`, listed names first in order, then the others sorted.
    QStringList arrange(QStringList keys) const;

private:
    QHash<QString, int> m_rank;
};

/// Compact JSON text of `value` (no white space), members ordered by `order`. Numbers
/// that Qt holds as integers are written without fraction, like Qt's own writer.
QByteArray compact(const QJsonValue &value, const KeyOrder &order = {});

/// Appends the JSON text of `value` to `out` (the building block of `compact`).
void append(QByteArray &out, const QJsonValue &value, const KeyOrder &order = {});

/// Appends a JSON string literal (quoted and escaped) to `out`.
void appendString(QByteArray &out, QStringView text);

} // namespace Json

#include <QCborValue>

namespace Json {

/// Parses JSON text keeping the members of every object in document order (Qt's own
/// parser sorts them). Objects become QCborMap (insertion-ordered), arrays QCborArray,
/// numbers written without fraction or exponent become integers, others doubles. Returns
/// an invalid value and sets `error` when the text is not one JSON value. An empty text
/// (only white space) reads as an empty object.
QCborValue parseOrdered(const QByteArray &text, QString *error = nullptr);

/// Compact JSON text of an ordered value (maps keep their order; doubles that hold a whole
/// number are written without fraction, like Qt's writer).
QByteArray compact(const QCborValue &value);

} // namespace Json
