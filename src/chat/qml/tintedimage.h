#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <qqmlregistration.h>

/// A bundled picture drawn in one colour (its shape kept by its alpha), such as the small
/// arrows beside bubbles. It paints through QPainter, so it shows on every scene-graph
/// backend. The picture is scaled to the drawn size before it is tinted, and only that
/// small result is kept, shared between items (the arrows' assets are twenty times the
/// size they are drawn at: 125 KiB each at full size, under 1 KiB drawn).
class TintedImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    /// A "qrc:" asset; other addresses draw nothing.
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    explicit TintedImage(QQuickItem *parent = nullptr);

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    /// The picture at `source` scaled smoothly to `pixels` and drawn in `color`; null when
    /// it cannot be read or `pixels` is empty.
    static QImage tinted(const QUrl &source, const QColor &color, const QSize &pixels);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();
    void colorChanged();

private:
    void refresh();

    QUrl m_source;
    QColor m_color = Qt::black;
    QImage m_image; // at the drawn size in device pixels; null until painted
};
