#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QProcess>
#include <QString>

/// A private session bus (its own dbus-daemon) for one test.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    bool started() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    /// A new connection to the bus under `name`.
    QDBusConnection connect(const QString &name) const;

private:
    QProcess m_daemon;
    QString m_address;
};

/// A desktop portal that answers the appearance setting `color-scheme` (0 no preference,
/// 1 dark, 2 light) and announces changes as the real one does.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit FakePortal(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
    /// Registers the portal's name and object on `bus`.
    bool publish(QDBusConnection bus);
    /// Changes the scheme and sends `SettingChanged`.
    void setScheme(uint scheme);
    /// Sends `SettingChanged` for any setting.
    void announce(const QString &group, const QString &key, uint value);
    uint scheme() const { return m_scheme; }
    int reads() const { return m_reads; }

public Q_SLOTS:
    QDBusVariant Read(const QString &group, const QString &key);

private:
    uint m_scheme = 0;
    int m_reads = 0;
    QDBusConnection m_bus = QDBusConnection(QString());
};
