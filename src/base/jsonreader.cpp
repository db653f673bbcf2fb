/*
 * Reads typed members out of a JSON object or an ordered CBOR map under one set of rules. The
 * typed readers go through `read`, which looks the key up, applies the presence rule and hands the
 * member to a small function that checks its type and stores it. The first failure is kept in
 * `m_error` and makes later typed reads return false without touching their targets, so a caller
 * can chain reads and look at the error once at the end. `member` stands apart: it neither
 * consults that error nor sets it.
 */
#include "base/json.h"

#include <QCborArray>
#include <QCborMap>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

// The one way members are read, over both value models.
namespace Json {

namespace {

/// A whole double in the 64-bit range (both ends exclusive of what a double cannot hold).
bool wholeIn64Bits(double d)
{
    // NaN and the infinities fail first. The upper bound is 2^63 and is excluded, because
    // converting it to qint64 would overflow; -2^63 fits exactly and passes.
    return std::isfinite(d) && d == std::floor(d) && d >= -9223372036854775808.0
        && d < 9223372036854775808.0;
}

// Members are read through the container's iterator: that avoids a value copy per look-up,
// which matters when a catalogue of several megabytes is read at start.
auto find(const QJsonObject &object, QLatin1StringView key)
{
    const auto it = object.constFind(key);
    // The result refers into the container instead of owning a value, so it must not be used after
    // the container changes or goes away.
    return it == object.constEnd() ? std::optional<QJsonValueConstRef>() : std::optional(*it);
}

auto find(const QCborMap &map, QLatin1StringView key)
{
    const auto it = map.constFind(key);
    return it == map.constEnd() ? std::optional<QCborValueConstRef>() : std::optional(it.value());
}

std::optional<qint64> integerOf(const QJsonValueConstRef &v)
{
    if (v.type() != QJsonValue::Double || !wholeIn64Bits(v.toDouble()))
        return std::nullopt;
    // An integer Qt holds exactly comes back exactly. Going through the double would round above
    // 2^53: 9007199254740993 would become 9007199254740992, so the double serves only as the
    // fallback.
    return v.toInteger(qint64(v.toDouble()));
}

std::optional<qint64> integerOf(const QCborValueConstRef &v)
{
    // True integers skip the double test and keep all 64 bits; a double 5.0 then reads as 5, while
    // 5.5 gives no value.
    if (v.isInteger())
        return v.toInteger();
    if (v.isDouble() && wholeIn64Bits(v.toDouble()))
        return qint64(v.toDouble());
    return std::nullopt;
}

bool isNull(const QJsonValueConstRef &v)
{
    return v.type() == QJsonValue::Null || v.type() == QJsonValue::Undefined;
}

bool isNull(const QCborValueConstRef &v)
{
    return v.isNull() || v.isUndefined();
}

} // namespace

std::optional<qint64> integer(const QJsonValue &value)
{
    if (!value.isDouble() || !wholeIn64Bits(value.toDouble()))
        return std::nullopt;
    return value.toInteger(qint64(value.toDouble()));
}

std::optional<qint64> integer(const QCborValue &value)
{
    if (value.isInteger())
        return value.toInteger();
    if (value.isDouble() && wholeIn64Bits(value.toDouble()))
        return qint64(value.toDouble());
    return std::nullopt;
}

template <typename Object>
std::optional<typename Reader<Object>::Value> Reader<Object>::member(QLatin1StringView key) const
{
    const auto found = find(m_object, key);
    // A null member counts as absent here, so a caller cannot tell the two apart.
    if (!found || isNull(*found))
        return std::nullopt;
    return Value(*found);
}

template <typename Object>
template <typename Take>
bool Reader<Object>::read(QLatin1StringView key, Presence presence, const char *expected, Take take)
{
    if (!m_error.isEmpty())
        return false;
    const auto found = find(m_object, key);
    if (!found) {
        if (presence == Optional)
            return true;
        m_error = QStringLiteral("缺少 ") + key;
        return false;
    }
    // An optional member that is null or missing succeeds and leaves the target alone, so a
    // default set beforehand survives. A required null goes on to `take` and is reported as the
    // wrong type, not as missing.
    if (presence == Optional && isNull(*found))
        return true;
    if (take(*found))
        return true;
    m_error = key + QStringLiteral(" 不是") + QString::fromUtf8(expected);
    return false;
}

template <typename Object>
bool Reader<Object>::integer(QLatin1StringView key, qint64 *out, Presence presence)
{
    return read(key, presence, "整数", [out](const auto &v) {
        const std::optional<qint64> n = integerOf(v);
        if (n)
            *out = *n;
        return n.has_value();
    });
}

template <typename Object>
bool Reader<Object>::text(QLatin1StringView key, QString *out, Presence presence)
{
    return read(key, presence, "文本", [out](const auto &v) {
        if (!v.isString())
            return false;
        *out = v.toString();
        return true;
    });
}

template <typename Object>
bool Reader<Object>::boolean(QLatin1StringView key, bool *out, Presence presence)
{
    return read(key, presence, "布尔值", [out](const auto &v) {
        if (!v.isBool())
            return false;
        *out = v.toBool();
        return true;
    });
}

template <typename Object>
bool Reader<Object>::object(QLatin1StringView key, Object *out, Presence presence)
{
    return read(key, presence, "对象", [out](const auto &v) {
        // The untaken branch must be discarded at compile time, since the JSON reference has no
        // `isMap`.
        if constexpr (std::is_same_v<Object, QJsonObject>) {
            if (!v.isObject())
                return false;
            *out = v.toObject();
        } else {
            if (!v.isMap())
                return false;
            *out = v.toMap();
        }
        return true;
    });
}

template <typename Object>
bool Reader<Object>::array(QLatin1StringView key, Array *out, Presence presence)
{
    return read(key, presence, "数组", [out](const auto &v) {
        if (!v.isArray())
            return false;
        *out = v.toArray();
        return true;
    });
}

// The member templates are defined in this source file, so a further object type needs its own
// instantiation here to link.
template class Reader<QJsonObject>;
template class Reader<QCborMap>;

} // namespace Json
