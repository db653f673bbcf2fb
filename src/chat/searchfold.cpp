#include "chat/searchfold.h"

#include <QChar>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

/// No code point beyond the first two planes has a case or a width form.
constexpr char32_t FoldedRange = 0x20000;

/// Every code point of the first two planes that folds to another one, both ways round.
struct FoldTable {
    std::vector<char16_t> bmp; ///< the folded form of every code point of the first plane
    std::vector<std::pair<char32_t, char32_t>> supplementary; ///< (code point, folded), sorted
    std::vector<std::pair<char32_t, char32_t>> reverse; ///< (folded, code point), sorted

    FoldTable()
    {
        bmp.resize(0x10000);
        for (char32_t c = 0; c < FoldedRange; ++c) {
            const char32_t f = compute(c);
            if (c < 0x10000)
                bmp[c] = char16_t(f);
            if (f == c)
                continue;
            if (c >= 0x10000)
                supplementary.emplace_back(c, f);
            reverse.emplace_back(f, c);
        }
        std::sort(reverse.begin(), reverse.end());
    }

    static char32_t compute(char32_t c)
    {
        char32_t plain = c;
        const QChar::Decomposition tag = QChar::decompositionTag(c);
        if (tag == QChar::Wide || tag == QChar::Narrow) {
            const QString d = QChar::decomposition(c);
            if (d.size() == 1)
                plain = d.at(0).unicode();
        }
        const char32_t folded = QChar::toCaseFolded(plain);
        // Kept within its plane, so that a folded text keeps its length in UTF-16.
        return (folded > 0xFFFF) == (c > 0xFFFF) ? folded : c;
    }
};

const FoldTable &table()
{
    static const FoldTable t;
    return t;
}

} // namespace

namespace SearchFold {

char32_t foldNonAscii(char32_t c)
{
    const FoldTable &t = table();
    if (c < 0x10000)
        return t.bmp[c];
    if (c >= FoldedRange)
        return c;
    const auto it = std::lower_bound(
        t.supplementary.begin(), t.supplementary.end(), std::pair<char32_t, char32_t>(c, 0));
    return it != t.supplementary.end() && it->first == c ? it->second : c;
}

char32_t fold(char32_t c)
{
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + 32 : c;
    return foldNonAscii(c);
}

QList<char32_t> variantsOf(char32_t folded)
{
    QList<char32_t> out;
    if (fold(folded) == folded)
        out.append(folded);
    const FoldTable &t = table();
    auto it = std::lower_bound(
        t.reverse.begin(), t.reverse.end(), std::pair<char32_t, char32_t>(folded, 0));
    for (; it != t.reverse.end() && it->first == folded; ++it)
        out.append(it->second);
    std::sort(out.begin(), out.end());
    return out;
}

QString foldText(QStringView text)
{
    QString out(text.size(), Qt::Uninitialized);
    QChar *to = out.data();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            to[i] = QChar(u >= 'A' && u <= 'Z' ? char16_t(u + 32) : u);
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            const char32_t f = foldNonAscii(QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            to[i] = QChar(QChar::highSurrogate(f));
            to[i + 1] = QChar(QChar::lowSurrogate(f));
            ++i;
        } else {
            // A lone surrogate stays as it is: it has no case and no width form.
            to[i] = QChar::isSurrogate(u) ? QChar(u) : QChar(char16_t(foldNonAscii(u)));
        }
    }
    return out;
}

QStringList queryWords(QStringView query)
{
    QStringList words;
    qsizetype start = -1;
    const auto take = [&](qsizetype end) {
        if (start < 0)
            return;
        const QString word = foldText(query.sliced(start, end - start));
        if (!words.contains(word))
            words.append(word);
        start = -1;
    };
    for (qsizetype i = 0; i < query.size(); ++i) {
        if (query[i].isSpace())
            take(i);
        else if (start < 0)
            start = i;
    }
    take(query.size());
    QStringList kept;
    for (const QString &word : std::as_const(words)) {
        const bool inside = std::any_of(words.cbegin(), words.cend(), [&](const QString &other) {
            return other.size() > word.size() && other.contains(word);
        });
        if (!inside)
            kept.append(word);
    }
    return kept;
}

} // namespace SearchFold
