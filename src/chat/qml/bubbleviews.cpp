#include "bubbleviews.h"

#include "app/appcontext.h"
#include "app/qml/enginecontext.h"
#include "chat/bubblerules.h"
#include "chat/markdownhtml.h"
#include "storage/datapaths.h"

#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QJsonObject>

namespace {
/// The picture inside a framed bubble stays below the bubble's height limit.
constexpr double PictureMaxHeight = BubbleRules::FramedMaxHeight - 2 * BubbleRules::PaddingV;
} // namespace

BubbleViews::BubbleViews(QString pictureFolder, const StudentCatalogue *catalogue, QObject *parent)
    : QObject(parent)
    , m_pictureFolder(std::move(pictureFolder))
    , m_catalogue(catalogue)
{
}

BubbleViews *BubbleViews::create(QQmlEngine *engine, QJSEngine *)
{
    AppContext &context = EngineContext::of(engine);
    return new BubbleViews(context.paths().chatPictureFolder(), &context.catalogue());
}

QVariantMap BubbleViews::describe(const QVariant &turn, bool markdown) const
{
    const ChatMessage message
        = ChatMessage::fromJson(QJsonObject::fromVariantMap(turn.toMap())).valueOr(ChatMessage());
    BubbleRules::Options options;
    options.markdown = markdown;
    options.pictureFolder = m_pictureFolder;
    options.catalogue = m_catalogue;
    return BubbleRules::describe(message, options);
}

QString BubbleViews::markdownHtml(const QString &markdown, const QColor &colour)
{
    const QString key = colour.name(QColor::HexArgb) + QLatin1Char('\n') + markdown;
    if (const QString *cached = m_html.object(key))
        return *cached;
    const QString html = MarkdownHtml::render(markdown, colour, codeFamilies());
    m_html.insert(key, new QString(html));
    return html;
}

const QString &BubbleViews::codeFamilies()
{
    if (!m_codeFamilies.isEmpty())
        return m_codeFamilies;
    QFont fixed(QStringLiteral("monospace"));
    fixed.setStyleHint(QFont::TypeWriter);
    const QString mono = QFontInfo(fixed).family();
    const QString views = QGuiApplication::font().families().value(0);
    // A name that would need escaping in CSS keeps the plain generic family.
    const auto plain = [](const QString &name) {
        return !name.isEmpty() && !name.contains(u'\'') && !name.contains(u'"')
            && !name.contains(u';') && !name.contains(u'\\');
    };
    m_codeFamilies = plain(mono) && plain(views) ? QStringLiteral("'%1','%2'").arg(mono, views)
                                                 : QStringLiteral("monospace");
    return m_codeFamilies;
}

QSizeF BubbleViews::sizedImageBox(double emojiSize, QSize pictureSize, bool waitedOut) const
{
    return BubbleRules::sizedImageBox(emojiSize, pictureSize, waitedOut, PictureMaxHeight);
}

QSizeF BubbleViews::fittedImageBox(
    double emojiSize, QSize pictureSize, double maxWidth, double maxHeight) const
{
    return BubbleRules::fittedImageBox(
        emojiSize, pictureSize, maxWidth, std::min(maxHeight, PictureMaxHeight));
}
