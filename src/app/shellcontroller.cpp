#include "app/shellcontroller.h"

#include "base/async.h"
#include "base/interaction.h"
#include "base/log.h"
#include "storage/appsettings.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <cmath>

BackPressRule::BackPressRule(Clock clock)
    : m_clock(std::move(clock))
{
    if (!m_clock) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_clock = [timer] { return timer->elapsed(); };
    }
}

bool BackPressRule::press(Interaction *ui)
{
    const qint64 now = m_clock();
    if (m_armedAt >= 0 && now - m_armedAt < WindowMs) {
        m_armedAt = -1;
        return true;
    }
    m_armedAt = now;
    if (ui)
        ui->toast(QStringLiteral("再按一次退出应用"));
    return false;
}

int WindowSliders::shown(double value)
{
    return int(std::ceil(value));
}

QRect WindowSliders::fit(const QRect &current, const QSize &wanted, const QRect &available)
{
    if (available.isEmpty())
        return { current.topLeft(), wanted };
    const QSize size = wanted.boundedTo(available.size());
    const int x
        = std::max(available.left(), std::min(current.x(), available.right() + 1 - size.width()));
    const int y
        = std::max(available.top(), std::min(current.y(), available.bottom() + 1 - size.height()));
    return { QPoint(x, y), size };
}

ShellController::ShellController(
    AppSettings *settings, Interaction *ui, Navigation &navigation, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_ui(ui)
    , m_navigation(navigation)
{
    connect(&m_navigation, &Navigation::rootChanged, this, &ShellController::pageChanged);
    connect(&m_navigation, &Navigation::backFromMainPage, this, &ShellController::portraitBack);
}

bool ShellController::landscape() const
{
    return m_navigation.landscape();
}

QString ShellController::page() const
{
    switch (m_navigation.rootPage()) {
    case Page::Start:
        return StartPage;
    case Page::SoftwareSettings:
        return SoftwareSettingsPage;
    case Page::DataManagement:
        return MessageManagementPage;
    default:
        return MainPage;
    }
}

QString ShellController::syncBadge() const
{
    return m_syncing ? QStringLiteral("同步 %1%").arg(m_syncPercent) : QString();
}

void ShellController::setForcedEntry()
{
    if (m_forcedEntry)
        return;
    m_forcedEntry = true;
    Q_EMIT forcedEntryChanged();
}

void ShellController::showMainPage()
{
    m_navigation.showRoot(m_navigation.mainPage());
}

QCoro::Task<> ShellController::runLoading()
{
    if (m_loadingStarted)
        co_return;
    m_loadingStarted = true;
    QPointer<ShellController> self(this);
    LoadingSequence sequence(m_steps, m_ui);
    // Named locals: temporaries inside a co_await expression are not safe with GCC 12.
    const std::function<void()> onLoaded = [self] {
        if (self) {
            self->m_loaded = true;
            Q_EMIT self->loadedChanged();
        }
    };
    const std::function<void()> onShowMain = [self] {
        if (self)
            self->showMainPage();
    };
    co_await sequence.run(onLoaded, onShowMain);
}

QCoro::Task<bool> ShellController::confirmEarlyEntry(const QString &text)
{
    if (m_loaded)
        co_return true;
    QPointer<ShellController> self(this);
    const QString title = QStringLiteral("警告");
    const bool yes = co_await m_ui->confirm(title, text);
    if (!self || !yes)
        co_return false;
    setForcedEntry();
    co_return true;
}

QCoro::Task<> ShellController::runForceEnter()
{
    QPointer<ShellController> self(this);
    const QString warning = QStringLiteral(
        "当前所有数据暂未加载成功，是否继续进入？（可能会造成消息和自定义学生等文件的丢失）");
    if (!co_await confirmEarlyEntry(warning))
        co_return;
    co_await Async::pause(300);
    if (self)
        self->showMainPage();
}

QCoro::Task<> ShellController::runEnterSettings()
{
    const QString warning = QStringLiteral("进入设置页面可关闭部分配置导致的报错问题");
    if (!co_await confirmEarlyEntry(warning))
        co_return;
    if (page() != MainPage)
        m_navigation.showRoot(Page::SoftwareSettings);
}

QCoro::Task<> ShellController::runEnterRescue()
{
    const QString warning = QStringLiteral("急救模式下将进入消息备份界面，可进行备份消息");
    if (!co_await confirmEarlyEntry(warning))
        co_return;
    if (page() != MainPage)
        m_navigation.showRoot(Page::DataManagement);
}

bool ShellController::portraitBack()
{
    if (!m_back.press(m_ui))
        return false;
    // Leaving by the back key saves the open conversation like the close button does.
    runClose();
    return true;
}

QCoro::Task<> ShellController::runClose()
{
    // A second request while the first is still saving (Alt+F4 pressed twice) waits for
    // the first one's outcome instead of saving again.
    if (m_closing)
        co_return;
    m_closing = true;
    QPointer<ShellController> self(this);
    bool mayClose = true;
    if (m_beforeClose) {
        try {
            mayClose = co_await m_beforeClose();
        } catch (const std::exception &e) {
            Log::line(QStringLiteral("关闭前保存失败: ") + QString::fromUtf8(e.what()));
            mayClose = false;
        }
    }
    if (!self)
        co_return;
    self->m_closing = false;
    if (mayClose)
        Q_EMIT self->closeRequested();
}

void ShellController::runTool(Tool tool)
{
    const auto it = m_tools.find(tool);
    if (it == m_tools.end() || !it->second) {
        const char *name = QMetaEnum::fromType<Tool>().valueToKey(int(tool));
        Log::fault(QStringLiteral("没有这个工具: ")
            + (name ? QLatin1String(name) : QString::number(int(tool))));
        return;
    }
    it->second();
}

void ShellController::setSync(bool syncing, int percent)
{
    if (m_syncing == syncing && m_syncPercent == percent)
        return;
    m_syncing = syncing;
    m_syncPercent = percent;
    Q_EMIT syncChanged();
}

QRect ShellController::windowPlacement(const QRect &current, int width, int height) const
{
    const QScreen *screen = QGuiApplication::screenAt(current.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return WindowSliders::fit(
        current, QSize(width, height), screen ? screen->availableGeometry() : QRect());
}

void ShellController::toggleFullScreen(QWindow *window) const
{
    if (!window)
        return;
    window->setWindowStates((window->windowStates() & ~Qt::WindowMinimized) ^ Qt::WindowFullScreen);
}

void ShellController::windowHeightMoved(double height)
{
    m_settings->save(Setting::CustomWindowHeight, double(WindowSliders::shown(height)));
}

void ShellController::windowHeightReleased(double width, double height)
{
    Q_EMIT windowResizeRequested(WindowSliders::shown(width), WindowSliders::shown(height));
}

void ShellController::windowWidthReleased(double width, double height)
{
    Q_EMIT windowResizeRequested(WindowSliders::shown(width), WindowSliders::shown(height));
    m_settings->save(Setting::CustomWindowWidth, double(WindowSliders::shown(width)));
}
