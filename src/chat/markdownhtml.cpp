#include "chat/markdownhtml.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

namespace MarkdownHtml {

namespace {

QString rgba(const QColor &colour, double alpha)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(qRound(alpha * 255));
}

/// An address the user may open by tapping; anything else is shown as plain text.
QString safeHref(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")
            && scheme != QLatin1String("mailto")))
        return {};
    return url.toString(QUrl::FullyEncoded);
}

QString escaped(const QString &text)
{
    QString out = text.toHtmlEscaped();
    out.replace(QChar::LineSeparator, QLatin1String("<br/>"));
    out.replace(QChar::ParagraphSeparator, QLatin1String("<br/>"));
    out.replace(QChar::Nbsp, QLatin1String("&nbsp;"));
    return out;
}

class Writer
{
public:
    Writer(const QColor &text, const QString &codeFamilies)
        : m_text(text)
        , m_code(QStringLiteral("font-family:%1;font-size:13px;").arg(codeFamilies))
    {
    }

    QString take() { return std::move(m_out); }

    /// The blocks and tables of a frame or table cell, in order.
    void flow(QTextFrame::iterator it)
    {
        QList<QTextBlock> run;
        enum class RunKind { None, Code, Quote } runKind = RunKind::None;
        const auto flush = [&] {
            if (runKind == RunKind::Code)
                codeBox(run);
            else if (runKind == RunKind::Quote)
                quoteBox(run);
            run.clear();
            runKind = RunKind::None;
        };
        for (; !it.atEnd(); ++it) {
            if (QTextFrame *child = it.currentFrame()) {
                flush();
                if (auto *table = qobject_cast<QTextTable *>(child))
                    this->table(table);
                else
                    flow(child->begin());
                continue;
            }
            const QTextBlock block = it.currentBlock();
            if (!block.isValid())
                continue;
            const QTextBlockFormat format = block.blockFormat();
            const RunKind kind = format.hasProperty(QTextFormat::BlockCodeFence)
                    || (format.nonBreakableLines() && !block.textList())
                ? RunKind::Code
                : format.intProperty(QTextFormat::BlockQuoteLevel) > 0 ? RunKind::Quote
                                                                       : RunKind::None;
            if (kind != runKind)
                flush();
            if (kind == RunKind::None) {
                paragraph(block);
            } else {
                runKind = kind;
                run.append(block);
            }
        }
        flush();
    }

private:
    QString spacing()
    {
        const QString top = m_first ? QStringLiteral("0") : QStringLiteral("6");
        m_first = false;
        return QStringLiteral("margin-top:%1px;margin-bottom:0px;").arg(top);
    }

    void paragraph(const QTextBlock &block)
    {
        const QTextBlockFormat format = block.blockFormat();
        if (format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
            m_out += QStringLiteral("<hr/>");
            m_first = false;
            return;
        }
        if (block.text().isEmpty() && !block.textList())
            return; // the empty block the importer leaves after tables and rules
        QString style = spacing() + QStringLiteral("line-height:130%;");
        const int level = format.headingLevel();
        static const int headingSizes[] = { 22, 19, 16 };
        if (level >= 1 && level <= 3)
            style += QStringLiteral("font-size:%1px;font-weight:700;").arg(headingSizes[level - 1]);
        else if (level > 3)
            style += QStringLiteral("font-weight:700;");
        QString marker;
        if (QTextList *list = block.textList()) {
            const int indent = std::max(1, list->format().indent());
            style += QStringLiteral("margin-left:%1px;").arg(4 + (indent - 1) * 18);
            marker = listMarker(list, block) + QStringLiteral("&nbsp;&nbsp;");
        }
        m_out += QStringLiteral("<p style=\"") + style + QStringLiteral("\">") + marker;
        inlines(block);
        m_out += QStringLiteral("</p>");
    }

    static QString listMarker(QTextList *list, const QTextBlock &block)
    {
        switch (block.blockFormat().marker()) {
        case QTextBlockFormat::MarkerType::Checked:
            return QStringLiteral("\u2611");
        case QTextBlockFormat::MarkerType::Unchecked:
            return QStringLiteral("\u2610");
        case QTextBlockFormat::MarkerType::NoMarker:
            break;
        }
        switch (list->format().style()) {
        case QTextListFormat::ListDisc:
            return QStringLiteral("\u2022");
        case QTextListFormat::ListCircle:
            return QStringLiteral("\u25E6");
        case QTextListFormat::ListSquare:
            return QStringLiteral("\u25AA");
        default:
            return list->itemText(block).toHtmlEscaped();
        }
    }

