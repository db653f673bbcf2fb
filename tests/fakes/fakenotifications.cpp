/*
 * Answers notification calls on a D-Bus connection and keeps accepted notices and close requests
 * for the test to read. Every slot checks for the failing mode first, so a failed call records
 * nothing. Signals use the connection stored by publish(), which must therefore come before
 * click().
 */
#include "fakenotifications.h"

#include <QDBusMessage>

namespace {
const QString Path = "/org/freedesktop/Notifications";
const QString Interface = "org.freedesktop.Notifications";
} // namespace

bool FakeNotifications::publish(QDBusConnection bus)
{
    m_bus = bus;
    return bus.registerService("org.freedesktop.Notifications")
        && bus.registerObject(Path, this, QDBusConnection::ExportAllSlots);
}

bool FakeNotifications::failed()
{
    // Qt ignores the slot's return value once an error reply is sent.
    if (m_failing)
        sendErrorReply(QDBusError::Failed, "the notification service is broken");
    return m_failing;
}

QStringList FakeNotifications::GetCapabilities()
{
    if (failed())
        return {};
    return m_capabilities;
}

uint FakeNotifications::Notify(const QString &appName, uint replacesId, const QString &appIcon,
    const QString &summary, const QString &body, const QStringList &actions,
    const QVariantMap &hints, int expireTimeout)
{
    if (failed())
        return 0;
    // As the specification of the service says: a replaced notice keeps its id.
    const uint id = replacesId != 0 ? replacesId : m_nextId++;
    // A replacement is appended, not overwritten: replacing notice 1 leaves two entries with id 1.
    m_notices.append(
        { id, appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout });
    return id;
}

void FakeNotifications::CloseNotification(uint id)
{
    if (failed())
        return;
    m_closed.append(id);
    // Reason 3 means closed by this call; click() sends 2, dismissed by the user.
    signal("NotificationClosed", { id, 3u });
}

void FakeNotifications::click(uint id, const QString &action, const QString &token)
{
    // The token goes first so the client holds it when the action arrives.
    signal("ActivationToken", { id, token });
    signal("ActionInvoked", { id, action });
    signal("NotificationClosed", { id, 2u });
}

void FakeNotifications::signal(const QString &name, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createSignal(Path, Interface, name);
    message.setArguments(arguments);
    m_bus.send(message);
}
