/*
 * Shows notices through the bus's notification service and remembers which id stands for which
 * key. show queues a notice and a single drain hands each to send, which connects on demand,
 * learns whether bodies are markup, calls Notify and records the returned id. m_ids and m_keys are
 * two directions of one mapping, and forget removes an id from both along with its token.
 * Withdrawals and service signals can arrive while a call is pending, so send checks its state
 * again after each wait.
 */
#include "ui/dbusnotices.h"

#include "base/async.h"
#include "base/log.h"

#include <QPointer>
#include <QScopeGuard>
#include <QUrl>
#include <QVariantMap>

#include <QCoroDBus>

namespace {
const QString DefaultAction = QStringLiteral("default");
} // namespace

DBusNotices::DBusNotices(Identity identity, BusSource bus, QObject *parent)
    : NoticeSink(parent)
    , m_identity(std::move(identity))
    , m_busSource(std::move(bus))
{
    if (!m_busSource)
        m_busSource = [] { return QDBusConnection::sessionBus(); };
}

QString DBusNotices::escapedMarkup(const QString &text)
{
    QString escaped = text;
    // The ampersand has to go first. Done last, it would escape the entities just written, turning
    // "a<b" into "a&amp;lt;b" instead of "a&lt;b".
    escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    escaped.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    escaped.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return escaped;
}

bool DBusNotices::connectBus()
{
    // The source is asked a single time and the signals are connected with it; connecting them
    // again for a later notice would report one choice several times.
    if (!m_bus) {
        m_bus = m_busSource();
        if (m_bus->isConnected()) {
            m_bus->connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(QDBusMessage)));
            m_bus->connect(Service, Path, Interface, QStringLiteral("ActivationToken"), this,
                SLOT(onActivationToken(QDBusMessage)));
            m_bus->connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                SLOT(onClosed(QDBusMessage)));
        }
    }
    return m_bus->isConnected();
}

void DBusNotices::unavailable(const QString &reason)
{
    // Bus, capability and Notify failures share this flag, so whichever comes first is the one
    // logged.
    if (m_logged)
        return;
    m_logged = true;
    Log::line(QStringLiteral("桌面通知不可用: ") + reason);
}

void DBusNotices::show(const DesktopNotice &notice)
{
    m_waiting.append(notice);
    if (!m_draining)
        Async::start(drain(), QStringLiteral("桌面通知"));
}

QCoro::Task<> DBusNotices::drain()
{
    m_draining = true;
    const QPointer<DBusNotices> self(this);
    const auto done = qScopeGuard([self] {
        if (self)
            self->m_draining = false;
    });
    while (!m_waiting.isEmpty()) {
        QCoro::Task<> sending = send(m_waiting.takeFirst());
        co_await std::move(sending);
        if (!self)
            co_return;
    }
}

QCoro::Task<std::optional<bool>> DBusNotices::readsMarkup()
{
    // Only a proper reply fills this cache. After a failure it stays empty and the next notice
    // asks again.
    if (m_markup)
        co_return m_markup;
    const QPointer<DBusNotices> self(this);
    const QDBusMessage call = QDBusMessage::createMethodCall(
        Service, Path, Interface, QStringLiteral("GetCapabilities"));
    const QDBusMessage reply = co_await m_bus->asyncCall(call, CallTimeoutMs);
    if (!self)
        co_return std::nullopt;
    // A timeout arrives as an error message too. The error's name stands in when it carries no
    // text.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        unavailable(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
        co_return std::nullopt;
    }
    m_markup
        = reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
    co_return m_markup;
}

