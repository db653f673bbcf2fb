#pragma once

// The token reader of `ConversationScanner`: a cursor over the bytes read so far that
// checks JSON as the conversation reader takes it and, in strings, looks for a query's
// anchor. Only the scanner includes it.

#include "chat/conversationscanner.h"
#include "chat/searchbytes.h"
#include "chat/searchquery.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ScanCursor {

using Verdict = ByteAnchor::Verdict;

/// The JSON reader takes arrays and objects nested 1024 deep, the conversation's own array
/// included; an element's containers start at the second level.
inline constexpr int MaxDepth = 1023;

enum class Parse {
    Ok,
    Short, ///< the bytes end before the token does
    Bad, ///< not JSON
    Other, ///< JSON, perhaps, but not the usual form of a turn
};

inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// Finds the next byte of a string that the scanner must look at: a quote, a backslash or
/// the start of a form of the anchor.
class Probe
{
public:
    explicit Probe(const ByteAnchor *anchor)
    {
        if (!anchor || anchor->tests().size() > ByteAnchor::MaxTests)
            return;
        for (const ByteAnchor::Test &t : anchor->tests())
            m_tests[m_count++] = t;
#if defined(__SSE2__)
        for (int i = 0; i < m_count; ++i) {
            m_first[i] = _mm_set1_epi8(char(m_tests[i].first));
            m_last[i] = _mm_set1_epi8(char(m_tests[i].last));
        }
#endif
    }

    const char *find(const char *q, const char *end) const
    {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i slash = _mm_set1_epi8('\\');
        const __m128i caseBit = _mm_set1_epi8(0x20);
        while (q < end) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
            __m128i m = _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, slash));
            for (int i = 0; i < m_count; ++i) {
                const ByteAnchor::Test &t = m_tests[i];
                __m128i hit = _mm_cmpeq_epi8(t.anyCase ? _mm_or_si128(x, caseBit) : x, m_first[i]);
                if (t.span) {
                    const __m128i y
                        = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + t.span));
                    hit = _mm_and_si128(hit, _mm_cmpeq_epi8(y, m_last[i]));
                }
                m = _mm_or_si128(m, hit);
            }
            unsigned bits = unsigned(_mm_movemask_epi8(m));
            if (end - q < 16)
                bits &= (1u << (end - q)) - 1;
            if (bits)
                return q + __builtin_ctz(bits);
            q += 16;
        }
        return end;
#else
        for (; q < end; ++q) {
            const auto c = static_cast<unsigned char>(*q);
            if (c == '"' || c == '\\')
                return q;
            for (int i = 0; i < m_count; ++i) {
                const ByteAnchor::Test &t = m_tests[i];
                if ((t.anyCase ? (c | 0x20) : c) == t.first
                    && (!t.span || static_cast<unsigned char>(q[t.span]) == t.last))
                    return q;
            }
        }
        return end;
#endif
    }

private:
    ByteAnchor::Test m_tests[ByteAnchor::MaxTests];
    int m_count = 0;
#if defined(__SSE2__)
    __m128i m_first[ByteAnchor::MaxTests];
    __m128i m_last[ByteAnchor::MaxTests];
#endif
};

/// Reads JSON tokens from `p` up to `end`; every function leaves `p` after what it read
/// when it returns `Ok` (and anywhere otherwise). What counts as JSON is what the
/// conversation reader (Qt's parser) accepts: control characters inside strings, any
/// ASCII character after a backslash, numbers such as ".5" or "1.", as long as they read as
/// a finite number.
struct Cursor {
    const char *p;
    const char *end;
    const ByteAnchor *anchor; ///< null: nothing is searched
    const Probe *probe; ///< the anchor's probe
    const Probe *plain; ///< a probe for quotes and escapes only
    QByteArray *lastName; ///< the raw bytes of the last name read without escapes
    Verdict verdict = Verdict::No;

    bool space()
    {
        while (p < end && isSpace(*p))
            ++p;
        return p < end;
    }

    /// The literal text `text`; `mismatch` when the bytes say something else.
    template <size_t N> Parse literal(const char (&text)[N], Parse mismatch)
    {
        constexpr qsizetype size = N - 1;
        if (end - p >= size) {
            if (!same<size>(p, text))
                return mismatch;
            p += size;
            return Parse::Ok;
        }
        if (std::memcmp(p, text, size_t(end - p)) != 0)
            return mismatch;
        return Parse::Short;
    }

