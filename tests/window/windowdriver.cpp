#include "windowdriver.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QJsonDocument>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace {

QProcess *xvfb = nullptr;
QProcess *windowManager = nullptr;

QRectF rectFrom(const QJsonValue &v)
{
    const QJsonObject o = v.toObject();
    return QRectF(o["x"].toDouble(), o["y"].toDouble(), o["w"].toDouble(), o["h"].toDouble());
}

ProbeItem itemFrom(const QJsonObject &o)
{
    ProbeItem item;
    item.objectName = o["objectName"].toString();
    item.className = o["className"].toString();
    item.text = o["text"].toString();
    item.rect = rectFrom(o["rect"]);
    item.box = rectFrom(o["box"]);
    item.visible = o["visible"].toBool();
    item.enabled = o["enabled"].toBool();
    item.checked = o["checked"].toBool();
    return item;
}

/// A helper process of the test ends with the test, even when the test is killed.
void endsWithTest(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

QString pointArg(double v)
{
    return QString::number(qRound(v));
}

} // namespace

bool TestDisplay::start(QString *error)
{
    if (!qEnvironmentVariableIsEmpty("WRENLET_TEST_DISPLAY")) {
        // A display the developer keeps open to watch the drive.
        qputenv("DISPLAY", qgetenv("WRENLET_TEST_DISPLAY"));
        return true;
    }
    xvfb = new QProcess;
    endsWithTest(*xvfb);
    xvfb->setProcessChannelMode(QProcess::SeparateChannels);
    xvfb->start(QStringLiteral("Xvfb"),
        { "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "+extension",
            "GLX", "-noreset" });
    if (!xvfb->waitForStarted(10000)) {
        *error = "Xvfb did not start (install the xvfb package): " + xvfb->errorString();
        return false;
    }
    QByteArray number;
    QElapsedTimer clock;
    clock.start();
    while (!number.contains('\n') && clock.elapsed() < 15000) {
        xvfb->waitForReadyRead(200);
        number += xvfb->readAllStandardOutput();
        if (xvfb->state() != QProcess::Running)
            break;
    }
    number = number.trimmed();
    if (number.isEmpty()) {
        *error = "Xvfb gave no display number: "
            + QString::fromLocal8Bit(xvfb->readAllStandardError());
        return false;
    }
    qputenv("DISPLAY", ":" + number);
    windowManager = new QProcess;
    endsWithTest(*windowManager);
    windowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    windowManager->start(QStringLiteral("openbox"), { "--sm-disable" });
    if (!windowManager->waitForStarted(10000)) {
        *error = "openbox did not start: " + windowManager->errorString();
        return false;
    }
    // The window manager announces itself on the root window; give it a moment to settle.
    QThread::msleep(500);
    return true;
}

void TestDisplay::stop()
{
    for (QProcess *p : { windowManager, xvfb }) {
        if (!p)
            continue;
        p->terminate();
        if (!p->waitForFinished(3000))
            p->kill();
        p->waitForFinished(3000);
        delete p;
    }
    windowManager = xvfb = nullptr;
}

AppDriver::AppDriver()
{
    endsWithTest(m_app);
    m_socketPath = m_home.path() + QStringLiteral("/probe.sock");
    QObject::connect(&m_app, &QProcess::readyReadStandardOutput, &m_app,
        [this] { m_output += m_app.readAllStandardOutput(); });
    QObject::connect(&m_app, &QProcess::readyReadStandardError, &m_app,
        [this] { m_output += m_app.readAllStandardError(); });
}

AppDriver::~AppDriver()
{
    kill();
}

QString AppDriver::settingsFile() const
{
    return m_home.path() + QStringLiteral("/xdg/app.wrenlet.Wrenlet/settings.json");
}

QString AppDriver::artefactDir()
{
    QString dir = qEnvironmentVariable("WRENLET_TEST_ARTEFACTS");
    if (dir.isEmpty())
        dir = QStringLiteral(WRENLET_TEST_ARTEFACTS);
    QDir().mkpath(dir);
    return dir;
}

