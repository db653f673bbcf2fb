#include "base/json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace Json {

KeyOrder::KeyOrder(std::initializer_list<QString> names)
{
    int i = 0;
    for (const QString &name : names)
        m_rank.insert(name, i++);
}

KeyOrder::KeyOrder(const QStringList &names)
{
    int i = 0;
    for (const QString &name : names)
        m_rank.insert(name, i++);
}

QStringList KeyOrder::arrange(QStringList keys) const
{
    if (m_rank.isEmpty())
        return keys; // Qt already hands them out sorted by name
    std::stable_sort(keys.begin(), keys.end(), [this](const QString &a, const QString &b) {
        const int ra = rank(a);
        const int rb = rank(b);
        if (ra >= 0 && rb >= 0)
            return ra < rb;
        if (ra >= 0 || rb >= 0)
            return ra >= 0;
        return a < b;
    });
    return keys;
}

void appendString(QByteArray &out, QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.reserve(out.size() + utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

namespace {

void appendDouble(QByteArray &out, double d)
{
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0) {
        out += QByteArray::number(qint64(d));
        return;
    }
    out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
}

void appendMemberName(QByteArray &out, bool *first, QStringView key)
{
    if (!*first)
        out += ',';
    *first = false;
    appendString(out, key);
    out += ':';
}

// The one writer of both models: scalars, arrays and objects differ only in how they are
// taken apart.
void write(QByteArray &out, const QJsonValue &value, const KeyOrder &order);
void write(QByteArray &out, const QCborValue &value, const KeyOrder &order);

void writeObject(QByteArray &out, const QJsonObject &object, const KeyOrder &order)
{
    out += '{';
    bool first = true;
    for (const QString &key : order.arrange(object.keys())) {
        appendMemberName(out, &first, key);
        write(out, object.value(key), order);
    }
    out += '}';
}

void writeObject(QByteArray &out, const QCborMap &map, const KeyOrder &order)
{
    out += '{';
    bool first = true;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        appendMemberName(out, &first, it.key().toString());
        write(out, it.value(), order);
    }
    out += '}';
}

template <typename Value>
void writeElements(QByteArray &out, const auto &array, const KeyOrder &order)
{
    appendArray(out, array, [&order](QByteArray &o, const Value &element) { write(o, element, order); });
}

void write(QByteArray &out, const QJsonValue &value, const KeyOrder &order)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        break;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double:
        // Qt holds whole numbers that fit 64 bits as integers.
        if (const QVariant variant = value.toVariant(); variant.typeId() == QMetaType::LongLong)
            out += QByteArray::number(variant.toLongLong());
        else
            appendDouble(out, value.toDouble());
        break;
    case QJsonValue::String:
        appendString(out, value.toString());
        break;
    case QJsonValue::Array:
        writeElements<QJsonValue>(out, value.toArray(), order);
        break;
    case QJsonValue::Object:
        writeObject(out, value.toObject(), order);
        break;
    }
}

void write(QByteArray &out, const QCborValue &value, const KeyOrder &order)
{
    if (value.isMap())
        writeObject(out, value.toMap(), order);
    else if (value.isArray())
        writeElements<QCborValue>(out, value.toArray(), order);
    else if (value.isString())
        appendString(out, value.toString());
    else if (value.isInteger())
        out += QByteArray::number(value.toInteger());
    else if (value.isDouble())
        appendDouble(out, value.toDouble());
    else if (value.isBool())
        out += value.toBool() ? "true" : "false";
    else
        out += "null";
}

} // namespace

void append(QByteArray &out, const QJsonValue &value, const KeyOrder &order)
{
    write(out, value, order);
}

QByteArray compact(const QJsonValue &value, const KeyOrder &order)
{
    QByteArray out;
    write(out, value, order);
    return out;
}

QByteArray compact(const QCborValue &value)
{
    QByteArray out;
    write(out, value, KeyOrder());
    return out;
}

} // namespace Json

#include <QCborArray>
#include <QCborMap>

namespace Json {

namespace {

class OrderedParser
{
public:
    explicit OrderedParser(const QByteArray &text) : m_p(text.constData()), m_end(m_p + text.size()) {}

    QCborValue document(QString *error)
    {
        skipSpace();
        if (m_p == m_end)
            return QCborMap();
        QCborValue v = value(0);
        skipSpace();
        if (m_error.isEmpty() && m_p != m_end)
            fail("trailing characters");
        if (!m_error.isEmpty()) {
            if (error)
                *error = m_error;
            return QCborValue(QCborValue::Invalid);
        }
        return v;
    }

private:
    void fail(const char *what)
    {
        if (m_error.isEmpty())
            m_error = QString::fromLatin1(what);
        m_p = m_end;
    }
    void skipSpace()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }
    bool literal(const char *word)
    {
        const qsizetype n = qsizetype(qstrlen(word));
        if (m_end - m_p >= n && std::equal(word, word + n, m_p)) {
            m_p += n;
            return true;
        }
        return false;
    }

    QCborValue value(int depth)
    {
        if (depth > 512) {
            fail("nesting too deep");
            return {};
        }
        skipSpace();
        if (m_p == m_end) {
            fail("unexpected end of text");
            return {};
        }
        switch (*m_p) {
        case '{': return object(depth);
        case '[': return array(depth);
        case '"': return QCborValue(string());
        case 't': if (literal("true")) return QCborValue(true); break;
        case 'f': if (literal("false")) return QCborValue(false); break;
        case 'n': if (literal("null")) return QCborValue(nullptr); break;
        default:
            if (*m_p == '-' || (*m_p >= '0' && *m_p <= '9'))
                return number();
        }
        fail("unexpected character");
        return {};
    }

