#pragma once

#include "app/appcontext.h"
#include "support/testhome.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

/// The application's objects on a temporary home and a plain window, for testing single
/// views of the QML module without the whole shell.
class BubbleHarness
{
public:
    BubbleHarness();
    ~BubbleHarness();

    AppContext &context() { return *m_context; }
    QQuickWindow *window() const { return m_window.get(); }

    /// Creates `qml` (a document importing the module) in the window, `width` wide.
    QQuickItem *create(const QByteArray &qml, const QVariantMap &properties, qreal width = 600);
    /// A `MessageBubble` for a turn object.
    QQuickItem *bubble(const QVariantMap &turn, bool markdown = true, qreal width = 600);

    /// Items under `root` with this objectName, in tree order (visible ones only when asked).
    static QList<QQuickItem *> findAll(
        QQuickItem *root, const QString &name, bool visibleOnly = true);
    static QQuickItem *findOne(QQuickItem *root, const QString &name);

private:
    TestHome m_home;
    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QList<QQuickItem *> m_items;
};