void AppDriver::seedSettings(const QJsonObject &entries)
{
    QJsonObject all;
    const QString closed = QStringLiteral("http://127.0.0.1:9");
    for (const char *key : { "serverBaseUrl", "kivoApiBaseUrl", "deepseekBaseUrl", "openaiBaseUrl",
             "moonshotBaseUrl", "zhipuBaseUrl" })
        all[key] = QJsonObject { { "kind", "String" }, { "value", closed } };
    all["kivoStaticHost"] = QJsonObject { { "kind", "String" }, { "value", "127.0.0.1:9" } };
    // A settings file already written by an earlier run of this home keeps its values.
    QFile existing(settingsFile());
    if (existing.open(QIODevice::ReadOnly)) {
        const QJsonObject old
            = QJsonDocument::fromJson(existing.readAll()).object()["entries"].toObject();
        for (auto it = old.begin(); it != old.end(); ++it)
            all[it.key()] = it.value();
        existing.close();
    }
    for (auto it = entries.begin(); it != entries.end(); ++it)
        all[it.key()] = it.value();
    QDir().mkpath(QFileInfo(settingsFile()).path());
    QFile file(settingsFile());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(QJsonDocument(QJsonObject { { "format", 1 }, { "entries", all } }).toJson());
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

bool AppDriver::launch(int timeoutMs)
{
    if (!QFile::exists(settingsFile()))
        seedSettings({});
    m_output.clear();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_home.path());
    env.insert("XDG_DATA_HOME", m_home.path() + "/xdg");
    env.insert("XDG_CONFIG_HOME", m_home.path() + "/config");
    env.insert("XDG_CACHE_HOME", m_home.path() + "/cache");
    env.insert("TMPDIR", m_home.path() + "/tmp");
    QDir().mkpath(m_home.path() + "/tmp");
    // A sanitized build names its runtime first (before the probe).
    env.insert("LD_PRELOAD", QStringLiteral(WRENLET_PRELOAD_BEFORE WRENLET_PROBE_LIBRARY));
    env.insert("WRENLET_PROBE_SOCKET", m_socketPath);
    // The window as people run it: the desktop's platform and Qt Quick's default
    // (OpenGL) scene graph. Nothing of the headless test set-up may leak in.
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("QT_QUICK_BACKEND");
    env.remove("QSG_RHI_BACKEND");
    env.remove("QT_QUICK_CONTROLS_STYLE");
    env.remove("LIBGL_ALWAYS_SOFTWARE");
    // Qt's own texts (the file chooser's buttons) in English whatever the language of the
    // person running the tests; a test that wants another language names it.
    env.insert("LANG", "C.UTF-8");
    env.remove("LANGUAGE");
    env.remove("LC_ALL");
    env.remove("LC_MESSAGES");
    // No desktop session bus leaks in, and none is started behind the test's back: a
    // test that wants one names its own.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    for (auto it = m_extraEnv.constBegin(); it != m_extraEnv.constEnd(); ++it)
        env.insert(it.key(), it.value());
    m_app.setProcessEnvironment(env);
    m_app.setWorkingDirectory(m_home.path());
    m_app.start(QStringLiteral(WRENLET_BINARY), {});
    if (!m_app.waitForStarted(10000))
        return false;
    if (!connectProbe(timeoutMs))
        return false;
    return waitFor([this] { return !windowRect().isEmpty(); }, timeoutMs);
}

bool AppDriver::connectProbe(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (m_app.state() != QProcess::Running)
            return false;
        m_probe.abort();
        m_probe.connectToServer(m_socketPath);
        if (m_probe.waitForConnected(200))
            return true;
        settle(100);
    }
    return false;
}

std::optional<int> AppDriver::waitForExit(int timeoutMs)
{
    if (!waitFor([this] { return m_app.state() == QProcess::NotRunning; }, timeoutMs))
        return std::nullopt;
    return m_app.exitCode();
}

void AppDriver::kill()
{
    m_probe.abort();
    if (m_app.state() != QProcess::NotRunning) {
        m_app.kill();
        m_app.waitForFinished(5000);
    }
}

QJsonObject AppDriver::request(const QJsonObject &query)
{
    if (m_probe.state() != QLocalSocket::ConnectedState)
        return {};
    m_probe.write(QJsonDocument(query).toJson(QJsonDocument::Compact) + "\n");
    m_probe.flush();
    QElapsedTimer clock;
    clock.start();
    while (!m_probe.canReadLine() && clock.elapsed() < 5000) {
        if (!m_probe.waitForReadyRead(100) && m_probe.state() != QLocalSocket::ConnectedState)
            return {};
    }
    if (!m_probe.canReadLine())
        return {};
    return QJsonDocument::fromJson(m_probe.readLine()).object();
}