    QCborValue object(int depth)
    {
        ++m_p; // {
        QCborMap map;
        skipSpace();
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            return map;
        }
        for (;;) {
            skipSpace();
            if (m_p == m_end || *m_p != '"') {
                fail("expected member name");
                return {};
            }
            const QString key = string();
            skipSpace();
            if (m_p == m_end || *m_p != ':') {
                fail("expected ':'");
                return {};
            }
            ++m_p;
            QCborValue v = value(depth + 1);
            if (!m_error.isEmpty())
                return {};
            map.insert(key, v);
            skipSpace();
            if (m_p != m_end && *m_p == ',') {
                ++m_p;
                continue;
            }
            if (m_p != m_end && *m_p == '}') {
                ++m_p;
                return map;
            }
            fail("expected ',' or '}'");
            return {};
        }
    }

    QCborValue array(int depth)
    {
        ++m_p; // [
        QCborArray list;
        skipSpace();
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
            return list;
        }
        for (;;) {
            QCborValue v = value(depth + 1);
            if (!m_error.isEmpty())
                return {};
            list.append(v);
            skipSpace();
            if (m_p != m_end && *m_p == ',') {
                ++m_p;
                continue;
            }
            if (m_p != m_end && *m_p == ']') {
                ++m_p;
                return list;
            }
            fail("expected ',' or ']'");
            return {};
        }
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(char16_t *out)
    {
        if (m_end - m_p < 4)
            return false;
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexValue(m_p[i]);
            if (h < 0)
                return false;
            v = v * 16 + h;
        }
        m_p += 4;
        *out = char16_t(v);
        return true;
    }

    QString string()
    {
        ++m_p; // opening quote
        const char *start = m_p;
        // Fast path: no escapes.
        while (m_p != m_end && *m_p != '"' && *m_p != '\\' && static_cast<unsigned char>(*m_p) >= 0x20)
            ++m_p;
        if (m_p != m_end && *m_p == '"') {
            const QString s = QString::fromUtf8(start, m_p - start);
            ++m_p;
            return s;
        }
        QByteArray utf8(start, m_p - start);
        QString result;
        while (m_p != m_end) {
            const char c = *m_p;
            if (c == '"') {
                ++m_p;
                return result + QString::fromUtf8(utf8);
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                fail("control character in string");
                return {};
            }
            if (c != '\\') {
                utf8 += c;
                ++m_p;
                continue;
            }
            ++m_p;
            if (m_p == m_end)
                break;
            const char e = *m_p++;
            switch (e) {
            case '"': utf8 += '"'; break;
            case '\\': utf8 += '\\'; break;
            case '/': utf8 += '/'; break;
            case 'b': utf8 += '\b'; break;
            case 'f': utf8 += '\f'; break;
            case 'n': utf8 += '\n'; break;
            case 'r': utf8 += '\r'; break;
            case 't': utf8 += '\t'; break;
            case 'u': {
                char16_t units[2];
                if (!hex4(&units[0])) {
                    fail("invalid \\u escape");
                    return {};
                }
                int count = 1;
                if (QChar::isHighSurrogate(units[0]) && m_end - m_p >= 6 && m_p[0] == '\\' && m_p[1] == 'u') {
                    m_p += 2;
                    if (!hex4(&units[1])) {
                        fail("invalid \\u escape");
                        return {};
                    }
                    count = 2;
                }
                utf8 += QStringView(units, count).toUtf8();
                break;
            }
            default:
                fail("invalid escape");
                return {};
            }
        }
        fail("unterminated string");
        return {};
    }

    QCborValue number()
    {
        const char *start = m_p;
        bool isDouble = false;
        if (*m_p == '-')
            ++m_p;
        while (m_p != m_end) {
            const char c = *m_p;
            if (c >= '0' && c <= '9') {
                ++m_p;
            } else if (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') {
                isDouble = true;
                ++m_p;
            } else {
                break;
            }
        }
        const QByteArray text(start, m_p - start);
        bool ok = false;
        if (!isDouble) {
            const qlonglong v = text.toLongLong(&ok);
            if (ok)
                return QCborValue(qint64(v));
        }
        const double d = text.toDouble(&ok);
        if (!ok) {
            fail("invalid number");
            return {};
        }
        return QCborValue(d);
    }

    const char *m_p;
    const char *m_end;
    QString m_error;
};

} // namespace

Result<QCborValue> parseOrdered(const QByteArray &text)
{
    QString error;
    QCborValue value = OrderedParser(text).document(&error);
    if (!error.isEmpty())
        return Error { error };
    return value;
}

namespace {

/// A whole double in the 64-bit range (both ends exclusive of what a double cannot hold).
bool wholeIn64Bits(double d)
{
    return std::isfinite(d) && d == std::floor(d) && d >= -9223372036854775808.0
        && d < 9223372036854775808.0;
}

// Members are read through the container's iterator: that avoids a value copy per look-up,
// which matters when a catalogue of several megabytes is read at start.
auto find(const QJsonObject &object, QLatin1StringView key)
{
    const auto it = object.constFind(key);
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
    return v.toInteger(qint64(v.toDouble()));
}

std::optional<qint64> integerOf(const QCborValueConstRef &v)
{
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

template class Reader<QJsonObject>;
template class Reader<QCborMap>;

} // namespace Json
