#include "base/json.h"

#include <QCborArray>
#include <QCborMap>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

// The ordered reader: JSON text to QCborValue with members kept in document order.

namespace Json {

namespace {

class OrderedParser
{
public:
    explicit OrderedParser(const QByteArray &text)
        : m_p(text.constData())
        , m_end(m_p + text.size())
    {
    }

    QCborValue document(QString *error)
    {
        // A UTF-8 byte-order mark some editors write is not part of the text.
        if (m_end - m_p >= 3 && uchar(m_p[0]) == 0xef && uchar(m_p[1]) == 0xbb
            && uchar(m_p[2]) == 0xbf)
            m_p += 3;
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

    // `depth` counts the containers around the value. Qt's reader takes 1024 nested
    // containers and no more; so do we, so that a file both read is read by both.
    static constexpr int MaxNesting = 1024;

    QCborValue value(int depth)
    {
        skipSpace();
        if (m_p == m_end) {
            fail("unexpected end of text");
            return {};
        }
        switch (*m_p) {
        case '{':
        case '[':
            if (depth >= MaxNesting) {
                fail("nesting too deep");
                return {};
            }
            return *m_p == '{' ? object(depth) : array(depth);
        case '"':
            return QCborValue(string());
        case 't':
            if (literal("true"))
                return QCborValue(true);
            break;
        case 'f':
            if (literal("false"))
                return QCborValue(false);
            break;
        case 'n':
            if (literal("null"))
                return QCborValue(nullptr);
            break;
        default:
            // Anything else is read as a number, which refuses what is none.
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
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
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

    /// Appends the UTF-8 bytes [from, to) to `out`; fails on a sequence that is not UTF-8
    /// (overlong forms, encoded surrogates and code points past U+10FFFF included).
    bool appendUtf8(QString &out, const char *from, const char *to)
    {
        const qsizetype n = to - from;
        if (std::all_of(from, to, [](char c) { return uchar(c) < 0x80; })) {
            out += QLatin1StringView(from, n);
            return true;
        }
        QStringDecoder decoder(QStringDecoder::Utf8,
            QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        const QString decoded = decoder.decode(QByteArrayView(from, n));
        if (decoder.hasError()) {
            fail("invalid UTF-8 in string");
            return false;
        }
        out += decoded;
        return true;
    }

    /// A string literal, read as Qt's reader reads it: control characters are taken as
    /// they stand, every \\u escape is one UTF-16 unit (a lone surrogate stays what it is),
    /// an unknown escape stands for the escaped character, and a string without escapes
    /// loses a byte-order mark at its start.
    QString string()
    {
        ++m_p; // opening quote
        QString result;
        for (bool first = true;; first = false) {
            const char *run = m_p;
            while (m_p != m_end && *m_p != '"' && *m_p != '\\')
                ++m_p;
            if (first && m_p != m_end && *m_p == '"' && m_p - run >= 3 && uchar(run[0]) == 0xef
                && uchar(run[1]) == 0xbb && uchar(run[2]) == 0xbf)
                run += 3;
            if (!appendUtf8(result, run, m_p))
                return {};
            if (m_p == m_end)
                break;
            if (*m_p == '"') {
                ++m_p;
                return result;
            }
            ++m_p; // backslash
            if (m_p == m_end)
                break;
            switch (*m_p++) {
            case '"':
                result += u'"';
                break;
            case '\\':
                result += u'\\';
                break;
            case '/':
                result += u'/';
                break;
            case 'b':
                result += u'\b';
                break;
            case 'f':
                result += u'\f';
                break;
            case 'n':
                result += u'\n';
                break;
            case 'r':
                result += u'\r';
                break;
            case 't':
                result += u'\t';
                break;
            case 'u': {
                char16_t unit;
                if (!hex4(&unit)) {
                    fail("invalid \\u escape");
                    return {};
                }
                result += QChar(unit);
                break;
            }
            default:
                // Qt's reader takes any other escaped byte as the character of that value.
                result += QChar(char16_t(uchar(m_p[-1])));
                break;
            }
        }
        fail("unterminated string");
        return {};
    }

    /// A number by the grammar of Qt's reader: an optional minus, one zero or any digits,
    /// an optional fraction, an optional exponent; the text must then convert. Written
    /// without fraction digits other than zeros and without exponent, a number that fits
    /// 64 bits is an integer.
    QCborValue number()
    {
        const auto digit = [this] { return m_p != m_end && *m_p >= '0' && *m_p <= '9'; };
        const char *start = m_p;
        bool isInteger = true;
        if (m_p != m_end && *m_p == '-')
            ++m_p;
        if (m_p != m_end && *m_p == '0') {
            ++m_p;
        } else {
            while (digit())
                ++m_p;
        }
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            for (; digit(); ++m_p)
                isInteger = isInteger && *m_p == '0';
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            isInteger = false;
            ++m_p;
            if (m_p != m_end && (*m_p == '-' || *m_p == '+'))
                ++m_p;
            while (digit())
                ++m_p;
        }
        const QByteArray text = QByteArray::fromRawData(start, m_p - start);
        bool ok = false;
        if (isInteger) {
            const qlonglong v = text.toLongLong(&ok);
            if (ok)
                return QCborValue(qint64(v));
        }
        const double d = text.toDouble(&ok);
        if (!ok || !std::isfinite(d)) {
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

} // namespace Json