QRectF AppDriver::windowRect()
{
    const QJsonArray windows = request({ { "cmd", "windows" } })["windows"].toArray();
    for (const QJsonValue &w : windows) {
        if (w["objectName"].toString() == "mainWindow" && w["visible"].toBool())
            return rectFrom(w["rect"]);
    }
    return {};
}

QString AppDriver::windowId()
{
    const QJsonArray windows = request({ { "cmd", "windows" } })["windows"].toArray();
    for (const QJsonValue &w : windows) {
        if (w["objectName"].toString() == "mainWindow")
            return w["winId"].toString();
    }
    return {};
}

QList<ProbeItem> AppDriver::findAll(const QJsonObject &query)
{
    QJsonObject q = query;
    q["cmd"] = "find";
    QList<ProbeItem> items;
    for (const QJsonValue &v : request(q)["items"].toArray())
        items.append(itemFrom(v.toObject()));
    return items;
}

namespace {
std::optional<ProbeItem> firstVisible(const QList<ProbeItem> &items)
{
    for (const ProbeItem &item : items) {
        if (item.visible)
            return item;
    }
    return std::nullopt;
}
} // namespace

std::optional<ProbeItem> AppDriver::byName(const QString &objectName)
{
    return firstVisible(findAll({ { "name", objectName } }));
}

std::optional<ProbeItem> AppDriver::byText(const QString &text)
{
    return firstVisible(findAll({ { "text", text } }));
}

std::optional<ProbeItem> AppDriver::byTextPart(const QString &part)
{
    return firstVisible(findAll({ { "contains", part } }));
}

std::optional<ProbeItem> AppDriver::byNameUnder(const QString &under, const QString &objectName)
{
    return firstVisible(findAll({ { "name", objectName }, { "under", under } }));
}

QVariant AppDriver::property(const QString &objectName, const QString &name)
{
    const QJsonObject answer
        = request({ { "cmd", "prop" }, { "name", objectName }, { "prop", name } });
    if (!answer["ok"].toBool())
        return {};
    return answer["value"].toVariant();
}

bool AppDriver::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

std::optional<ProbeItem> AppDriver::waitName(const QString &objectName, int timeoutMs)
{
    std::optional<ProbeItem> found;
    waitFor([&] { return bool(found = byName(objectName)); }, timeoutMs);
    return found;
}

std::optional<ProbeItem> AppDriver::waitText(const QString &text, int timeoutMs)
{
    std::optional<ProbeItem> found;
    waitFor([&] { return bool(found = byText(text)); }, timeoutMs);
    return found;
}

std::optional<ProbeItem> AppDriver::waitTextPart(const QString &part, int timeoutMs)
{
    std::optional<ProbeItem> found;
    waitFor([&] { return bool(found = byTextPart(part)); }, timeoutMs);
    return found;
}

bool AppDriver::xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(10000))
        return false;
    return p.exitCode() == 0;
}

void AppDriver::pointAt(const QPointF &at)
{
    // "--sync" waits for the pointer to move, which it never does when it is already there
    // (the same button in a maximised and a full-screen window).
    if (QCursor::pos() == at.toPoint())
        return;
    xdotool({ "mousemove", "--sync", pointArg(at.x()), pointArg(at.y()) });
}

void AppDriver::click(const QPointF &at, int button)
{
    pointAt(at);
    settle(60);
    xdotool({ "click", QString::number(button) });
    settle(150);
}

void AppDriver::doubleClick(const QPointF &at)
{
    pointAt(at);
    settle(60);
    xdotool({ "click", "--repeat", "2", "--delay", "80", "1" });
    settle(150);
}

namespace {
/// Waits until `find` gives the same box twice in a row (a page that slides in or a
/// dialog that grows is clicked only once it stands still).
std::optional<ProbeItem> steady(
    const std::function<std::optional<ProbeItem>()> &find, int timeoutMs)
{
    std::optional<ProbeItem> last;
    std::optional<ProbeItem> found;
    const bool standing = AppDriver::waitFor(
        [&] {
            found = find();
            const bool same = found && last && found->box == last->box && found->enabled;
            last = found;
            if (!same)
                QTest::qWait(80);
            return same;
        },
        timeoutMs);
    return standing ? found : std::nullopt;
}
} // namespace

