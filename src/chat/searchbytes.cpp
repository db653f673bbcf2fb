#include "chat/searchbytes.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define WRENLET_UTF8_VECTOR 1
#endif

namespace {

#if defined(WRENLET_UTF8_VECTOR)

// Each byte is checked with the one before it: three tables, indexed by the high and low
// half of the earlier byte and the high half of the later one, give the faults the pair
// can show, and a fault stands when all three name it. Third and fourth bytes of longer
// sequences are then checked against the lead byte two or three places back.
constexpr char TooShort = 1 << 0; // a lead byte not followed by a continuation
constexpr char TooLong = 1 << 1; // a continuation after ASCII
constexpr char Overlong3 = 1 << 2; // E0 80..9F
constexpr char TooLarge = 1 << 3; // F4 90..BF, F5.. 90..BF
constexpr char Surrogate = 1 << 4; // ED A0..BF
constexpr char Overlong2 = 1 << 5; // C0 or C1 and a continuation
constexpr char TooLarge1000 = 1 << 6; // F5.. 80..8F; also F0 80..8F (too long for four)
constexpr char Overlong4 = 1 << 6;
constexpr char TwoConts = char(1 << 7); // a continuation after a continuation
constexpr char Carry = TooShort | TooLong | TwoConts;

#define WRENLET_SSSE3 __attribute__((target("ssse3")))

/// The tables and constants of the check, made once per call.
struct Utf8Check {
    __m128i firstHigh, firstLow, secondHigh, nibble, third, fourth, high;
    __m128i previous = _mm_setzero_si128();
    __m128i error = _mm_setzero_si128();

    WRENLET_SSSE3 Utf8Check()
    {
        firstHigh = _mm_setr_epi8(TooLong, TooLong, TooLong, TooLong, TooLong, TooLong, TooLong,
            TooLong, TwoConts, TwoConts, TwoConts, TwoConts, TooShort | Overlong2, TooShort,
            TooShort | Overlong3 | Surrogate, TooShort | TooLarge | TooLarge1000 | Overlong4);
        const char large = Carry | TooLarge | TooLarge1000;
        firstLow = _mm_setr_epi8(Carry | Overlong3 | Overlong2 | Overlong4, Carry | Overlong2,
            Carry, Carry, Carry | TooLarge, large, large, large, large, large, large, large, large,
            large | Surrogate, large, large);
        const char cont8 = TooLong | Overlong2 | TwoConts | Overlong3 | TooLarge1000 | Overlong4;
        const char cont9 = TooLong | Overlong2 | TwoConts | Overlong3 | TooLarge;
        const char contAB = TooLong | Overlong2 | TwoConts | Surrogate | TooLarge;
        secondHigh
            = _mm_setr_epi8(TooShort, TooShort, TooShort, TooShort, TooShort, TooShort, TooShort,
                TooShort, cont8, cont9, contAB, contAB, TooShort, TooShort, TooShort, TooShort);
        nibble = _mm_set1_epi8(0x0F);
        third = _mm_set1_epi8(char(0xE0 - 0x80));
        fourth = _mm_set1_epi8(char(0xF0 - 0x80));
        high = _mm_set1_epi8(char(0x80));
    }

    WRENLET_SSSE3 void step(__m128i in)
    {
        const __m128i before1 = _mm_alignr_epi8(in, previous, 15);
        const __m128i b1h
            = _mm_shuffle_epi8(firstHigh, _mm_and_si128(_mm_srli_epi16(before1, 4), nibble));
        const __m128i b1l = _mm_shuffle_epi8(firstLow, _mm_and_si128(before1, nibble));
        const __m128i b2h
            = _mm_shuffle_epi8(secondHigh, _mm_and_si128(_mm_srli_epi16(in, 4), nibble));
        const __m128i special = _mm_and_si128(_mm_and_si128(b1h, b1l), b2h);
        const __m128i before2 = _mm_alignr_epi8(in, previous, 14);
        const __m128i before3 = _mm_alignr_epi8(in, previous, 13);
        const __m128i must = _mm_and_si128(
            _mm_or_si128(_mm_subs_epu8(before2, third), _mm_subs_epu8(before3, fourth)), high);
        error = _mm_or_si128(error, _mm_xor_si128(must, special));
        previous = in;
    }
};

WRENLET_SSSE3 bool isUtf8Vector(const unsigned char *p, const unsigned char *end, bool padded)
{
    Utf8Check check;
    while (end - p >= 16) {
        check.step(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        p += 16;
    }
    // The rest, then zeros: a sequence cut off by the end shows as too short.
    __m128i rest;
    if (padded) {
        const __m128i keep = _mm_cmpgt_epi8(_mm_set1_epi8(char(end - p)),
            _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        rest = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), keep);
    } else {
        alignas(16) unsigned char bytes[16] = {};
        std::memcpy(bytes, p, size_t(end - p));
        rest = _mm_load_si128(reinterpret_cast<const __m128i *>(bytes));
    }
    check.step(rest);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(check.error, _mm_setzero_si128())) == 0xFFFF;
}

const bool hasVector = __builtin_cpu_supports("ssse3");

#endif

} // namespace

namespace SearchBytes {

bool isUtf8(const char *p, const char *end, bool latin1Escapes, bool padded)
{
#if defined(WRENLET_UTF8_VECTOR)
    if (!latin1Escapes && hasVector)
        return isUtf8Vector(reinterpret_cast<const unsigned char *>(p),
            reinterpret_cast<const unsigned char *>(end), padded);
#endif
    return isUtf8Bytewise(p, end, latin1Escapes);
}

QString decodeString(const char *begin, const char *end)
{
    const void *slash = std::memchr(begin, '\\', size_t(end - begin));
    if (!slash)
        return QString::fromUtf8(begin, end - begin);
    QString out;
    out.reserve(end - begin);
    const char *run = begin;
    const char *p = static_cast<const char *>(slash);
    while (p < end) {
        if (*p != '\\') {
            ++p;
            continue;
        }
        out += QString::fromUtf8(run, p - run);
        const int n = escapeLength(p, end);
        if (n <= 0) {
            // Checked by the scanner already; whatever is left is taken as text.
            run = p;
            break;
        }
        if (n == 6) {
            // Each escaped unit is its own UTF-16 unit, so a pair needs no joining.
            out += QChar(char16_t(hex4(p + 2)));
        } else {
            char32_t c = 0;
            const char *q = p;
            next(q, end, &c);
            out += QChar(char16_t(c));
        }
        p += n;
        run = p;
    }
    out += QString::fromUtf8(run, end - run);
    return out;
}

} // namespace SearchBytes
