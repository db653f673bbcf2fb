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

namespace {

const char hexDigits[] = "0123456789abcdef";

/// The text as UTF-8 with the escapes of a JSON string (no quotes around it).
void appendEscaped(QByteArray &out, QStringView text)
{
    const char *const hex = hexDigits;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(out.size() + utf8.size() + 2);
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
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
}

} // namespace

void appendString(QByteArray &out, QStringView text)
{
    // An unpaired surrogate (a text read from a "\udXXX" escape) stays an escape: UTF-8
    // cannot carry it, and a replacement character would change the text at every save.
    out += '"';
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!c.isSurrogate())
            continue;
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        appendEscaped(out, text.sliced(start, i - start));
        const char16_t unit = c.unicode();
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hexDigits[(unit >> shift) & 0xf];
        start = i + 1;
    }
    appendEscaped(out, text.sliced(start));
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
    appendArray(
        out, array, [&order](QByteArray &o, const Value &element) { write(o, element, order); });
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
