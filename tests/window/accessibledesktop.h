#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

class AppDriver;

/// One node of the application's accessible tree, as AT-SPI gives it.
struct AccessibleNode {
    QString role; ///< AT-SPI's role name: "push button", "check box", "text"...
    QString name;
    QString description;
    QStringList states;
    QStringList actions;
    QStringList path; ///< the roles and names of its ancestors, outermost first
    QRectF box; ///< on the screen

    /// Something a person can use: it has an action besides taking the focus, or it is
    /// a field, a slider or a drop-down. Scroll bars are left out: their role says what
    /// they are and the view they scroll carries the name.
    bool actionable() const;
    bool has(const QString &state) const { return states.contains(state); }
    /// What a screen reader says it is: its name; for a password field, whose name Qt
    /// 6.4 keeps out of AT-SPI, its description.
    QString spokenName() const;
    /// "push button '发送'" under "frame 'Wrenlet-AI' > ...", for failure messages.
    QString where() const;
};

/// The desktop a screen reader sees: a private session bus that starts no services of
/// its own (so no keyring or other desktop service wakes up), AT-SPI's bus launcher on
/// it, and a bridge process (tests/window/accessibility/atspibridge.py, Debian's
/// python3-pyatspi) that walks the tree of the application and does its actions.
/// Started once per test object, before the application.
class AccessibleDesktop
{
public:
    AccessibleDesktop();
    ~AccessibleDesktop();

    /// Starts the buses; false with the reason.
    bool start(QString *error);
    /// The environment `app` needs to be seen: the session bus and Qt's accessibility on.
    void expose(AppDriver &app) const;
    /// Starts the bridge (anew) and waits until the application is on the desktop.
    bool attach(const AppDriver &app, QString *error);

    QJsonObject ask(const QJsonObject &command, int timeoutMs = 30000);
    /// Every showing node of the application's windows, in reading order.
    QList<AccessibleNode> tree();
    /// The showing nodes of that role and exact name (an empty role: any).
    QList<AccessibleNode> find(const QString &role, const QString &name);
    /// Waits until a node of that role and name shows.
    std::optional<AccessibleNode> waitFor(
        const QString &role, const QString &name, int timeoutMs = 10000);
    /// Does the node's action (the first one when none is named), as a screen reader does.
    bool act(const QString &role, const QString &name, const QString &action = {});
    /// The node that has the keyboard focus.
    std::optional<AccessibleNode> focused();
    /// The names of the alerts (toasts) shown since the bridge started.
    QStringList alerts();

    /// The actionable nodes without a name in `nodes`.
    static QList<AccessibleNode> unnamed(const QList<AccessibleNode> &nodes);

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_launcher;
    QProcess m_bridge;
    QString m_address;
};
