#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <optional>
#include <type_traits>

/// JSON with a chosen member order, and the one way members are read.
///
/// Two models of a JSON value are in use, each for what it does best: QJsonValue, whose
/// objects keep their members sorted by name, for records whose files have a fixed member
/// order anyway (`compact` with a `KeyOrder` writes them in it); and QCborValue, whose maps
/// keep insertion order, for documents whose own order must survive a round trip (read with
/// `parseOrdered`). Both are written by one writer and read by one `Reader`.
namespace Json {

/// A member order: listed names first in the listed order, other names after them by name.
/// One order serves a whole tree, as long as the names of different nesting levels keep
/// their relative order.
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

/// Compact JSON text of an ordered value (maps keep their order; doubles that hold a whole
/// number are written without fraction, like Qt's writer).
QByteArray compact(const QCborValue &value);

/// Appends a JSON string literal (quoted and escaped) to `out`.
void appendString(QByteArray &out, QStringView text);

/// Appends `[a,b,...]` to `out`, each element written by `write(out, element)`.
template <typename List, typename Write>
void appendArray(QByteArray &out, const List &list, Write write)
{
    out += '[';
    bool first = true;
    for (const auto &element : list) {
        if (!first)
            out += ',';
        first = false;
        write(out, element);
    }
    out += ']';
}

/// Parses JSON text keeping the members of every object in document order (Qt's own
/// parser sorts them). Objects become QCborMap (insertion-ordered), arrays QCborArray,
/// numbers written without fraction or exponent become integers, others doubles. An empty
/// text (only white space) reads as an empty object. Fails when the text is not one JSON
/// value.
Result<QCborValue> parseOrdered(const QByteArray &text);

/// A whole number that fits 64 bits; nothing for anything else (fractions, text, null).
std::optional<qint64> integer(const QJsonValue &value);
std::optional<qint64> integer(const QCborValue &value);

/// Reads the members of one object (of either model) by the rules our files share, and
/// keeps the first problem:
/// - an optional member that is absent or null leaves its field as it is;
/// - a required member must be present ("缺少 <key>");
/// - a member of another type is a problem ("<key> 不是整数", "不是文本", "不是布尔值",
///   "不是对象", "不是数组").
/// Once there is a problem, later reads do nothing and return false, so a record's reads
/// chain with `&&`.
template <typename Object> class Reader
{
public:
    static constexpr bool IsJson = std::is_same_v<Object, QJsonObject>;
    using Value = std::conditional_t<IsJson, QJsonValue, QCborValue>;
    using Array = std::conditional_t<IsJson, QJsonArray, QCborArray>;
    enum Presence { Optional, Required };

    explicit Reader(const Object &object)
        : m_object(object)
    {
    }

    /// The member, or nothing when it is absent or null.
    std::optional<Value> member(QLatin1StringView key) const;

    bool integer(QLatin1StringView key, qint64 *out, Presence presence = Optional);
    bool text(QLatin1StringView key, QString *out, Presence presence = Optional);
    bool boolean(QLatin1StringView key, bool *out, Presence presence = Optional);
    bool object(QLatin1StringView key, Object *out, Presence presence = Optional);
    bool array(QLatin1StringView key, Array *out, Presence presence = Optional);

    bool ok() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    /// Success, or the first problem.
    Result<> result() const { return ok() ? Result<>() : Result<>::failure(m_error); }

private:
    /// The member to read: absent → nothing (a problem when required); the wrong type → a
    /// problem.
    template <typename Take>
    bool read(QLatin1StringView key, Presence presence, const char *expected, Take take);

    const Object &m_object;
    QString m_error;
};

using ObjectReader = Reader<QJsonObject>;
using MapReader = Reader<QCborMap>;

} // namespace Json
