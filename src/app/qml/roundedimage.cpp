#include "app/qml/roundedimage.h"

#include "app/appcontext.h"
#include "app/qml/enginecontext.h"
#include "ui/imageloader.h"

#include <QQmlEngine>

#include <QPainter>
#include <QPainterPath>

RoundedImage::RoundedImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void RoundedImage::setSource(const QUrl &source)
{
    if (m_source == source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
    if (isComponentComplete())
        reload();
}

void RoundedImage::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    reload();
}

void RoundedImage::setFallback(const QUrl &fallback)
{
    if (m_fallback == fallback)
        return;
    m_fallback = fallback;
    Q_EMIT fallbackChanged();
}

void RoundedImage::setRadius(qreal radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    Q_EMIT radiusChanged();
    update();
}

void RoundedImage::setCover(bool cover)
{
    if (m_cover == cover)
        return;
    m_cover = cover;
    Q_EMIT coverChanged();
    update();
}

void RoundedImage::setStatus(Status status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void RoundedImage::reload()
{
    const quint64 generation = ++m_generation;
    m_image = QImage();
    m_showingFallback = false;
    m_progress = 0;
    Q_EMIT progressChanged();
    update();
    if (m_source.isEmpty()) {
        setStatus(Null);
        return;
    }
    setStatus(Loading);
    // The engine that made this item knows the application's picture loader.
    ImageLoader *pictures = &EngineContext::of(qmlEngine(this)).pictures();
    const auto showFallback = [this, generation, pictures] {
        if (generation != m_generation || m_fallback.isEmpty())
            return;
        pictures->load(m_fallback, this, {}, [this, generation](const QImage &image, bool ok) {
            if (generation != m_generation || !ok)
                return;
            m_image = image;
            m_showingFallback = true;
            update();
        });
    };
    pictures->load(
        m_source, this,
        [this, generation](qint64 received, qint64 total) {
            if (generation != m_generation)
                return;
            m_progress = total > 0 ? qreal(received) / qreal(total) : -1;
            Q_EMIT progressChanged();
        },
        [this, generation, showFallback](const QImage &image, bool ok) {
            if (generation != m_generation)
                return;
            m_progress = ok ? 1 : 0;
            Q_EMIT progressChanged();
            if (!ok) {
                setStatus(Error);
                showFallback();
                return;
            }
            m_image = image;
            setStatus(Ready);
            update();
        });
}

void RoundedImage::paint(QPainter *painter)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    const QRectF box(0, 0, width(), height());
    QSizeF drawn = m_image.size().scaled(box.size().toSize(),
        (m_cover && !m_showingFallback) ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), drawn);
    target.moveCenter(box.center());

    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    if (m_radius < 0)
        clip.addEllipse(box);
    else
        clip.addRoundedRect(box.intersected(target), m_radius, m_radius);
    painter->setClipPath(clip);
    painter->drawImage(target, m_image);
}
