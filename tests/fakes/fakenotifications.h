#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

/// A desktop notification service (org.freedesktop.Notifications) for a private session
/// bus: it records every notice and every close it is asked for, answers from the
/// capabilities a test gives it, or with an error when told to fail, and sends the
/// signals a real one sends when a person clicks a notice.
class FakeNotifications : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notice {
        uint id = 0;
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    explicit FakeNotifications(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
    /// Registers the service's name and object on `bus`.
    bool publish(QDBusConnection bus);

    void setCapabilities(const QStringList &capabilities) { m_capabilities = capabilities; }
    /// Every call is answered with org.freedesktop.DBus.Error.Failed.
    void setFailing(bool failing) { m_failing = failing; }

    const QList<Notice> &notices() const { return m_notices; }
    const QList<uint> &closeRequests() const { return m_closed; }

    /// A click on notice `id`: the activation token, then the action, then the close.
    void click(uint id, const QString &action = QStringLiteral("default"),
        const QString &token = QStringLiteral("token-1"));

public Q_SLOTS:
    QStringList GetCapabilities();
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
        const QString &summary, const QString &body, const QStringList &actions,
        const QVariantMap &hints, int expireTimeout);
    void CloseNotification(uint id);

private:
    bool failed();
    void signal(const QString &name, const QVariantList &arguments);

    QDBusConnection m_bus = QDBusConnection(QString());
    QStringList m_capabilities { QStringLiteral("actions"), QStringLiteral("body") };
    bool m_failing = false;
    uint m_nextId = 1;
    QList<Notice> m_notices;
    QList<uint> m_closed;
};
