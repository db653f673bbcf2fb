#include "app/qml/bootstrap.h"

#include "app/appcontext.h"
#include "app/loadingsteps.h"
#include "app/pages.h"
#include "app/qml/assetpictures.h"
#include "app/qml/enginecontext.h"
#include "app/startup.h"
#include "app/windowshape.h"
#include "base/async.h"
#include "base/log.h"
#include "ui/dbusnotices.h"
#include "ui/fonts.h"
#include "ui/systemcolorscheme.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <QCoroFuture>
#include <QCoroSignal>

#include <memory>
#include <optional>
#include <utility>

namespace {

void fail(const QString &reason)
{
    Log::fatal(QStringLiteral("启动失败: ") + reason);
    QCoreApplication::exit(1);
}

/// Window preparation: hidden until configured, then sized, centred, frameless with a
/// transparent background, shown and focused.
void prepareWindow(QQuickWindow *window, const AppSettings &settings)
{
    window->setFlags(Qt::Window | Qt::FramelessWindowHint);
    if (window->windowStates() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized))
        window->setWindowStates(Qt::WindowNoState);
    const QSize size(qRound(settings.customWindowWidth()), qRound(settings.customWindowHeight()));
    window->resize(size);
    if (const QScreen *screen = window->screen()) {
        const QRect available = screen->availableGeometry();
        window->setPosition(available.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    window->setMinimumSize(QSize(921, 486));
    window->setTitle(QStringLiteral("Wrenlet-AI"));
    window->setColor(Qt::transparent);
    // The rounded corners of the frameless window (radius 12, square in full screen).
    new WindowShape(window, 12, window);
    window->show();
    window->requestActivate();
}

/// Brings the window up for a chosen notification: out of the task bar, on top and with
/// the focus. The token the notification service gave lets a Wayland compositor hand the
/// focus over (Qt's Wayland platform reads it from XDG_ACTIVATION_TOKEN).
void raiseWindow(QQuickWindow *window, const QString &activationToken)
{
    if (!activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
}

/// Holds the network back until the first frame after the start screen has left, so the
/// main page does not wait for it: the first request loads the TLS library and the system
/// certificates. Then the TLS library is loaded on a worker, and the held work (the data
/// feed, the wiki sync, the pictures to download) starts. The secrets are read from the
/// keyring at that frame too (the keyring library and its D-Bus session are not needed
/// before). When no frame comes (a hidden window), both are let go `FallbackMs` after the
/// page changed all the same.
class AfterMainPageFrame : public QObject
{
public:
    AfterMainPageFrame(QQuickWindow *window, AppContext &context)
        : QObject(window)
        , m_window(window)
        , m_pictures(context.pictures())
        , m_settings(context.settings())
    {
        m_pictures.holdNetwork();
        m_fallback.setSingleShot(true);
        m_fallback.setInterval(FallbackMs);
        connect(&m_fallback, &QTimer::timeout, this, &AfterMainPageFrame::release);
        ShellController &shell = context.shell();
        connect(&shell, &ShellController::pageChanged, this, [this, &shell] {
            if (shell.page() == ShellController::StartPage || m_waitingForFrame)
                return;
            m_waitingForFrame = true;
            // The threaded render loop reports the frame from its own thread.
            connect(m_window, &QQuickWindow::frameSwapped, this, &AfterMainPageFrame::release,
                Qt::QueuedConnection);
            m_window->update();
            // Counted from when the views of the new page have been made.
            QMetaObject::invokeMethod(
                &m_fallback, qOverload<>(&QTimer::start), Qt::QueuedConnection);
        });
    }

    void add(std::function<void()> work)
    {
        if (m_ready)
            work();
        else
            m_pending.append(std::move(work));
    }

    static constexpr int FallbackMs = 2000;

private:
    void release()
    {
        if (m_released)
            return;
        m_released = true;
        m_fallback.stop();
        disconnect(m_window, &QQuickWindow::frameSwapped, this, nullptr);
        Async::start(m_settings.loadSecrets(), QStringLiteral("读取系统钥匙串"));
        Async::start(startNetwork(), QStringLiteral("启动网络"));
    }

    QCoro::Task<> startNetwork()
    {
        const QPointer<AfterMainPageFrame> self(this);
        // Thread-safe in Qt; the requests below then find the library loaded.
        const bool tls = co_await Async::onWorker([] {
            QSslConfiguration::defaultConfiguration();
            return QSslSocket::supportsSsl();
        });
        if (!self)
            co_return;
        if (!tls)
            Log::line(QStringLiteral("TLS 不可用，网络请求将失败"));
        m_ready = true;
        m_pictures.releaseNetwork();
        const QList<std::function<void()>> pending = std::exchange(m_pending, {});
        for (const std::function<void()> &work : pending)
            work();
    }

    QQuickWindow *m_window;
    ImageLoader &m_pictures;
    AppSettings &m_settings;
    QTimer m_fallback;
    QList<std::function<void()>> m_pending;
    bool m_waitingForFrame = false;
    bool m_released = false;
    bool m_ready = false;
};

struct Runner {
    std::unique_ptr<AppContext> context;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<SystemColorScheme> colorScheme;
    std::unique_ptr<DBusNotices> desktopNotices;
    Bootstrap::Options options;

    SystemColorScheme &colorSchemeReader()
    {
        if (!colorScheme) {
            colorScheme = std::make_unique<SystemColorScheme>();
            QObject::connect(colorScheme.get(), &SystemColorScheme::changed, context.get(), [this] {
                if (context->themes().themeMode() == 2)
                    context->themes().applyTheme();
            });
        }
        return *colorScheme;
    }

    /// The compiled window, loading on the QML loader thread until the window is made.
    QQmlComponent *early = nullptr;

    QCoro::Task<> start()
    {
        // The views' family and its faces are listed before the loader thread below starts
        // (Qt's table of family substitutes is not guarded, so it changes only while no
        // other thread looks fonts up); the small face is listed first when its files are
        // there, and registered right after the loader thread has started: registering a
        // face empties the font caches, so it comes before anything asks for a font of it.
        Fonts::mapBuiltInFamily();
        const bool subsetListed = Fonts::hasSubsetFiles();
        Fonts::preferSubset(subsetListed);
        startViewLoading();
        if (subsetListed && !Fonts::registerBuiltInSubset()) {
            // Listed but unusable: taken out again once no other thread looks fonts up.
            QCoro::Task<> loaded = viewsLoaded();
            co_await std::move(loaded);
            Fonts::preferSubset(false);
        }

        const std::optional<DataPaths> paths = prepareDataFolder();
        if (!paths)
            co_return;
        QCoro::Task<bool> loading = loadContext(*paths);
        if (!co_await std::move(loading))
            co_return;
        QCoro::Task<Fonts::CustomFontOutcome> fonts = loadFonts();
        const Fonts::CustomFontOutcome font = co_await std::move(fonts);
        QQuickWindow *window = makeWindow();
        if (!window)
            co_return;
        const QStringList notices = startNotices(font);
        prepareThemes(font);
        connectNotifications(window);
        connectShellTo(window);
        // Toasts queue, so these come before whatever the loading steps have to say.
        for (const QString &notice : notices) {
            Log::line(QStringLiteral("启动提示: ") + notice);
            context->ui().toast(notice);
        }
        QMetaObject::invokeMethod(window, "attachRootView");
    }

    /// The window's views start compiling on the QML loader thread at once (the Material
    /// style's set-up, which reads the system's fonts, included), while this thread
    /// prepares the fonts, the data folder and the settings; the window is made from them
    /// once the context is attached.
    /// The engine also installs Qt's own catalogue for the desktop's language (qt_<locale>
    /// from Qt's translations folder, Debian package qt6-translations-l10n), so the file
    /// choosers' and dialogs' buttons read "打开" and "取消" on a Chinese desktop.
    void startViewLoading()
    {
        engine = std::make_unique<QQmlApplicationEngine>();
        Bootstrap::prepareViewLoading(*engine);
        early = new QQmlComponent(
            engine.get(), Pages::source(Page::Window), QQmlComponent::Asynchronous, engine.get());
    }

    QCoro::Task<> viewsLoaded()
    {
        while (early->isLoading()) {
            auto compiled = qCoro(early, &QQmlComponent::statusChanged);
            co_await std::move(compiled);
        }
    }

    /// The data folder, migrated and with its sub-folders; none (and the start ends) when
    /// it cannot be had.
    std::optional<DataPaths> prepareDataFolder()
    {
        const Result<DataPaths> root = Startup::resolveDataRoot();
        if (!root) {
            fail(root.error().text);
            return std::nullopt;
        }
        Startup::migrateLegacyFolder(qEnvironmentVariable("HOME"), *root);
        if (const Result<> prepared = Startup::prepareFolders(*root); !prepared) {
            fail(prepared.error().text);
            return std::nullopt;
        }
        return *root;
    }

    /// The application context with its settings; false (and the start ends) when the
    /// settings file cannot be read.
    QCoro::Task<bool> loadContext(DataPaths paths)
    {
        context = std::make_unique<AppContext>(paths, SettingsStore::defaultFilePath());
        QCoro::Task<Result<>> loading = context->loadSettings(AppContext::Secrets::Later);
        if (const Result<> loaded = co_await std::move(loading); !loaded) {
            fail(QStringLiteral("无法读取设置文件 %1: %2")
                     .arg(context->store().filePath(), loaded.error().text));
            co_return false;
        }
        // The catalogue cache is parsed on a worker while this thread waits for the views.
        context->catalogueLoader().preloadCache();
        co_return true;
    }

    /// The custom font, or the views' own faces when there is none or it cannot be used.
    QCoro::Task<Fonts::CustomFontOutcome> loadFonts()
    {
        // A custom font adds a substitute: the views' loading (whose style set-up looks
        // fonts up on the loader thread) has ended first.
        if (!context->settings().customFont().isEmpty()) {
            QCoro::Task<> loaded = viewsLoaded();
            co_await std::move(loaded);
        }
        const Fonts::CustomFontOutcome font = Fonts::loadCustomFont(context->settings());
        // The cleared setting is on disk before anything is said about it, so a start that
        // ends early still does not say it again.
        if (font == Fonts::CustomFontOutcome::FellBack)
            context->store().flushNow();
        Fonts::useForViews(
            font == Fonts::CustomFontOutcome::Loaded ? Fonts::Custom : Fonts::BuiltIn);
        co_return font;
    }

    /// The window, made once the context is attached; null (and the start ends) when it
    /// cannot be made.
    QQuickWindow *makeWindow()
    {
        EngineContext::attach(*engine, *context);
        engine->load(Pages::source(Page::Window));
        delete early; // the engine keeps the compiled types
        early = nullptr;
        auto *window = engine->rootObjects().isEmpty()
            ? nullptr
            : qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        if (!window) {
            fail(QStringLiteral("无法创建主窗口"));
            return nullptr;
        }
        prepareWindow(window, context->settings());
        return window;
    }

    /// What start-up had to repair is said once, as the root view appears. Each repair
    /// removes its cause (the damaged file moved aside, the setting cleared), so the next
    /// start has nothing to say.
    QStringList startNotices(Fonts::CustomFontOutcome font) const
    {
        QStringList notices;
        if (const QString copy = context->store().damagedCopy(); !copy.isEmpty())
            notices << QStringLiteral("设置文件已损坏，已备份为 %1 并使用默认设置")
                           .arg(QFileInfo(copy).fileName());
        if (font == Fonts::CustomFontOutcome::FellBack)
            notices << Fonts::FallbackNotice;
        return notices;
    }

    /// The theme set is built from the loaded settings and the font just registered.
    void prepareThemes(Fonts::CustomFontOutcome font)
    {
        context->themes().setCustomFontLoaded(font == Fonts::CustomFontOutcome::Loaded);
        // "跟随系统" follows the desktop's colour scheme, also when it changes later. The
        // reader (D-Bus) is made the first time the theme asks, so a fixed light or dark
        // theme never loads it.
        context->themes().setDarkProbe([this] { return colorSchemeReader().dark(); });
        context->themes().buildThemes();
        context->themes().applyTheme();
    }

    /// Answers the window does not show go to the desktop's notification service (its bus
    /// is reached at the first one); choosing one brings the window up.
    void connectNotifications(QQuickWindow *window)
    {
        desktopNotices = std::make_unique<DBusNotices>(
            DBusNotices::Identity { QGuiApplication::applicationName(),
                QGuiApplication::desktopFileName(), QGuiApplication::desktopFileName() });
        AnswerNotices &answers = context->answerNotices();
        answers.setSink(desktopNotices.get());
        answers.setWindowActive([window] { return window->isActive(); });
        QObject::connect(&answers, &AnswerNotices::openChatRequested, window,
            [window](const QString &, const QString &token) { raiseWindow(window, token); });
    }

    /// The shell's loading steps and tools; the network starts wait for the main page's
    /// first frame.
    void connectShellTo(QQuickWindow *window)
    {
        auto *afterMainPage = new AfterMainPageFrame(window, *context);
        connectShell(*context,
            [afterMainPage = QPointer<AfterMainPageFrame>(afterMainPage)](
                std::function<void()> work) {
                if (afterMainPage)
                    afterMainPage->add(std::move(work));
            });
        if (options.onFirstFrame) {
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(
                window, &QQuickWindow::frameSwapped, window, [this, window, once] {
                    QObject::disconnect(*once);
                    options.onFirstFrame(window);
                });
        }
    }
};

} // namespace

namespace Bootstrap {

void prepareViewLoading(QQmlEngine &engine)
{
    // Qt 6.4 does not look for modules under "qrc:/qt/qml" by itself; without this the
    // module's QML types resolve only when its build folder sits next to the binary.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    AssetPictures::install(engine);
}

void prepareEngine(QQmlEngine &engine, AppContext &context)
{
    prepareViewLoading(engine);
    EngineContext::attach(engine, context);
}

int run(int &argc, char **argv, const Options &options)
{
    QGuiApplication::setApplicationName(QStringLiteral("Wrenlet"));
    QGuiApplication::setOrganizationName(QStringLiteral("Wrenlet"));
    QGuiApplication::setApplicationVersion(QStringLiteral(WRENLET_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.wrenlet.Wrenlet"));
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));

    Runner runner;
    runner.options = options;
    QTimer::singleShot(0, [&runner] { Async::start(runner.start(), QStringLiteral("启动")); });
    const int code = app.exec();
    if (runner.context)
        runner.context->shutdown();
    runner.engine.reset();
    return code;
}

} // namespace Bootstrap