QCoro::Task<> DBusNotices::send(DesktopNotice notice)
{
    if (!connectBus()) {
        unavailable(QStringLiteral("没有会话总线"));
        co_return;
    }
    const QPointer<DBusNotices> self(this);
    const std::optional<bool> markup = co_await readsMarkup();
    // Without an answer about markup the notice is dropped, not queued again.
    if (!self || !markup)
        co_return;

    QVariantMap hints;
    if (!notice.imageFile.isEmpty())
        hints.insert(
            QStringLiteral("image-path"), QUrl::fromLocalFile(notice.imageFile).toString());
    if (!m_identity.desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), m_identity.desktopEntry);
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    // The service reads this list in pairs, an action's key followed by its label.
    const QStringList actions { DefaultAction, notice.actionLabel };

    // Marks the notice as in flight. withdraw clears it, and the comparison after the reply
    // detects that.
    m_sending = notice.key;
    QDBusMessage call
        = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    // The second argument is the id to replace, with 0 asking for a new notice. The final -1
    // leaves the display time to the service. The integer types matter, since they set the D-Bus
    // signature of the call.
    call << m_identity.appName << m_ids.value(notice.key, 0u) << m_identity.appIcon
         << notice.summary << (*markup ? escapedMarkup(notice.body) : notice.body) << actions
         << hints << qint32(-1);
    const QDBusMessage reply = co_await m_bus->asyncCall(call, CallTimeoutMs);
    if (!self)
        co_return;
    // Taken back while the service was asked: it goes as soon as its id is known.
    const bool withdrawn = m_sending != notice.key;
    m_sending.clear();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        unavailable(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
        co_return;
    }
    const uint id = reply.arguments().constFirst().toUInt();
    if (withdrawn) {
        forget(id);
        close(id);
        co_return;
    }
    const uint replaced = m_ids.value(notice.key, 0u);
    // The service may answer with a different id than the one to be replaced. If 7 was showing and
    // 9 comes back, 7 is forgotten so that signals about it no longer lead to this key.
    if (replaced != 0 && replaced != id)
        forget(replaced);
    m_ids.insert(notice.key, id);
    m_keys.insert(id, notice.key);
}

void DBusNotices::withdraw(const QString &key)
{
    // A notice can be waiting, in flight or showing, and each state is handled in turn. One in
    // flight has no known id yet, so send closes it when the reply arrives.
    m_waiting.removeIf([&](const DesktopNotice &notice) { return notice.key == key; });
    if (m_sending == key)
        m_sending.clear();
    const uint id = m_ids.value(key, 0u);
    if (id == 0)
        return;
    // Forgotten before the close request, so a choice signal still on its way finds no key and
    // opens nothing.
    forget(id);
    close(id);
}

void DBusNotices::close(uint id)
{
    // There is no connection yet if no notice was ever sent.
    if (!m_bus || !m_bus->isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        Service, Path, Interface, QStringLiteral("CloseNotification"));
    call << id;
    // Nothing waits for the answer: the notice is ours no longer either way.
    m_bus->send(call);
}

void DBusNotices::onActionInvoked(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    if (args.size() < 2)
        return;
    const uint id = args.at(0).toUInt();
    const auto found = m_keys.constFind(id);
    if (found == m_keys.constEnd())
        return; // another application's notice
    const QString key = found.value();
    // Taken out of the table, so a token is handed on at most once. It is empty when the service
    // sent none.
    const QString token = m_tokens.take(id);
    if (args.at(1).toString() == DefaultAction)
        Q_EMIT chosen(key, token);
}

void DBusNotices::onActivationToken(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    // These signals also concern other applications' notices, whose tokens must not pile up here.
    if (args.size() >= 2 && m_keys.contains(args.at(0).toUInt()))
        m_tokens.insert(args.at(0).toUInt(), args.at(1).toString());
}

void DBusNotices::onClosed(const QDBusMessage &message)
{
    if (!message.arguments().isEmpty())
        forget(message.arguments().constFirst().toUInt());
}

void DBusNotices::forget(uint id)
{
    const QString key = m_keys.take(id);
    // The key is removed only while it still points to this id, so forgetting an old id cannot
    // drop a newer notice under the same key.
    if (m_ids.value(key, 0u) == id)
        m_ids.remove(key);
    m_tokens.remove(id);
}
