/*
 * Turns a typed query into folded words, picks one character of one word for a scan of raw bytes,
 * and marks the words in decoded text. The `SearchQuery` constructor builds a `ByteAnchor` for
 * each character of each word and keeps the one with the lowest `cost`. Where the scan stops,
 * `verify` compares the rest of that word and answers `Maybe` when the bytes alone cannot tell. On
 * decoded texts `find` gives the first match, whose offset `snippet` takes to cut a line and to
 * highlight it through `ranges`.
 */
#include "chat/searchquery.h"

#include "chat/searchbytes.h"
#include "chat/searchfold.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

bool isAsciiLetter(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/// How often a test is expected to stop the scanner in chat text, roughly: a lone ASCII
/// byte stops it wherever that byte is, a longer form almost only where it really is.
double weight(const ByteAnchor::Test &test)
{
    if (test.span > 0)
        return 0.1;
    const char c = char(test.first);
    // `first` holds the lower-case letter when `anyCase` is set, so a lower-case list is enough.
    if (test.anyCase)
        return std::strchr("etaoinsrhldcu", c) ? 3.0 : 1.0;
    return c >= '0' && c <= '9' ? 1.0 : 1.5;
}

/// The characters of JSON text outside strings, and the backslash of its escapes.
bool isJsonSyntax(char32_t c)
{
    // `strchr` also matches the terminating zero of its list, hence the separate test that `c` is
    // not 0.
    return c < 0x80 && std::strchr("0123456789.+-eEtruefalsn{}[]:,\"\\", int(c)) && c != 0;
}

// For "k" the letter test counts 1.0 and each longer form, such as the Kelvin sign, adds 0.1. An
// "e" starts at 2.0 for JSON syntax and adds 3.0 for a frequent letter, so "k" wins in a word with
// both.
double cost(const ByteAnchor &anchor)
{
    // A word with a syntax character makes every element of another form a candidate.
    double sum = anchor.inJsonSyntax() ? 2.0 : 0.0;
    for (const ByteAnchor::Test &t : anchor.tests())
        sum += weight(t);
    return sum;
}

// One element per code point, so that the anchor index never falls between the two surrogates of a
// character.
std::u32string codePoints(const QString &text)
{
    std::u32string out;
    for (const char32_t c : text.toUcs4())
        out.push_back(c);
    return out;
}

} // namespace

// `at` must be below the length of `word`, because the first element of `m_from` is read here. The
// word must be folded already: `verify` folds only what it reads.
ByteAnchor::ByteAnchor(std::u32string word, int at)
    : m_before(word.substr(0, size_t(at)))
    , m_from(word.substr(size_t(at)))
    , m_syntax(std::any_of(word.cbegin(), word.cend(), isJsonSyntax))
{
    const QList<char32_t> variants = SearchFold::variantsOf(m_from.front());
    for (const char32_t v : variants) {
        unsigned char bytes[4];
        const int n = SearchBytes::encode(v, bytes);
        if (n == 1 && isAsciiLetter(v)) {
            // Both cases of a letter are one test of the byte with its case bit set.
            const char32_t lower = v | 0x20;
            // Variants come in ascending order, so "K" is met first and skipped, and "k" then adds
            // the one test for both.
            if (variants.contains(lower) && variants.contains(lower & ~char32_t(0x20))) {
                if (v == lower)
                    m_tests.append({ static_cast<unsigned char>(lower),
                        static_cast<unsigned char>(lower), 0, true });
                continue;
            }
        }
        // A form of three bytes is tested by its first and third byte with a span of 2; a single
        // byte has span 0 and is both first and last.
        m_tests.append({ bytes[0], bytes[n - 1], static_cast<unsigned char>(n - 1), false });
    }
}

// Reads forwards from the anchor first, then backwards over `m_before`. A string that closes too
// early or a differing character gives `No`; a step that yields no character for another reason
// gives `Maybe`, so the message gets decoded instead of missed.
ByteAnchor::Verdict ByteAnchor::verify(
    const char *at, const char *stringStart, const char *end, bool escapedBefore) const
{
    using SearchBytes::Step;
    const char *p = at;
    for (const char32_t want : m_from) {
        char32_t c = 0;
        const Step step = SearchBytes::next(p, end, &c);
        if (step == Step::Closed)
            return Verdict::No;
        if (step != Step::Char)
            return Verdict::Maybe;
        if (SearchFold::fold(c) != want)
            return Verdict::No;
    }
    if (m_before.empty())
        return Verdict::Certain;
    if (escapedBefore)
        return Verdict::Maybe;
    p = at;
    for (auto it = m_before.crbegin(); it != m_before.crend(); ++it) {
        char32_t c = 0;
        const Step step = SearchBytes::previous(p, stringStart, &c);
        if (step == Step::Closed)
            return Verdict::No;
        if (step != Step::Char)
            return Verdict::Maybe;
        if (SearchFold::fold(c) != *it)
            return Verdict::No;
    }
    return Verdict::Certain;
}

