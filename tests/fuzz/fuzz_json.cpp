// Our ordered JSON reader against Qt's: both must accept and refuse the same texts, and
// read the same values (member order aside). Only texts whose first value is an object or
// an array are compared, since Qt reads nothing else at the top.
#include "fuzzsupport.h"

#include "base/json.h"

#include <QCborArray>
#include <QCborMap>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void disagree(const char *what, const QByteArray &text)
{
    std::fprintf(stderr, "ordered reader and QJsonDocument disagree: %s\ninput: %s\n", what,
        text.left(200).toHex().constData());
    std::abort();
}

bool sameNumber(const QJsonValue &a, const QJsonValue &b)
{
    const double x = a.toDouble();
    const double y = b.toDouble();
    return x == y || (std::isnan(x) && std::isnan(y));
}

bool same(const QJsonValue &a, const QJsonValue &b)
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case QJsonValue::Double:
        return sameNumber(a, b);
    case QJsonValue::String:
        return a.toString() == b.toString();
    case QJsonValue::Bool:
        return a.toBool() == b.toBool();
    case QJsonValue::Array: {
        const QJsonArray x = a.toArray();
        const QJsonArray y = b.toArray();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!same(x.at(i), y.at(i)))
                return false;
        return true;
    }
    case QJsonValue::Object: {
        // Members are compared by name through iteration: the two objects may hold their
        // members in different orders (names with NUL characters sort differently), and a
        // look-up by name would depend on that order.
        const auto members = [](const QJsonObject &object) {
            QMap<QString, QJsonValue> map;
            for (auto it = object.begin(); it != object.end(); ++it)
                map.insert(it.key(), it.value());
            return map;
        };
        const QMap<QString, QJsonValue> x = members(a.toObject());
        const QMap<QString, QJsonValue> y = members(b.toObject());
        if (x.keys() != y.keys())
            return false;
        for (auto it = x.begin(); it != x.end(); ++it)
            if (!same(it.value(), y.value(it.key())))
                return false;
        return true;
    }
    default:
        return true;
    }
}

/// True when an object inside `value` has the same key more than once.
bool holdsAKeyTwice(const QJsonValue &value)
{
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(
            array.begin(), array.end(), [](const QJsonValue &v) { return holdsAKeyTwice(v); });
    }
    if (!value.isObject())
        return false;
    const QJsonObject object = value.toObject();
    QSet<QString> seen;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (seen.contains(it.key()) || holdsAKeyTwice(it.value()))
            return true;
        seen.insert(it.key());
    }
    return false;
}

/// The first character that is not JSON white space, after a byte-order mark.
char firstToken(QByteArray text)
{
    if (text.startsWith("\xef\xbb\xbf"))
        text.remove(0, 3);
    for (const char c : std::as_const(text))
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return c;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text = Fuzz::bytesOf(data, size);
    const Result<QCborValue> ours = Json::parseOrdered(text);
    const char first = firstToken(text);
    if (first != '{' && first != '[')
        return 0;
    QJsonParseError error {};
    const QJsonDocument theirs = QJsonDocument::fromJson(text, &error);
    const bool theyRead = error.error == QJsonParseError::NoError;
    if (ours.ok() != theyRead)
        disagree(theyRead ? "only Qt reads it" : "only ours reads it", text);
    if (!theyRead)
        return 0;
    const QJsonValue expected
        = theirs.isObject() ? QJsonValue(theirs.object()) : QJsonValue(theirs.array());
    // Qt drops a byte-order mark that starts a key only after it has told duplicate keys
    // apart, so "\uFEFF" and "" can both stay in its object as "": no reference there.
    if (holdsAKeyTwice(expected))
        return 0;
    const QJsonValue read = ours->toJsonValue();
    if (!same(read, expected)) {
        const auto text16 = [](const QJsonValue &v) {
            return (v.isObject() ? QJsonDocument(v.toObject()) : QJsonDocument(v.toArray()))
                .toJson(QJsonDocument::Compact)
                .left(300);
        };
        std::fprintf(
            stderr, "ours: %s\nQt:   %s\n", text16(read).constData(), text16(expected).constData());
        disagree("different values", text);
    }
    return 0;
}
