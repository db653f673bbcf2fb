#include "tintedimage.h"

#include <QCache>
#include <QPainter>
#include <QQuickWindow>

TintedImage::TintedImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void TintedImage::setSource(const QUrl &source)
{
    if (m_source == source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
    refresh();
}

void TintedImage::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    refresh();
}

QImage TintedImage::tinted(const QUrl &source, const QColor &color, const QSize &pixels)
{
    if (source.scheme() != QLatin1String("qrc") || pixels.isEmpty())
        return {};
    // Costs in KiB: a few hundred small pictures, never the full-size assets.
    static QCache<QString, QImage> cache(512);
    const QString key = source.toString() + QLatin1Char('|') + color.name(QColor::HexArgb)
        + QLatin1Char('|') + QString::number(pixels.width()) + QLatin1Char('x')
        + QString::number(pixels.height());
    if (const QImage *found = cache.object(key))
        return *found;
    QImage image(QLatin1Char(':') + source.path());
    if (image.isNull())
        return {};
    // Scaled while premultiplied, so the edges do not darken; tinting after scaling gives
    // the same pixels as tinting first, as the colour is the same everywhere.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                .scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    cache.insert(key, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes() / 1024));
    return image;
}

void TintedImage::refresh()
{
    m_image = QImage();
    update();
}

void TintedImage::paint(QPainter *painter)
{
    if (width() <= 0 || height() <= 0)
        return;
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels = (QSizeF(width(), height()) * ratio).toSize();
    if (m_image.size() != pixels)
        m_image = tinted(m_source, m_color, pixels);
    if (m_image.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(0, 0, width(), height()), m_image);
}
