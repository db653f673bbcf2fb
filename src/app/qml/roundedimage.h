#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <qqmlregistration.h>

/// A picture drawn with rounded corners (or as a circle), cover-fitted or fitted, on any
/// scene-graph backend (it paints through QPainter, so it needs no shader effects).
///
/// It loads its `source` through the application's ImageLoader (disk-cached network pictures,
/// local files, assets), reports `progress` (0..1, -1 while the size is unknown) and
/// `status`, and shows `fallback` when loading fails.
class RoundedImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QUrl fallback READ fallback WRITE setFallback NOTIFY fallbackChanged)
    /// Corner radius; a negative value draws a circle.
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    /// true: fill the item and crop (cover); false: fit inside, keeping the aspect ratio.
    Q_PROPERTY(bool cover READ cover WRITE setCover NOTIFY coverChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(qreal progress READ progress NOTIFY progressChanged)
    /// Pixel size of the loaded picture (empty until known).
    Q_PROPERTY(QSize pictureSize READ pictureSize NOTIFY statusChanged)
public:
    enum Status { Null, Loading, Ready, Error };
    Q_ENUM(Status)

    explicit RoundedImage(QQuickItem *parent = nullptr);

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    QUrl fallback() const { return m_fallback; }
    void setFallback(const QUrl &fallback);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    bool cover() const { return m_cover; }
    void setCover(bool cover);
    Status status() const { return m_status; }
    qreal progress() const { return m_progress; }
    QSize pictureSize() const { return m_status == Ready ? m_image.size() : QSize(); }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();
    void fallbackChanged();
    void radiusChanged();
    void coverChanged();
    void statusChanged();
    void progressChanged();

protected:
    void componentComplete() override;

private:
    void reload();
    void setStatus(Status status);

    QUrl m_source;
    QUrl m_fallback;
    qreal m_radius = -1;
    bool m_cover = true;
    Status m_status = Null;
    qreal m_progress = 0;
    QImage m_image;
    bool m_showingFallback = false;
    quint64 m_generation = 0;
};
