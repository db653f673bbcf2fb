#include "ui/systemcolorscheme.h"

#include "base/async.h"
#include "base/log.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

#include <QCoroDBus>
#include <QPointer>

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString AppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString ColorSchemeKey = QStringLiteral("color-scheme");

/// The portal wraps the value in one or two variants depending on its version.
QVariant unwrap(QVariant value)
{
    for (int i = 0; i < 3 && value.canConvert<QDBusVariant>()
         && value.metaType() == QMetaType::fromType<QDBusVariant>();
         ++i)
        value = value.value<QDBusVariant>().variant();
    return value;
}

SystemColorScheme::Preference preferenceOf(const QVariant &raw)
{
    bool ok = false;
    const uint v = unwrap(raw).toUInt(&ok);
    if (!ok || v > 2)
        return SystemColorScheme::Preference::None;
    return SystemColorScheme::Preference(v);
}

} // namespace

SystemColorScheme::SystemColorScheme(QObject *parent)
    : SystemColorScheme(QDBusConnection::sessionBus(), parent)
{
}

SystemColorScheme::SystemColorScheme(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_paletteDark(paletteDark())
{
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        app->installEventFilter(this);
    if (!m_bus.isConnected()) {
        m_settled = true;
        return;
    }
    m_bus.connect(PortalService, PortalPath, SettingsInterface, QStringLiteral("SettingChanged"),
        this, SLOT(onSettingChanged(QDBusMessage)));
    // The portal is optional; the palette answers without it.
    Async::start(refresh(), QStringLiteral("读取桌面配色"));
}

bool SystemColorScheme::dark() const
{
    if (m_portal == Preference::Dark)
        return true;
    if (m_portal == Preference::Light)
        return false;
    return m_paletteDark;
}

QCoro::Task<> SystemColorScheme::refresh()
{
    if (!m_bus.isConnected()) {
        m_settled = true;
        co_return;
    }
    QPointer<SystemColorScheme> self(this);
    QDBusMessage call = QDBusMessage::createMethodCall(
        PortalService, PortalPath, SettingsInterface, QStringLiteral("Read"));
    call << AppearanceGroup << ColorSchemeKey;
    const QDBusMessage reply = co_await m_bus.asyncCall(call, 3000);
    if (!self)
        co_return;
    m_settled = true;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
            Log::line(QStringLiteral("系统配色: 读取失败 ") + reply.errorMessage());
        setPortal(Preference::None);
        co_return;
    }
    setPortal(preferenceOf(reply.arguments().constFirst()));
}

void SystemColorScheme::onSettingChanged(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    if (args.size() < 3 || args.at(0).toString() != AppearanceGroup
        || args.at(1).toString() != ColorSchemeKey)
        return;
    setPortal(preferenceOf(args.at(2)));
}

void SystemColorScheme::setPortal(Preference preference)
{
    const bool before = dark();
    m_portal = preference;
    if (dark() != before)
        Q_EMIT changed();
}

bool SystemColorScheme::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == QCoreApplication::instance()
        && event->type() == QEvent::ApplicationPaletteChange) {
        const bool before = dark();
        m_paletteDark = paletteDark();
        if (dark() != before)
            Q_EMIT changed();
    }
    return QObject::eventFilter(watched, event);
}

bool SystemColorScheme::paletteDark()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}
