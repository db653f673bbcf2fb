#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

/// One highlighted stretch of a snippet, in UTF-16 units.
struct MatchRange {
    int start = 0;
    int length = 0;
    bool operator==(const MatchRange &) const = default;
};

/// The line shown for one found message (or chat name): a stretch of its text around the
/// first match, on one line, with "…" where it was cut, and where the words occur in it.
struct SearchSnippet {
    QString text;
    QList<MatchRange> ranges;
    int messageIndex = -1; ///< position in the conversation; -1 for a chat name
    qint64 speakerId = 0; ///< who said it; the chat's student for a chat name
    bool picture = false; ///< the matched content is shown as a picture
};

/// What the byte scanner looks for in the raw bytes of a JSON string so that no message
/// holding the query is passed over: the bytes of every form of one character of one word
/// (its anchor), and the rest of that word to compare against from there.
///
/// The scanner stops at every byte that starts a form of the anchor and at every escape,
/// and asks `verify` whether the word can occur there.
class ByteAnchor
{
public:
    /// One form of the anchor: its first byte and its last byte `span` bytes later.
    /// `anyCase` takes an ASCII letter in both cases with one test.
    struct Test {
        unsigned char first = 0;
        unsigned char last = 0;
        unsigned char span = 0;
        bool anyCase = false;
    };

    /// The most forms an anchor may have; a character with more is never chosen.
    static constexpr int MaxTests = 8;

    enum class Verdict {
        No, ///< the word does not occur here
        Maybe, ///< it may: the message must be decoded to tell
        Certain, ///< the word occurs here, inside this string
    };

    ByteAnchor() = default;
    /// The anchor at code point `at` of the folded `word`.
    ByteAnchor(std::u32string word, int at);

    const QList<Test> &tests() const { return m_tests; }
    /// An empty anchor (no character could serve) stops the scanner at every element.
    bool isEmpty() const { return m_from.empty(); }
    /// The word holds a character of JSON's own syntax (a digit, a bracket, a letter of
    /// "true"…): a content that is a number or a nested value, shown as its JSON text, may
    /// hold the word outside any string.
    bool inJsonSyntax() const { return m_syntax; }

    /// Whether the word can occur with its anchor at `at`: a byte of the string (a form of
    /// the anchor, or a backslash) between `stringStart` (after the opening quote) and
    /// `end` (the last byte read). `escapedBefore` tells that the string has an escape
    /// before `at`, so that what precedes cannot be read backwards.
    Verdict verify(
        const char *at, const char *stringStart, const char *end, bool escapedBefore) const;

private:
    QList<Test> m_tests;
    std::u32string m_before; ///< the word's code points before the anchor
    std::u32string m_from; ///< the anchor and the code points after it
    bool m_syntax = false;
};

/// A parsed query: its folded words, each of which must occur in one message (a match
/// never spans two contents), and the byte anchor of the word the scanner looks for.
class SearchQuery
{
public:
    SearchQuery() = default;
    explicit SearchQuery(QStringView text);

    bool isEmpty() const { return m_words.isEmpty(); }
    const QStringList &words() const { return m_words; }
    const ByteAnchor &anchor() const { return m_anchor; }
    /// True when a `Certain` verdict of the anchor decides the message alone (one word).
    bool anchorDecides() const { return m_words.size() == 1; }

    /// Where the first match starts in texts already folded, when every word occurs in
    /// one of them: the text's position in the list and the offset in it.
    struct Found {
        int text = -1;
        int position = -1;
    };
    std::optional<Found> find(const QStringList &folded) const;

    /// The snippet of `text` (and its folded form) around the match at `position`.
    SearchSnippet snippet(const QString &text, const QString &folded, int position) const;

    /// Every occurrence of a word in `folded[from, to)`, merged where they overlap, relative
    /// to `from` (occurrences cut by the ends are cut with them).
    QList<MatchRange> ranges(QStringView folded, int from, int to) const;

    /// How many characters a snippet holds at most, and how many of them come before the
    /// first match when the text is cut.
    static constexpr int SnippetLength = 60;
    static constexpr int SnippetLead = 14;

private:
    QStringList m_words;
    ByteAnchor m_anchor;
};
