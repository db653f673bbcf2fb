#include "ui/qml/accessibleactions.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QPointer>
#include <QQuickItem>

namespace {

/// Presses its button with Space when the button's accessible object asks for an action.
class ActionRelay : public QObject
{
    Q_OBJECT
public:
    explicit ActionRelay(QQuickItem *button)
        : QObject(button)
        , m_button(button)
    {
    }

public Q_SLOTS:
    void press()
    {
        if (!m_button || !m_button->isEnabled() || !m_button->isVisible())
            return;
        for (const QEvent::Type type : { QEvent::KeyPress, QEvent::KeyRelease }) {
            QKeyEvent space(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
            QCoreApplication::sendEvent(m_button, &space);
        }
    }

private:
    QPointer<QQuickItem> m_button;
};

/// The Accessible attached object of `item` (a child of it once accessibility is on).
QObject *attachedOf(QObject *item)
{
    for (QObject *child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child;
    }
    return nullptr;
}

void relay(QObject *attached, ActionRelay *relay, const char *signal)
{
    const QMetaObject *meta = attached->metaObject();
    const int index = meta->indexOfSignal(signal);
    const int slot = relay->metaObject()->indexOfSlot("press()");
    if (index >= 0 && slot >= 0)
        QMetaObject::connect(attached, index, relay, slot, Qt::QueuedConnection);
}

/// Never makes an interface: it only sees every object a screen reader asks about first.
QAccessibleInterface *watch(const QString &, QObject *object)
{
    if (!object || !object->inherits("QQuickAbstractButton")
        || object->findChild<ActionRelay *>(QString(), Qt::FindDirectChildrenOnly))
        return nullptr;
    QObject *attached = attachedOf(object);
    if (!attached)
        return nullptr;
    auto *button = static_cast<QQuickItem *>(object);
    auto *r = new ActionRelay(button);
    relay(attached, r, "pressAction()");
    if (object->property("checkable").toBool())
        relay(attached, r, "toggleAction()");
    return nullptr;
}

} // namespace

namespace AccessibleActions {

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Factories are asked newest first, so this one sees each object before Qt Quick's
    // makes its interface.
    QAccessible::installFactory(watch);
}

} // namespace AccessibleActions

#include "accessibleactions.moc"
