#pragma once

#include <QColor>
#include <QString>

/// Markdown of a bubble turned into the rich-text subset the views draw, with the chat's
/// markdown styles: paragraphs at line height 1.3; headings 1 to 3 bold at 22, 19 and 16;
/// inline code in a monospace font of 13 on the text colour at 12 %; code blocks on the text
/// colour at 10 %; block quotes on the text colour at 10 % with a 2 wide bar at 50 %.
///
/// Markdown in a bubble is often written by the model, so it is outside input. The result
/// is built from an allow-list: text, emphasis, code, lists, tables, rules and links.
/// Nothing in it makes the view load a resource by itself: a picture becomes a link with
/// its description (or address) as text, raw HTML is shown as text, and only http, https
/// and mailto links stay links.
namespace MarkdownHtml {

/// `codeFamilies` is the CSS font-family list of code (inline and blocks), used as given:
/// the caller names the monospace face and, after it, the face for the characters it lacks.
QString render(const QString &markdown, const QColor &textColour,
    const QString &codeFamilies = QStringLiteral("monospace"));

} // namespace MarkdownHtml
