#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <QCoroTask>

/// The desktop's light or dark preference, for the "跟随系统" theme mode.
///
/// Where a desktop portal runs, its setting `color-scheme` in the namespace
/// `org.freedesktop.appearance` decides (1 prefers dark, 2 prefers light) and its
/// `SettingChanged` signal is followed while the app runs. Without a portal, or when the
/// portal has no preference (0), the platform palette decides: a dark window colour
/// means dark, and a palette change is followed too. The portal is asked asynchronously,
/// so a slow or missing session bus never holds up the window.
class SystemColorScheme : public QObject
{
    Q_OBJECT
public:
    enum class Preference { None = 0, Dark = 1, Light = 2 };

    /// Watches the portal on `bus` (the session bus in the application).
    explicit SystemColorScheme(const QDBusConnection &bus, QObject *parent = nullptr);
    explicit SystemColorScheme(QObject *parent = nullptr);

    /// Whether the desktop currently wants dark colours.
    bool dark() const;
    Preference portalPreference() const { return m_portal; }
    /// True once the portal was asked (answered or not).
    bool settled() const { return m_settled; }

    /// Asks the portal again; resolves when its answer (or the failure) has arrived.
    QCoro::Task<> refresh();

Q_SIGNALS:
    /// The desktop's preference changed (from the portal or the palette).
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onSettingChanged(const QDBusMessage &message);

private:
    void setPortal(Preference preference);
    static bool paletteDark();

    QDBusConnection m_bus;
    Preference m_portal = Preference::None;
    bool m_settled = false;
    bool m_paletteDark = false;
};