bool AppDriver::clickName(const QString &objectName, int timeoutMs)
{
    const auto item = steady([&] { return byName(objectName); }, timeoutMs);
    if (!item)
        return false;
    click(item->centre());
    return true;
}

bool AppDriver::clickText(const QString &text, int timeoutMs)
{
    const auto item = steady([&] { return byText(text); }, timeoutMs);
    if (!item)
        return false;
    click(item->centre());
    return true;
}

void AppDriver::scroll(const QPointF &at, int clicks)
{
    xdotool({ "mousemove", pointArg(at.x()), pointArg(at.y()) });
    settle(60);
    xdotool({ "click", "--repeat", QString::number(qAbs(clicks)), "--delay", "40",
        clicks > 0 ? "5" : "4" });
    settle(200);
}

void AppDriver::press(const QPointF &at)
{
    pointAt(at);
    settle(60);
    xdotool({ "mousedown", "1" });
    settle(60);
}

void AppDriver::moveTo(const QPointF &at)
{
    pointAt(at);
    settle(60);
}

void AppDriver::release()
{
    xdotool({ "mouseup", "1" });
    settle(150);
}

void AppDriver::type(const QString &text)
{
    // Characters outside the keyboard map are typed through a remapped key; too quick a
    // succession loses some, so each one gets its own moment.
    bool plain = true;
    for (const QChar c : text)
        plain = plain && c.unicode() < 128;
    xdotool({ "type", "--delay", plain ? "30" : "120", "--", text });
    settle(200);
}

bool AppDriver::typeInto(const QString &field, const QString &text)
{
    const auto current = [&] { return property(field, "text").toString(); };
    const QString before = current();
    type(text);
    if (waitFor([&] { return current() == before + text; }, 2000))
        return true;
    // Start the field over and type slowly, one character at a time.
    key("ctrl+a");
    key("BackSpace");
    for (const QChar c : before + text) {
        xdotool({ "type", "--delay", "150", "--", QString(c) });
        settle(120);
    }
    return waitFor([&] { return current() == before + text; }, 2000);
}

bool AppDriver::resizeWindow(int width, int height)
{
    const QString id = windowId();
    return !id.isEmpty()
        && xdotool({ "windowsize", id, QString::number(width), QString::number(height) });
}

bool AppDriver::setMaximised(bool maximised)
{
    // An _NET_WM_STATE request on the root window, as a window menu sends it.
    const QString id = windowId();
    if (id.isEmpty())
        return false;
    QProcess p;
    p.start(QStringLiteral("wmctrl"),
        { "-i", "-r", id, "-b",
            QString(maximised ? "add" : "remove") + ",maximized_vert,maximized_horz" });
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

void AppDriver::key(const QString &keys)
{
    xdotool({ "key", "--clearmodifiers", keys });
    settle(150);
}

void AppDriver::settle(int ms)
{
    QTest::qWait(ms);
}

QImage AppDriver::screenshot()
{
    const QRect r = windowRect().toAlignedRect();
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen || r.isEmpty())
        return {};
    return screen->grabWindow(0, r.x(), r.y(), r.width(), r.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

void AppDriver::snap(const QString &name)
{
    const QImage image = screenshot();
    if (!image.isNull())
        image.save(artefactDir() + "/" + name + ".png");
}

double contentFraction(const QImage &image)
{
    if (image.isNull())
        return 0;
    QHash<QRgb, int> counts;
    int most = 0;
    const int total = image.width() * image.height();
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            most = qMax(most, ++counts[line[x] | 0xff000000]);
    }
    return total ? 1.0 - double(most) / total : 0;
}

double colourFraction(const QImage &image, const QColor &colour, int tolerance)
{
    if (image.isNull())
        return 0;
    int hits = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            if (qAbs(qRed(p) - colour.red()) <= tolerance
                && qAbs(qGreen(p) - colour.green()) <= tolerance
                && qAbs(qBlue(p) - colour.blue()) <= tolerance)
                ++hits;
        }
    }
    return double(hits) / (image.width() * image.height());
}
