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

QImage TintedImage::tinted(const QUrl &source, const QColor &color)
{
    if (source.scheme() != QLatin1String("qrc"))
        return {};
    static QCache<QString, QImage> cache(64);
    const QString key = source.toString() + QLatin1Char('|') + color.name(QColor::HexArgb);
    if (const QImage *found = cache.object(key))
        return *found;
    QImage image(QLatin1Char(':') + source.path());
    if (image.isNull())
        return {};
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    cache.insert(key, new QImage(image));
    return image;
}

void TintedImage::refresh()
{
    m_image = tinted(m_source, m_color);
    m_scaled = QImage();
    update();
}

void TintedImage::paint(QPainter *painter)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    // The assets are drawn far smaller than they are; scaling them once with a proper
    // filter keeps the small shapes smooth.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels = (QSizeF(width(), height()) * ratio).toSize();
    if (m_scaled.size() != pixels)
        m_scaled = m_image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(0, 0, width(), height()), m_scaled);
}
