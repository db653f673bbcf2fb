#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

/// The folding under which search text and query are compared: full-width and half-width
/// forms become their ordinary form ("Ａ" → "A", "ｶ" → "カ", the ideographic space → " "),
/// then the character is case-folded ("A" → "a", "Ω" → "ω", the Kelvin sign → "k").
///
/// Both steps map one code point to one code point of the same plane, so a folded text is
/// exactly as long as the text it came from and positions carry over unchanged.
namespace SearchFold {

/// The folded form of one code point.
char32_t fold(char32_t c);

/// `fold` for a code point already known to be outside ASCII (the hot path of the byte
/// scanner handles ASCII itself).
char32_t foldNonAscii(char32_t c);

/// Every code point whose folded form is `folded` (itself included when it folds to
/// itself), in ascending order.
QList<char32_t> variantsOf(char32_t folded);

/// The text with every code point folded; same length as `text`.
QString foldText(QStringView text);

/// The words of a query: split at white space (the ideographic space included), folded,
/// each once; a word that occurs inside another word is left out, since any text holding
/// the longer one holds it too.
QStringList queryWords(QStringView query);

} // namespace SearchFold
