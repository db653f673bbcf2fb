#include "base/json.h"

#include <QCborArray>
#include <QCborMap>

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
        case '{':
            return object(depth);
        case '[':
            return array(depth);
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

    QString string()
    {
        ++m_p; // opening quote
        const char *start = m_p;
        // Fast path: no escapes.
        while (
            m_p != m_end && *m_p != '"' && *m_p != '\\' && static_cast<unsigned char>(*m_p) >= 0x20)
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
            case '"':
                utf8 += '"';
                break;
            case '\\':
                utf8 += '\\';
                break;
            case '/':
                utf8 += '/';
                break;
            case 'b':
                utf8 += '\b';
                break;
            case 'f':
                utf8 += '\f';
                break;
            case 'n':
                utf8 += '\n';
                break;
            case 'r':
                utf8 += '\r';
                break;
            case 't':
                utf8 += '\t';
                break;
            case 'u': {
                char16_t units[2];
                if (!hex4(&units[0])) {
                    fail("invalid \\u escape");
                    return {};
                }
                int count = 1;
                if (QChar::isHighSurrogate(units[0]) && m_end - m_p >= 6 && m_p[0] == '\\'
                    && m_p[1] == 'u') {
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

} // namespace Json