    void inlines(const QTextBlock &block, bool inCodeBlock = false)
    {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                // One picture per replacement character; each becomes a link, never a load.
                const QTextImageFormat image = format.toImageFormat();
                const QString alt = image.stringProperty(QTextFormat::ImageAltText);
                const QString label = alt.isEmpty() ? image.name() : alt;
                for (int i = 0; i < fragment.length(); ++i)
                    link(image.name(), QStringLiteral("[图片] ") + label);
                continue;
            }
            QString text = escaped(fragment.text());
            if (!inCodeBlock && format.fontFixedPitch())
                text = QStringLiteral("<span style=\"%1background-color:%2;\">%3</span>")
                           .arg(m_code, rgba(m_text, 0.12), text);
            if (format.fontWeight() >= QFont::DemiBold)
                text = QStringLiteral("<b>") + text + QStringLiteral("</b>");
            if (format.fontItalic())
                text = QStringLiteral("<i>") + text + QStringLiteral("</i>");
            if (format.fontStrikeOut())
                text = QStringLiteral("<s>") + text + QStringLiteral("</s>");
            if (format.isAnchor() && !format.anchorHref().isEmpty())
                text = anchor(format.anchorHref(), text);
            m_out += text;
        }
    }

    /// A link in the text's own colour, underlined (the view's link colour does not reach
    /// rich text); an address that may not be opened stays plain text.
    QString anchor(const QString &address, const QString &html) const
    {
        const QString href = safeHref(address);
        if (href.isEmpty())
            return html;
        return QStringLiteral("<a href=\"%1\"><span style=\"color:%2;text-decoration:underline;\">"
                              "%3</span></a>")
            .arg(href.toHtmlEscaped(), m_text.name(), html);
    }

    void link(const QString &address, const QString &label)
    {
        m_out += anchor(address, escaped(label));
    }

    void codeBox(const QList<QTextBlock> &blocks)
    {
        m_out += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"6\" style=\"%1\">"
                                "<tr><td style=\"background-color:%2;\">")
                     .arg(spacing(), rgba(m_text, 0.10));
        for (const QTextBlock &block : blocks) {
            m_out += QStringLiteral("<p style=\"margin:0px;white-space:pre-wrap;%1\">").arg(m_code);
            inlines(block, true);
            m_out += QStringLiteral("</p>");
        }
        m_out += QStringLiteral("</td></tr></table>");
    }

    void quoteBox(const QList<QTextBlock> &blocks)
    {
        m_out += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\" style=\"%1\"><tr>"
                                "<td width=\"2\" style=\"background-color:%2;\"></td>"
                                "<td style=\"background-color:%3;padding-left:8px;"
                                "padding-right:8px;padding-top:4px;padding-bottom:4px;\">")
                     .arg(spacing(), rgba(m_text, 0.5), rgba(m_text, 0.10));
        const bool outerFirst = m_first;
        m_first = true;
        for (const QTextBlock &block : blocks)
            paragraph(block);
        m_first = outerFirst;
        m_out += QStringLiteral("</td></tr></table>");
    }

    void table(QTextTable *table)
    {
        m_out += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" "
                                "style=\"%1border-color:%2;border-style:solid;\">")
                     .arg(spacing(), rgba(m_text, 0.35));
        for (int row = 0; row < table->rows(); ++row) {
            m_out += QStringLiteral("<tr>");
            for (int column = 0; column < table->columns(); ++column) {
                const QTextTableCell cell = table->cellAt(row, column);
                if (!cell.isValid() || cell.row() != row || cell.column() != column)
                    continue; // covered by a spanning cell
                m_out += QStringLiteral("<td");
                if (cell.rowSpan() > 1)
                    m_out += QStringLiteral(" rowspan=\"%1\"").arg(cell.rowSpan());
                if (cell.columnSpan() > 1)
                    m_out += QStringLiteral(" colspan=\"%1\"").arg(cell.columnSpan());
                m_out += QLatin1Char('>');
                const bool outerFirst = m_first;
                m_first = true;
                flow(cell.begin());
                m_first = outerFirst;
                m_out += QStringLiteral("</td>");
            }
            m_out += QStringLiteral("</tr>");
        }
        m_out += QStringLiteral("</table>");
    }

    QColor m_text;
    QString m_code; ///< the style of code: its faces and size
    QString m_out;
    bool m_first = true;
};

} // namespace

QString render(const QString &markdown, const QColor &textColour, const QString &codeFamilies)
{
    QTextDocument document;
    // Raw HTML is shown as the text it is: the importer would otherwise take pictures and
    // styles from it (and drops text after an inline tag).
    document.setMarkdown(markdown,
        QTextDocument::MarkdownFeatures(
            QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML));
    Writer writer(textColour, codeFamilies);
    writer.flow(document.rootFrame()->begin());
    return writer.take();
}

} // namespace MarkdownHtml
