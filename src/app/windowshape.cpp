#include "app/windowshape.h"

#include <cmath>

WindowShape::WindowShape(QWindow *window, int radius, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_radius(radius)
{
    connect(window, &QWindow::widthChanged, this, &WindowShape::update);
    connect(window, &QWindow::heightChanged, this, &WindowShape::update);
    connect(window, &QWindow::windowStateChanged, this, &WindowShape::update);
    update();
}

QRegion WindowShape::roundedRegion(const QSize &size, int radius)
{
    const int w = size.width();
    const int h = size.height();
    radius = qMin(radius, qMin(w, h) / 2);
    if (radius <= 0)
        return QRegion(0, 0, w, h);
    QRegion region(0, radius, w, h - 2 * radius);
    for (int row = 0; row < radius; ++row) {
        // Distance of the row's pixel centres from the corner circles' centre line.
        const double dy = radius - row - 0.5;
        const int inset
            = int(std::ceil(radius - std::sqrt(double(radius) * radius - dy * dy) - 0.5));
        const int width = w - 2 * inset;
        if (width <= 0)
            continue;
        region += QRect(inset, row, width, 1);
        region += QRect(inset, h - 1 - row, width, 1);
    }
    return region;
}

void WindowShape::update()
{
    if (!m_window)
        return;
    const bool square = m_window->windowStates() & (Qt::WindowFullScreen | Qt::WindowMaximized);
    const QSize size = m_window->size();
    if (square == m_square && (square || size == m_shaped))
        return;
    m_square = square;
    m_shaped = size;
    m_window->setMask(square ? QRegion() : roundedRegion(size, m_radius));
}
