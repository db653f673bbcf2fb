#include "fakeportal.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <csignal>
#include <sys/prctl.h>

PrivateBus::PrivateBus()
{
    // The bus ends with the test, even when the test is killed.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_daemon.start("dbus-daemon", { "--session", "--nofork", "--print-address=1" });
    if (!m_daemon.waitForStarted(5000))
        return;
    QElapsedTimer clock;
    clock.start();
    QByteArray line;
    while (!line.contains('\n') && clock.elapsed() < 5000) {
        m_daemon.waitForReadyRead(200);
        line += m_daemon.readAllStandardOutput();
    }
    m_address = QString::fromUtf8(line).trimmed();
}

PrivateBus::~PrivateBus()
{
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(3000))
        m_daemon.kill();
}

QDBusConnection PrivateBus::connect(const QString &name) const
{
    return QDBusConnection::connectToBus(m_address, name);
}

bool FakePortal::publish(QDBusConnection bus)
{
    m_bus = bus;
    return bus.registerService("org.freedesktop.portal.Desktop")
        && bus.registerObject("/org/freedesktop/portal/desktop", this,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
}

void FakePortal::setScheme(uint scheme)
{
    m_scheme = scheme;
    announce("org.freedesktop.appearance", "color-scheme", scheme);
}

void FakePortal::announce(const QString &group, const QString &key, uint value)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
    signal << group << key << QVariant::fromValue(QDBusVariant(value));
    m_bus.send(signal);
}

QDBusVariant FakePortal::Read(const QString &group, const QString &key)
{
    ++m_reads;
    if (group == "org.freedesktop.appearance" && key == "color-scheme")
        // Version 1 of the portal wraps the value twice.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(m_scheme)));
    return QDBusVariant(QVariant());
}
