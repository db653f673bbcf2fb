#include "ui/qml/keyactivation.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>

#include <algorithm>

namespace {

/// The item Enter presses, or null when Enter is the item's own.
bool pressedByEnter(const QQuickItem *item)
{
    if (!item || !item->isEnabled())
        return false;
    if (item->inherits("QQuickAbstractButton"))
        return true;
    if (item->inherits("QQuickComboBox")) {
        // An open list takes Enter as its choice; an editable one takes it as its text.
        const auto *popup = item->property("popup").value<QObject *>();
        return !item->property("editable").toBool()
            && !(popup && popup->property("visible").toBool());
    }
    return false;
}

/// The new start of a view along one axis so that [from, to) is seen: the least move,
/// kept within the content.
qreal shown(qreal start, qreal size, qreal from, qreal to, qreal first, qreal last)
{
    constexpr qreal Margin = 8;
    qreal next = start;
    if (to - from + 2 * Margin > size || from - Margin < start)
        next = from - Margin;
    else if (to + Margin > start + size)
        next = to + Margin - size;
    return std::clamp(next, first, std::max(first, last - size));
}

} // namespace

KeyActivation::KeyActivation(QQuickWindow *window)
    : QObject(window)
    , m_window(window)
{
    window->installEventFilter(this);
    connect(window, &QQuickWindow::activeFocusItemChanged, this, &KeyActivation::revealFocusItem);
}

void KeyActivation::revealFocusItem()
{
    QQuickItem *item = m_window->activeFocusItem();
    if (!item || item == m_window->contentItem())
        return;
    QRectF area(0, 0, item->width(), item->height());
    for (QQuickItem *view = item->parentItem(); view; view = view->parentItem()) {
        if (!view->inherits("QQuickFlickable"))
            continue;
        auto *content = view->property("contentItem").value<QQuickItem *>();
        if (!content || !content->isAncestorOf(item))
            continue;
        const QRectF r = item->mapRectToItem(content, area);
        const auto axis = [&](const char *position, const char *origin, const char *extent,
                              const char *before, const char *after, qreal size, qreal from,
                              qreal to) {
            const qreal start = view->property(position).toReal();
            const qreal first = view->property(origin).toReal() - view->property(before).toReal();
            const qreal last = view->property(origin).toReal() + view->property(extent).toReal()
                + view->property(after).toReal();
            const qreal next = shown(start, size, from, to, first, last);
            if (!qFuzzyCompare(next + 1, start + 1))
                view->setProperty(position, next);
        };
        axis("contentY", "originY", "contentHeight", "topMargin", "bottomMargin", view->height(),
            r.top(), r.bottom());
        axis("contentX", "originX", "contentWidth", "leftMargin", "rightMargin", view->width(),
            r.left(), r.right());
        // Outer views show the part of this one that holds the item.
        area = item->mapRectToItem(view, area)
                   .intersected(QRectF(0, 0, view->width(), view->height()));
        item = view;
    }
}

bool KeyActivation::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window
        || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    QQuickItem *item = m_window->activeFocusItem();
    if (!pressedByEnter(item))
        return false;
    QKeyEvent space(
        key->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat());
    QCoreApplication::sendEvent(item, &space);
    return true;
}
