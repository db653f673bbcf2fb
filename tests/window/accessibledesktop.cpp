#include "accessibledesktop.h"

#include "windowdriver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <csignal>
#include <sys/prctl.h>

namespace {

/// A session bus that only routes messages: no service directories, so nothing is
/// activated on it (the desktop's keyring included) unless a test starts it itself.
const char BusConfig[]
    = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

void endsWithTest(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000))
        process.kill();
    process.waitForFinished(3000);
}

AccessibleNode nodeFrom(const QJsonObject &o)
{
    AccessibleNode node;
    node.role = o["role"].toString();
    node.name = o["name"].toString();
    node.description = o["description"].toString();
    for (const QJsonValue &v : o["states"].toArray())
        node.states << v.toString();
    for (const QJsonValue &v : o["actions"].toArray())
        node.actions << v.toString();
    for (const QJsonValue &v : o["path"].toArray())
        node.path << v.toString();
    const QJsonArray box = o["box"].toArray();
    if (box.size() == 4)
        node.box
            = QRectF(box[0].toDouble(), box[1].toDouble(), box[2].toDouble(), box[3].toDouble());
    return node;
}

QList<AccessibleNode> nodesFrom(const QJsonObject &answer)
{
    QList<AccessibleNode> nodes;
    for (const QJsonValue &v : answer["nodes"].toArray())
        nodes << nodeFrom(v.toObject());
    return nodes;
}

} // namespace

bool AccessibleNode::actionable() const
{
    static const QStringList controls { "text", "entry", "password text", "slider", "combo box",
        "spin button", "check box", "toggle button", "radio button", "push button", "menu item",
        "link" };
    if (role == QLatin1String("scroll bar"))
        return false;
    // A drop-down's own text line is part of the drop-down, which carries the name.
    if (!path.isEmpty() && path.last().startsWith(QLatin1String("combo box '")))
        return false;
    for (const QString &action : actions) {
        if (action != QLatin1String("SetFocus"))
            return true;
    }
    return controls.contains(role);
}

QString AccessibleNode::spokenName() const
{
    if (name.isEmpty() && role == QLatin1String("password text"))
        return description;
    return name;
}

QString AccessibleNode::where() const
{
    return QStringLiteral("%1 '%2' under %3").arg(role, name, path.join(QStringLiteral(" > ")));
}

AccessibleDesktop::AccessibleDesktop()
{
    endsWithTest(m_bus);
    endsWithTest(m_launcher);
    endsWithTest(m_bridge);
}

AccessibleDesktop::~AccessibleDesktop()
{
    m_bridge.closeWriteChannel();
    stop(m_bridge);
    stop(m_launcher);
    stop(m_bus);
}

bool AccessibleDesktop::start(QString *error)
{
    const QString config = m_dir.filePath("session.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QString::fromLatin1(BusConfig).arg(m_dir.path()).toUtf8()) < 0) {
        *error = "cannot write the bus configuration";
        return false;
    }
    file.close();
    m_bus.start("dbus-daemon", { "--config-file=" + config, "--nofork", "--print-address=1" });
    if (!m_bus.waitForStarted(5000)) {
        *error = "dbus-daemon did not start: " + m_bus.errorString();
        return false;
    }
    QByteArray line;
    QElapsedTimer clock;
    clock.start();
    while (!line.contains('\n') && clock.elapsed() < 5000) {
        m_bus.waitForReadyRead(200);
        line += m_bus.readAllStandardOutput();
    }
    m_address = QString::fromUtf8(line).trimmed();
    if (m_address.isEmpty()) {
        *error = "dbus-daemon gave no address";
        return false;
    }
    // AT-SPI's own bus, announced on the session bus (and on the X display), as a
    // desktop session starts it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", m_address);
    m_launcher.setProcessEnvironment(env);
    m_launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_launcher.start(QStringLiteral(WRENLET_ATSPI_LAUNCHER), { "--launch-immediately" });
    if (!m_launcher.waitForStarted(5000)) {
        *error = QStringLiteral("%1 did not start (install at-spi2-core): %2")
                     .arg(WRENLET_ATSPI_LAUNCHER, m_launcher.errorString());
        return false;
    }
    return true;
}