    /// The first `size` bytes at `p` are those of `text`: compared in words, the last one
    /// overlapping the one before it.
    template <qsizetype size> static bool same(const char *p, const char *text)
    {
        const auto word = [](const char *at, auto zero) {
            decltype(zero) w = zero;
            std::memcpy(&w, at, sizeof w);
            return w;
        };
        if constexpr (size >= 8) {
            for (qsizetype i = 0; i + 8 <= size; i += 8) {
                if (word(p + i, quint64()) != word(text + i, quint64()))
                    return false;
            }
            return size % 8 == 0
                || word(p + size - 8, quint64()) == word(text + size - 8, quint64());
        } else if constexpr (size >= 4) {
            return word(p, quint32()) == word(text, quint32())
                && word(p + size - 4, quint32()) == word(text + size - 4, quint32());
        } else {
            return std::memcmp(p, text, size) == 0;
        }
    }

    /// A speaker's name: most turns name one of the two speakers named just before, so a
    /// name that is the empty one or the last one read is taken without reading it again.
    Parse name()
    {
        if (end - p >= 2 && p[0] == '"' && p[1] == '"') {
            p += 2;
            return Parse::Ok;
        }
        const qsizetype known = lastName->size();
        if (known > 0 && end - p >= known + 2 && p[0] == '"' && p[known + 1] == '"'
            && std::memcmp(p + 1, lastName->constData(), size_t(known)) == 0) {
            p += known + 2;
            return Parse::Ok;
        }
        const char *begin = nullptr;
        const char *stop = nullptr;
        const Parse r = string(false, &begin, &stop);
        // Only a name without escapes reads the same from its bytes alone.
        if (r == Parse::Ok && !std::memchr(begin, '\\', size_t(stop - begin)))
            *lastName = QByteArray(begin, stop - begin);
        return r;
    }

    /// A string at `p` (its opening quote). When `searched`, its bytes are searched for
    /// the anchor until a verdict is reached. `begin`/`stop` receive its raw bytes.
    Parse string(bool searched, const char **begin = nullptr, const char **stop = nullptr)
    {
        const char *start = p + 1;
        const char *q = start;
        bool escaped = false;
        bool latin1 = false;
        bool looking = searched && anchor && !anchor->isEmpty() && verdict == Verdict::No;
        const Probe *probing = looking ? probe : plain;
        const auto check = [&](const char *at) {
            const Verdict v = anchor->verify(at, start, end, escaped);
            if (v != Verdict::No) {
                verdict = v;
                looking = false;
                probing = plain;
            }
        };
        for (;;) {
            q = probing->find(q, end);
            if (q >= end)
                return Parse::Short;
            const auto c = static_cast<unsigned char>(*q);
            if (c == '"')
                break;
            if (c == '\\') {
                const int n = SearchBytes::escapeLength(q, end);
                if (n < 0)
                    return Parse::Short;
                if (n == 0)
                    return Parse::Bad;
                if (looking)
                    check(q);
                escaped = true;
                latin1 = latin1 || static_cast<unsigned char>(q[1]) >= 0x80;
                q += n;
                continue;
            }
            check(q);
            ++q;
        }
        if (!SearchBytes::isUtf8(start, q, latin1, true))
            return Parse::Bad;
        if (begin) {
            *begin = start;
            *stop = q;
        }
        p = q + 1;
        return Parse::Ok;
    }

    /// A whole number as this program writes one: no fraction, exponent or leading zero,
    /// at most 18 digits.
    Parse integer(qint64 *out)
    {
        const char *q = p;
        const bool negative = q < end && *q == '-';
        if (negative)
            ++q;
        const char *digits = q;
        qint64 n = 0;
        while (q < end && isDigit(*q) && q - digits < 18) {
            n = n * 10 + (*q - '0');
            ++q;
        }
        if (q == end)
            return Parse::Short;
        const qsizetype count = q - digits;
        if (count == 0 || isDigit(*q) || (count > 1 && *digits == '0'))
            return Parse::Other;
        *out = negative ? -n : n;
        p = q;
        return Parse::Ok;
    }

