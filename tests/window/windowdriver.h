#pragma once

#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRectF>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <optional>

/// The X display of the window tests: an Xvfb server with a small window manager, so
/// that moving, resizing and Alt+F4 go through a window manager as on a desktop.
/// Started once per test executable, before the test's own application object exists.
class TestDisplay
{
public:
    /// Starts Xvfb and the window manager and sets DISPLAY; false with a reason on failure.
    static bool start(QString *error);
    static void stop();
};

/// One item of the running application, as the probe saw it (screen coordinates).
struct ProbeItem {
    QString objectName;
    QString className;
    QString text;
    QRectF rect; ///< the whole item
    QRectF box; ///< the part that can be seen (a click lands in its centre)
    bool visible = false;
    bool enabled = false;
    bool checked = false;

    QPointF centre() const { return box.center(); }
};

/// The real `wrenlet` binary under test: started on a temporary home with the default
/// (OpenGL) scene graph, found through the read-only probe, driven with real X input
/// (xdotool) and looked at through screenshots of the X server.
class AppDriver
{
public:
    AppDriver();
    ~AppDriver();

    QString home() const { return m_home.path(); }
    QString dataRoot() const { return m_home.path() + QStringLiteral("/.wrenlet-ai"); }
    QString settingsFile() const;
    /// Where screenshots of this run are kept (the test's artefacts, never committed).
    static QString artefactDir();

    /// Writes settings entries ({key: {kind, value}}) before a start; outside services
    /// point at a closed port unless the entries say otherwise.
    void seedSettings(const QJsonObject &entries);

    /// An environment variable for the next start (a session bus address, say).
    void setEnvironment(const QString &name, const QString &value)
    {
        m_extraEnv.insert(name, value);
    }

    /// Starts the binary and waits for its probe and its window; false when it did not come up.
    bool launch(int timeoutMs = 20000);
    bool running() const { return m_app.state() == QProcess::Running; }
    /// Waits for the process to end by itself; its exit code, or nothing.
    std::optional<int> waitForExit(int timeoutMs);
    void kill();
    QString output() const { return QString::fromUtf8(m_output); }

    QJsonObject request(const QJsonObject &query);
    /// The main window: its screen rectangle, or an empty one.
    QRectF windowRect();
    QString windowId();

    QList<ProbeItem> findAll(const QJsonObject &query);
    /// The first visible item with this object name / exact text / text part.
    std::optional<ProbeItem> byName(const QString &objectName);
    std::optional<ProbeItem> byText(const QString &text);
    std::optional<ProbeItem> byTextPart(const QString &part);
    /// The first visible item named `objectName` below the item named `under`.
    std::optional<ProbeItem> byNameUnder(const QString &under, const QString &objectName);
    QVariant property(const QString &objectName, const QString &name);

    /// Waits (while this process's event loop runs, so fakes answer) until `condition`.
    static bool waitFor(const std::function<bool()> &condition, int timeoutMs = 10000);
    std::optional<ProbeItem> waitName(const QString &objectName, int timeoutMs = 10000);
    std::optional<ProbeItem> waitText(const QString &text, int timeoutMs = 10000);
    std::optional<ProbeItem> waitTextPart(const QString &part, int timeoutMs = 10000);

    // Real input through the X server.
    void click(const QPointF &at, int button = 1);
    void doubleClick(const QPointF &at);
    bool clickName(const QString &objectName, int timeoutMs = 10000);
    bool clickText(const QString &text, int timeoutMs = 10000);
    /// Turns the mouse wheel over `at`: `clicks` notches down (negative: up).
    void scroll(const QPointF &at, int clicks);
    void press(const QPointF &at);
    void moveTo(const QPointF &at);
    void release();
    void type(const QString &text);
    /// Types into the focused field and waits until the field named `field` shows `text`
    /// (a character the X server dropped is typed again).
    bool typeInto(const QString &field, const QString &text);
    void key(const QString &keys);
    /// Lets the application draw (animations and transitions finish).
    static void settle(int ms = 500);

    // The window manager acting on the window, as its keyboard shortcuts and window menu do.
    /// Asks the window manager for this size (it keeps the window's minimum).
    bool resizeWindow(int width, int height);
    /// Maximises the window through the window manager, or takes the maximised state back.
    bool setMaximised(bool maximised);

    /// The window as the X server shows it.
    QImage screenshot();
    /// Saves a screenshot as `<artefactDir>/<name>.png`.
    void snap(const QString &name);

private:
    bool connectProbe(int timeoutMs);
    /// Moves the pointer to `at` and waits until the X server has it there.
    void pointAt(const QPointF &at);
    static bool xdotool(const QStringList &args);

    QTemporaryDir m_home;
    QProcess m_app;
    QByteArray m_output;
    QLocalSocket m_probe;
    QString m_socketPath;
    QHash<QString, QString> m_extraEnv;
};

/// Fraction of pixels of `image` that differ from its most common colour.
double contentFraction(const QImage &image);
/// Fraction of pixels within `tolerance` of `colour`.
double colourFraction(const QImage &image, const QColor &colour, int tolerance = 6);