void AccessibleDesktop::expose(AppDriver &app) const
{
    app.setEnvironment("DBUS_SESSION_BUS_ADDRESS", m_address);
    app.setEnvironment("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
}

bool AccessibleDesktop::attach(const AppDriver &app, QString *error)
{
    m_bridge.closeWriteChannel();
    stop(m_bridge);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", m_address);
    env.insert("PYTHONDONTWRITEBYTECODE", "1");
    env.insert("PYTHONWARNINGS", "ignore");
    m_bridge.setProcessEnvironment(env);
    m_bridge.setProcessChannelMode(QProcess::SeparateChannels);
    m_bridge.start(QStringLiteral(WRENLET_SYSTEM_PYTHON), { QStringLiteral(WRENLET_ATSPI_BRIDGE) });
    if (!m_bridge.waitForStarted(5000)) {
        *error = "the AT-SPI bridge did not start: " + m_bridge.errorString();
        return false;
    }
    const QJsonObject ready = ask({}, 15000);
    if (!ready["ready"].toBool()) {
        *error = "the AT-SPI bridge is not ready (install python3-pyatspi): "
            + QString::fromLocal8Bit(m_bridge.readAllStandardError());
        return false;
    }
    const QJsonObject waited = ask({ { "cmd", "wait" }, { "pid", app.pid() }, { "timeout", 20 } });
    if (!waited["ok"].toBool()) {
        *error = waited["error"].toString();
        return false;
    }
    return true;
}

QJsonObject AccessibleDesktop::ask(const QJsonObject &command, int timeoutMs)
{
    if (!command.isEmpty()) {
        m_bridge.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + "\n");
        m_bridge.waitForBytesWritten(2000);
    }
    // The test's event loop keeps running meanwhile, so fakes in this process answer.
    if (!AppDriver::waitFor([this] { return m_bridge.canReadLine(); }, timeoutMs))
        return {};
    return QJsonDocument::fromJson(m_bridge.readLine()).object();
}

QList<AccessibleNode> AccessibleDesktop::tree()
{
    return nodesFrom(ask({ { "cmd", "tree" } }));
}

QList<AccessibleNode> AccessibleDesktop::find(const QString &role, const QString &name)
{
    QJsonObject command { { "cmd", "find" }, { "name", name } };
    if (!role.isEmpty())
        command["role"] = role;
    return nodesFrom(ask(command));
}

std::optional<AccessibleNode> AccessibleDesktop::waitFor(
    const QString &role, const QString &name, int timeoutMs)
{
    std::optional<AccessibleNode> found;
    AppDriver::waitFor(
        [&] {
            const QList<AccessibleNode> nodes = find(role, name);
            if (!nodes.isEmpty())
                found = nodes.first();
            return found.has_value();
        },
        timeoutMs);
    return found;
}

bool AccessibleDesktop::act(const QString &role, const QString &name, const QString &action)
{
    QJsonObject command { { "cmd", "act" }, { "role", role }, { "name", name } };
    if (!action.isEmpty())
        command["action"] = action;
    const QJsonObject answer = ask(command);
    if (!answer["ok"].toBool())
        qWarning("AT-SPI action on %s '%s' failed: %s", qPrintable(role), qPrintable(name),
            qPrintable(answer["error"].toString()));
    return answer["ok"].toBool();
}

std::optional<AccessibleNode> AccessibleDesktop::focused()
{
    const QJsonObject answer = ask({ { "cmd", "focused" } });
    if (!answer["ok"].toBool())
        return std::nullopt;
    return nodeFrom(answer["node"].toObject());
}

QStringList AccessibleDesktop::alerts()
{
    QStringList names;
    for (const QJsonValue &v : ask({ { "cmd", "alerts" } })["alerts"].toArray())
        names << v["name"].toString();
    return names;
}

QList<AccessibleNode> AccessibleDesktop::unnamed(const QList<AccessibleNode> &nodes)
{
    QList<AccessibleNode> out;
    for (const AccessibleNode &node : nodes) {
        if (node.actionable() && node.spokenName().trimmed().isEmpty())
            out << node;
    }
    return out;
}
