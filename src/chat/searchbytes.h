#pragma once

#include <QString>

#include <algorithm>
#include <cstddef>

/// Reading the raw bytes of JSON strings one code point at a time, for the search's byte
/// scanner: UTF-8 sequences and escapes are decoded as the JSON reader decodes them.
namespace SearchBytes {

enum class Step {
    Char, ///< one code point was read
    Closed, ///< the string's closing quote
    Short, ///< the bytes end before the code point does
    Bad, ///< not well-formed UTF-8 or a malformed escape
};

inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// The four hex digits at `p` (at least four bytes must be there), or -1.
inline int hex4(const char *p)
{
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hexValue(p[i]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

/// The length of the escape at `p` (a backslash) as the JSON reader takes it: 6 for
/// "\uXXXX", 2 for a backslash and any other byte (which stands for itself, read as a
/// Latin-1 character, unless it is one of b, f, n, r, t); 0 when it is malformed, -1 when
/// the bytes end before it does.
inline int escapeLength(const char *p, const char *end)
{
    if (end - p < 2)
        return -1;
    if (p[1] != 'u')
        return 2;
    if (end - p < 6)
        return -1;
    return hex4(p + 2) >= 0 ? 6 : 0;
}

/// The length of the UTF-8 sequence at `p` whose lead byte is not ASCII, with its code
/// point; 0 when it is not well-formed, -1 when the bytes end first.
inline int utf8Sequence(const unsigned char *p, const unsigned char *end, char32_t *cp)
{
    const unsigned lead = p[0];
    int n = 0;
    char32_t v = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        v = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        v = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        v = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (int i = 1; i < n; ++i) {
        if (p + i >= end)
            return -1;
        const unsigned b = p[i];
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF))
            return 0;
        v = (v << 6) | (b & 0x3F);
    }
    *cp = v;
    return n;
}

/// True when the raw bytes of a string are well-formed UTF-8 (as the JSON reader requires),
/// taking the byte after each backslash as a character of its own when `latin1Escapes` (the
/// reader reads "\" and any byte as that byte's Latin-1 character). One byte at a time;
/// `isUtf8` is the same, faster.
inline bool isUtf8Bytewise(const char *p, const char *end, bool latin1Escapes)
{
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\\' && latin1Escapes) {
            p += std::max(1, escapeLength(p, end));
            continue;
        }
        if (c < 0x80) {
            ++p;
            continue;
        }
        char32_t cp = 0;
        const int n = utf8Sequence(reinterpret_cast<const unsigned char *>(p),
            reinterpret_cast<const unsigned char *>(end), &cp);
        if (n <= 0)
            return false;
        p += n;
    }
    return true;
}

/// `isUtf8Bytewise`, sixteen bytes at a time where the processor can. `padded` tells that
/// the 16 bytes from `end` on may be read too (their values do not matter).
bool isUtf8(const char *p, const char *end, bool latin1Escapes, bool padded = false);

/// Reads the code point at `p` inside a JSON string and moves past it. An escaped
/// surrogate pair is one code point; a lone escaped surrogate is read as that unit.
inline Step next(const char *&p, const char *end, char32_t *cp)
{
    if (p >= end)
        return Step::Short;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"')
        return Step::Closed;
    if (c == '\\') {
        const int n = escapeLength(p, end);
        if (n < 0)
            return Step::Short;
        if (n == 0)
            return Step::Bad;
        if (n == 2) {
            switch (p[1]) {
            case 'b':
                *cp = '\b';
                break;
            case 'f':
                *cp = '\f';
                break;
            case 'n':
                *cp = '\n';
                break;
            case 'r':
                *cp = '\r';
                break;
            case 't':
                *cp = '\t';
                break;
            default:
                *cp = static_cast<unsigned char>(p[1]);
            }
            p += 2;
            return Step::Char;
        }
        const auto unit = char32_t(hex4(p + 2));
        if (QChar::isHighSurrogate(unit)) {
            // A pair is two escapes; whether the second follows needs its first bytes.
            if (end - p < 8)
                return Step::Short;
            if (p[6] == '\\' && p[7] == 'u') {
                if (end - p < 12)
                    return Step::Short;
                const int low = hex4(p + 8);
                if (low >= 0 && QChar::isLowSurrogate(char32_t(low))) {
                    *cp = QChar::surrogateToUcs4(char16_t(unit), char16_t(low));
                    p += 12;
                    return Step::Char;
                }
            }
        }
        *cp = unit;
        p += 6;
        return Step::Char;
    }
    if (c < 0x80) {
        *cp = c;
        ++p;
        return Step::Char;
    }
    const int n = utf8Sequence(reinterpret_cast<const unsigned char *>(p),
        reinterpret_cast<const unsigned char *>(end), cp);
    if (n < 0)
        return Step::Short;
    if (n == 0)
        return Step::Bad;
    p += n;
    return Step::Char;
}

/// Reads the code point that ends just before `p` in escape-free UTF-8 and moves back
/// over it; `Closed` when `p` is at `start`.
inline Step previous(const char *&p, const char *start, char32_t *cp)
{
    if (p <= start)
        return Step::Closed;
    const auto last = static_cast<unsigned char>(p[-1]);
    if (last < 0x80) {
        *cp = last;
        --p;
        return Step::Char;
    }
    const char *lead = p - 1;
    while (lead > start && lead > p - 4 && (static_cast<unsigned char>(*lead) & 0xC0) == 0x80)
        --lead;
    const int n = utf8Sequence(reinterpret_cast<const unsigned char *>(lead),
        reinterpret_cast<const unsigned char *>(p), cp);
    if (n != p - lead)
        return Step::Bad;
    p = lead;
    return Step::Char;
}

/// The UTF-8 bytes of a code point.
inline int encode(char32_t c, unsigned char *out)
{
    if (c < 0x80) {
        out[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 4;
}

/// The text of a JSON string's raw bytes (between its quotes, already checked by the
/// scanner).
QString decodeString(const char *begin, const char *end);

} // namespace SearchBytes
