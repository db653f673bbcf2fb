#pragma once

#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QWindow>

/// Gives a frameless window its rounded corners as a window shape.
///
/// The window manager then shows nothing outside the rounded outline, on every scene-graph
/// backend, without drawing the whole window into an offscreen texture first. The shape
/// follows the window's size; a full-screen or maximised window is square.
class WindowShape : public QObject
{
    Q_OBJECT
public:
    WindowShape(QWindow *window, int radius, QObject *parent = nullptr);

    /// The rounded outline of a `size` window: the whole rectangle less the four corners
    /// outside circles of `radius` (a pixel belongs to the shape when its centre is inside).
    static QRegion roundedRegion(const QSize &size, int radius);

private:
    void update();

    QPointer<QWindow> m_window;
    int m_radius;
    QSize m_shaped;
    bool m_square = false;
};
