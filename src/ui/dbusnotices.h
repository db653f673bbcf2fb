#pragma once

#include "ui/noticesink.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>

#include <QCoroTask>

#include <functional>
#include <optional>

/// Desktop notifications through the notification service of the session bus
/// (org.freedesktop.Notifications).
///
/// A notice is sent with `Notify`: the application's name and icon, the summary, the body
/// (escaped when the service reads markup), the action "default" (choosing the notice
/// itself), and the hints "image-path" (the picture as a file:// address), "desktop-entry"
/// and "category" "im.received". A later notice under the same key replaces the earlier
/// one while it shows. `ActionInvoked` with "default" for one of our notices reports its
/// key through `chosen`, with the activation token the service sent just before it.
///
/// The bus is looked up at the first notice, so a start never connects to it. A missing
/// bus or service (no reply, an error) shows nothing and writes one log line per run; the
/// next notice tries again, so a service started later is used.
class DBusNotices : public NoticeSink
{
    Q_OBJECT
public:
    /// How the application names itself to the service.
    struct Identity {
        QString appName; ///< "Wrenlet"
        QString appIcon; ///< an icon name of the desktop's theme
        QString desktopEntry; ///< the .desktop file's name without its suffix
    };
    using BusSource = std::function<QDBusConnection()>;

    /// `bus` gives the connection at first use (the session bus when empty).
    explicit DBusNotices(Identity identity, BusSource bus = {}, QObject *parent = nullptr);

    void show(const DesktopNotice &notice) override;
    void withdraw(const QString &key) override;

    static inline const QString Service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString Path = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString Interface = QStringLiteral("org.freedesktop.Notifications");
    /// How long a call may wait for the service (which the bus may start first).
    static constexpr int CallTimeoutMs = 10000;

    /// Escapes the characters the markup of a notification body reads.
    static QString escapedMarkup(const QString &text);

private Q_SLOTS:
    void onActionInvoked(const QDBusMessage &message);
    void onActivationToken(const QDBusMessage &message);
    void onClosed(const QDBusMessage &message);

private:
    /// Sends the waiting notices one after another: a notice replacing another goes once
    /// the service has said the other's id.
    QCoro::Task<> drain();
    QCoro::Task<> send(DesktopNotice notice);
    /// Connects on first use and follows the service's signals; false without a bus.
    bool connectBus();
    /// Whether the service reads markup in bodies, asked once it answers.
    QCoro::Task<std::optional<bool>> readsMarkup();
    /// Logs the first failure of the run only.
    void unavailable(const QString &reason);
    void forget(uint id);
    void close(uint id);

    Identity m_identity;
    BusSource m_busSource;
    std::optional<QDBusConnection> m_bus;
    std::optional<bool> m_markup;
    bool m_logged = false;
    QList<DesktopNotice> m_waiting;
    QString m_sending; ///< the key of the notice the service is being asked to show
    bool m_draining = false;
    QHash<QString, uint> m_ids; ///< key → the notice showing under it
    QHash<uint, QString> m_keys;
    QHash<uint, QString> m_tokens; ///< activation tokens not used yet
};
