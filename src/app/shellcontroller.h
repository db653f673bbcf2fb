#pragma once

#include "base/async.h"

#include "app/loadingsequence.h"
#include "app/navigation.h"

#include <QObject>
#include <QRect>

#include <QCoroTask>

#include <functional>
#include <map>

class AppSettings;
class Interaction;
class QWindow;

/// "Press back twice to leave": the first press shows "再按一次退出应用" and arms a
/// one-second window; a second press inside it means leave. The clock is injectable.
class BackPressRule
{
public:
    using Clock = std::function<qint64()>; ///< milliseconds, monotonic

    explicit BackPressRule(Clock clock = {});

    /// True when this press should close the application.
    bool press(Interaction *ui);

    static constexpr qint64 WindowMs = 1000;

private:
    Clock m_clock;
    qint64 m_armedAt = -1;
};

/// The window sliders of the settings root page: height 486..810, width 921..1535 (648 and
/// 1228 at the default start: the sliders show the window's own size), values shown rounded
/// up.
namespace WindowSliders {
constexpr double MinHeight = 486, MaxHeight = 810, StartHeight = 648;
constexpr double MinWidth = 921, MaxWidth = 1535, StartWidth = 1228;
int shown(double value);
/// Where a window at `current` goes when it takes the size `wanted`: its top-left corner
/// stays unless the window would then reach past `available` (the screen less its panels),
/// where it moves back onto it; a size larger than `available` is cut to it. So a window
/// made bigger never hides its own buttons beyond the screen's edge.
QRect fit(const QRect &current, const QSize &wanted, const QRect &available);
} // namespace WindowSliders

/// The shell's state and rules: the loading sequence and the page it ends on, the
/// emergency entries, forced entry, the back rule of the portrait page, the tools of the
/// conversations view, the sync badge, the window-size sliders and the full-screen button.
/// Which page shows where is `Navigation`'s; the shell only changes the bottom of its root
/// stack.
class ShellController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool landscape READ landscape CONSTANT)
    Q_PROPERTY(bool forcedEntry READ forcedEntry NOTIFY forcedEntryChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncChanged)
    Q_PROPERTY(int syncPercent READ syncPercent NOTIFY syncChanged)
    Q_PROPERTY(QString syncBadge READ syncBadge NOTIFY syncChanged)

public:
    /// The tools of the conversations view (tool row and add button).
    enum class Tool { NewAiChat = 1, SaveConversation, AddGroup };
    Q_ENUM(Tool)

    /// Pages the root view shows.
    static inline const QString StartPage = QStringLiteral("start");
    static inline const QString MainPage = QStringLiteral("main");
    static inline const QString SoftwareSettingsPage = QStringLiteral("softwareSettings");
    static inline const QString MessageManagementPage = QStringLiteral("messageManagement");

    ShellController(
        AppSettings *settings, Interaction *ui, Navigation &navigation, QObject *parent = nullptr);

    /// The steps the start screen runs; set before `startLoading`.
    void setLoadingSteps(LoadingSteps steps) { m_steps = std::move(steps); }
    void setClock(BackPressRule::Clock clock) { m_back = BackPressRule(std::move(clock)); }

    /// Which of the pages above is at the bottom of the root stack.
    QString page() const;
    /// Chosen from `applyLandscape`, which no screen changes while the application runs.
    bool landscape() const;
    bool forcedEntry() const { return m_forcedEntry; }
    bool loaded() const { return m_loaded; }
    bool syncing() const { return m_syncing; }
    int syncPercent() const { return m_syncPercent; }
    /// "同步 N%" while the sync runs, else "".
    QString syncBadge() const;

    /// Runs the loading sequence once (the start screen calls it when created).
    Q_INVOKABLE void startLoading() { Async::start(runLoading(), QStringLiteral("加载")); }
    QCoro::Task<> runLoading();

    /// The three emergency buttons of the start screen.
    Q_INVOKABLE void forceEnter() { Async::start(runForceEnter(), QStringLiteral("强制进入")); }
    Q_INVOKABLE void enterSettings()
    {
        Async::start(runEnterSettings(), QStringLiteral("进入设置"));
    }
    Q_INVOKABLE void enterRescue() { Async::start(runEnterRescue(), QStringLiteral("进入救援")); }
    QCoro::Task<> runForceEnter();
    QCoro::Task<> runEnterSettings();
    QCoro::Task<> runEnterRescue();

    /// Replaces whatever is on top by the main page; nothing when it is already shown.
    void showMainPage();

    /// Back on the portrait main page (`Navigation::backFromMainPage`): true (and
    /// `closeRequested`) on the second press inside one second.
    bool portraitBack();

    /// The landscape close button: runs the before-close hook (saving the open
    /// conversation with its notice), then `closeRequested`. When the hook reports that the
    /// save failed the window stays open, so no turn is lost.
    Q_INVOKABLE void closeApplication() { Async::start(runClose(), QStringLiteral("关闭应用")); }
    QCoro::Task<> runClose();
    void setBeforeClose(std::function<QCoro::Task<bool>()> hook)
    {
        m_beforeClose = std::move(hook);
    }

    /// Runs a tool of the conversations view. Every tool is set up when the shell is
    /// connected; one that is not is a programming error.
    Q_INVOKABLE void runTool(ShellController::Tool tool);
    void setTool(Tool tool, std::function<void()> action) { m_tools[tool] = std::move(action); }

    /// Sync badge: mirrors the wiki sync's running flag and percentage (the sync itself
    /// keeps the percentage growing and writes the progress log lines).
    void setSync(bool syncing, int percent);

    /// The window sliders: a moving height is shown and stored; a released slider resizes
    /// the window (`windowResizeRequested`); a released width is stored.
    Q_INVOKABLE void windowHeightMoved(double height);
    Q_INVOKABLE void windowHeightReleased(double width, double height);
    Q_INVOKABLE void windowWidthReleased(double width, double height);
    /// The rectangle a window at `current` takes for `width` × `height` on the screen it
    /// is on (`WindowSliders::fit`).
    Q_INVOKABLE QRect windowPlacement(const QRect &current, int width, int height) const;
    /// The title bar's full-screen button: full screen on, or off again. A maximised window
    /// stays maximised underneath, so leaving full screen gives back what was there before
    /// (the window manager keeps the size from before either).
    Q_INVOKABLE void toggleFullScreen(QWindow *window) const;

Q_SIGNALS:
    void pageChanged();
    void forcedEntryChanged();
    void loadedChanged();
    void syncChanged();
    void closeRequested();
    void windowResizeRequested(int width, int height);

private:
    QCoro::Task<bool> confirmEarlyEntry(const QString &text);
    void setForcedEntry();

    AppSettings *m_settings;
    Interaction *m_ui;
    Navigation &m_navigation;
    LoadingSteps m_steps;
    std::function<QCoro::Task<bool>()> m_beforeClose;
    bool m_closing = false;
    std::map<Tool, std::function<void()>> m_tools;
    BackPressRule m_back;
    bool m_forcedEntry = false;
    bool m_loaded = false;
    bool m_loadingStarted = false;
    bool m_syncing = false;
    int m_syncPercent = 0;
};
