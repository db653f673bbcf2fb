#pragma once

#include "app/appcontext.h"
#include "support/testhome.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>
#include <memory>

/// Runs the real window and root view around a temporary home, for view tests and the
/// screenshot tool. Settings are seeded before the context loads them.
class ShellHarness
{
public:
    using Seed = std::function<void(SettingsStore &)>;

    explicit ShellHarness(Seed seed = {}, const QString &home = {});
    ~ShellHarness();

    AppContext &context() { return *m_context; }
    QQuickWindow *window() const { return m_window; }
    const DataPaths &paths() const { return m_paths; }

    /// Loads Main.qml, sizes and shows the window; `steps` replace the loading steps
    /// (default: none, so loading finishes at once). Attaches the root view.
    bool start(std::optional<LoadingSteps> steps = LoadingSteps());

    /// The first item with this objectName under the window (visible or not).
    QQuickItem *find(const QString &objectName) const;
    QObject *findObject(const QString &objectName) const;
    /// Waits until `condition` holds (or `ms` passed).
    static bool waitFor(const std::function<bool()> &condition, int ms = 5000);
    /// The chat list's row of a chat tile once it is drawn with its centre inside the window;
    /// nullptr when that does not happen within `ms`.
    QQuickItem *rowInView(const QString &chatTileUid, int ms = 5000) const;
    /// Clicks the centre of an item.
    void click(QQuickItem *item);
    /// Lets animations run.
    static void settle(int ms);

private:
    std::unique_ptr<TestHome> m_home;
    QString m_homePath;
    DataPaths m_paths;
    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
};

// Queries the view tests share.

/// Whether an item is on screen: present, visible and not faded out.
bool shown(QQuickItem *item);
/// The first item with this objectName at or below `root` (null-safe).
QQuickItem *findIn(QQuickItem *root, const QString &name);
/// Every item with this objectName at or below `root`.
QList<QQuickItem *> allNamed(QQuickItem *root, const QString &name);
/// The first visible item at or below `root` whose `text` contains `text`.
QQuickItem *withText(QQuickItem *root, const QString &text);
/// The open dialog (popup) with this objectName, if any.
QObject *openDialog(ShellHarness &h, const QString &name);
/// An item inside a dialog: its header, content or footer.
QQuickItem *inDialog(QObject *dialog, const QString &name);
/// Types ASCII text into the focused item, key by key.
void typeText(QWindow *window, const QByteArray &text);