    /// A number as the JSON reader takes one: sign, digits, fraction and exponent as far
    /// as they go, then read as a number. Whatever starts no other value is tried as one.
    Parse number()
    {
        const char *start = p;
        const auto skipDigits = [this] {
            while (p < end && isDigit(*p))
                ++p;
        };
        if (p < end && *p == '-')
            ++p;
        if (p < end && *p == '0')
            ++p;
        else
            skipDigits();
        if (p < end && *p == '.') {
            ++p;
            skipDigits();
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < end && (*p == '-' || *p == '+'))
                ++p;
            skipDigits();
        }
        if (p >= end)
            return Parse::Short;
        bool ok = false;
        (void)QByteArrayView(start, p).toDouble(&ok);
        return ok ? Parse::Ok : Parse::Bad;
    }

    /// Any JSON value, checked but not decoded. Every string is searched, member names
    /// too: a content that is an object is shown as its JSON text.
    Parse value(int depth)
    {
        if (!space())
            return Parse::Short;
        switch (*p) {
        case '"':
            return string(true);
        case '{':
        case '[': {
            const bool object = *p == '{';
            const char close = object ? '}' : ']';
            if (depth >= MaxDepth)
                return Parse::Bad;
            ++p;
            if (!space())
                return Parse::Short;
            if (*p == close) {
                ++p;
                return Parse::Ok;
            }
            for (;;) {
                Parse r = Parse::Ok;
                if (object) {
                    if (*p != '"')
                        return Parse::Bad;
                    if ((r = string(true)) != Parse::Ok)
                        return r;
                    if (!space())
                        return Parse::Short;
                    if (*p != ':')
                        return Parse::Bad;
                    ++p;
                }
                if ((r = value(depth + 1)) != Parse::Ok)
                    return r;
                if (!space())
                    return Parse::Short;
                if (*p == close) {
                    ++p;
                    return Parse::Ok;
                }
                if (*p != ',')
                    return Parse::Bad;
                ++p;
                if (!space())
                    return Parse::Short;
            }
        }
        case 't':
            return literal("true", Parse::Bad);
        case 'f':
            return literal("false", Parse::Bad);
        case 'n':
            return literal("null", Parse::Bad);
        default:
            return number();
        }
    }

    /// A turn exactly as this program writes one of the usual form.
    Parse usual(ScannedElement *e)
    {
        Parse r = Parse::Ok;
        qint64 skin = 0;
        const char *begin = nullptr;
        const char *stop = nullptr;
        const auto quoted = [&] {
            return p >= end ? Parse::Short : *p == '"' ? Parse::Ok : Parse::Other;
        };
        if ((r = literal(R"({"senderId":)", Parse::Other)) != Parse::Ok
            || (r = integer(&e->senderId)) != Parse::Ok
            || (r = literal(R"(,"senderSkinIndex":)", Parse::Other)) != Parse::Ok
            || (r = integer(&skin)) != Parse::Ok
            || (r = literal(R"(,"messageType":)", Parse::Other)) != Parse::Ok
            || (r = integer(&e->messageType)) != Parse::Ok
            || (r = literal(R"(,"sendMessageName":)", Parse::Other)) != Parse::Ok
            || (r = quoted()) != Parse::Ok || (r = name()) != Parse::Ok
            || (r = literal(R"(,"messageContentList":[)", Parse::Other)) != Parse::Ok
            || (r = quoted()) != Parse::Ok || (r = string(true, &begin, &stop)) != Parse::Ok
            || (r = literal(R"(],"boxAlign":)", Parse::Other)) != Parse::Ok)
            return r;
        if (p >= end)
            return Parse::Short;
        if ((r = *p == 't' ? literal("true", Parse::Other) : literal("false", Parse::Other))
                != Parse::Ok
            || (r = literal(R"(,"storageInfo":{}})", Parse::Other)) != Parse::Ok)
            return r;
        e->content = QByteArrayView(begin, stop);
        return Parse::Ok;
    }

    /// One element of the conversation: the usual form, or else any JSON value.
    Parse element(ScannedElement *e)
    {
        const char *start = p;
        verdict = Verdict::No;
        Parse r = usual(e);
        e->usual = r == Parse::Ok;
        if (r == Parse::Other) {
            p = start;
            verdict = Verdict::No;
            *e = ScannedElement();
            r = value(0);
            // A match in another form may lie in any string, or in the text of a number
            // or of a nested value; only decoding tells.
            if (verdict == Verdict::Certain || (anchor && anchor->inJsonSyntax()))
                verdict = Verdict::Maybe;
        }
        if (anchor && anchor->isEmpty())
            verdict = Verdict::Maybe;
        e->verdict = verdict;
        e->text = QByteArrayView(start, p);
        return r;
    }
};

} // namespace ScanCursor