SearchQuery::SearchQuery(QStringView text)
    : m_words(SearchFold::queryWords(text))
{
    // The anchor is the character whose forms stop the scanner least often.
    double best = std::numeric_limits<double>::max();
    for (const QString &word : std::as_const(m_words)) {
        const std::u32string points = codePoints(word);
        for (size_t i = 0; i < points.size(); ++i) {
            ByteAnchor candidate(points, int(i));
            // If no character passes this limit, `m_anchor` stays empty.
            if (candidate.tests().size() > ByteAnchor::MaxTests)
                continue;
            const double c = cost(candidate);
            if (c < best) {
                best = c;
                m_anchor = std::move(candidate);
            }
        }
    }
}

std::optional<SearchQuery::Found> SearchQuery::find(const QStringList &folded) const
{
    if (m_words.isEmpty())
        return std::nullopt;
    Found first;
    for (const QString &word : m_words) {
        bool present = false;
        for (int t = 0; t < folded.size(); ++t) {
            const qsizetype at = folded.at(t).indexOf(word);
            if (at < 0)
                continue;
            present = true;
            // Words are tried in query order, so a later one may start earlier: with "b" found at
            // {1, 0} and "a" at {0, 1}, the result becomes {0, 1}.
            if (first.text < 0 || t < first.text || (t == first.text && at < first.position))
                first = { t, int(at) };
            break;
        }
        if (!present)
            return std::nullopt;
    }
    return first;
}

QList<MatchRange> SearchQuery::ranges(QStringView folded, int from, int to) const
{
    QList<MatchRange> found;
    for (const QString &word : m_words) {
        // Starts early enough for an occurrence that begins before `from` and reaches into it: a
        // word of 3 units with `from` 10 is searched from 8.
        qsizetype at = std::max<qsizetype>(0, from - word.size() + 1);
        while ((at = folded.indexOf(word, at)) >= 0 && at < to) {
            const int start = std::max(int(at), from);
            const int stop = std::min(int(at + word.size()), to);
            found.append({ start - from, stop - start });
            // Moves on by one unit so that overlapping occurrences count: "aa" in "aaa" is found
            // at 0 and 1 and merges to length 3.
            at += 1;
        }
    }
    std::sort(found.begin(), found.end(),
        [](const MatchRange &a, const MatchRange &b) { return a.start < b.start; });
    QList<MatchRange> merged;
    for (const MatchRange &r : std::as_const(found)) {
        if (!merged.isEmpty() && r.start <= merged.last().start + merged.last().length) {
            MatchRange &last = merged.last();
            // The maximum matters when the new range lies wholly inside the last one, which must
            // not shrink.
            last.length = std::max(last.length, r.start + r.length - last.start);
        } else {
            merged.append(r);
        }
    }
    return merged;
}

SearchSnippet SearchQuery::snippet(const QString &text, const QString &folded, int position) const
{
    const int size = int(text.size());
    int from = 0;
    int to = size;
    if (size > SnippetLength) {
        // With 100 units, a match at 50 gives 36 to 96, and one at 95 gives 40 to 100. The size
        // check above keeps the upper bound of the clamp positive.
        from = std::clamp(position - SnippetLead, 0, size - SnippetLength);
        to = from + SnippetLength;
        // A character of two units is kept whole at either end.
        if (from > 0 && text.at(from).isLowSurrogate())
            --from;
        if (to < size && text.at(to).isLowSurrogate())
            ++to;
    }
    SearchSnippet s;
    const QString cut = from > 0 ? QStringLiteral("…") : QString();
    s.text = cut + text.mid(from, to - from) + (to < size ? QStringLiteral("…") : QString());
    // One unit replaces one unit, so the ranges still fit the text.
    for (QChar &c : s.text) {
        if (c == u'\n' || c == u'\r' || c == u'\t')
            c = u' ';
    }
    // Offsets of `text` serve for `folded` too, because folding keeps the length.
    s.ranges = ranges(folded, from, to);
    for (MatchRange &r : s.ranges)
        r.start += int(cut.size());
    return s;
}
