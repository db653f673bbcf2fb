#include "app/qml/bootstrap.h"

#include "app/appcontext.h"
#include "app/fonts.h"
#include "app/loadingsteps.h"
#include "app/log.h"
#include "app/qml/foreigntypes.h"
#include "app/qml/imageloader.h"
#include "app/startup.h"
#include "app/windowshape.h"
#include "ui/systemcolorscheme.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlNetworkAccessManagerFactory>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <memory>

namespace {

const QUrl MainView(QStringLiteral("qrc:/qt/qml/Wrenlet/app/qml/Main.qml"));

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

struct Runner {
    std::unique_ptr<AppContext> context;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<SystemColorScheme> colorScheme;
    Bootstrap::Options options;

    QCoro::Task<> start()
    {
        DataPaths paths;
        QString error;
        if (!Startup::resolveDataRoot(&paths, &error)) {
            fail(error);
            co_return;
        }
        Startup::migrateLegacyFolder(qEnvironmentVariable("HOME"), paths);
        if (!Startup::prepareFolders(paths, &error)) {
            fail(error);
            co_return;
        }

        context = std::make_unique<AppContext>(paths, SettingsStore::defaultFilePath());
        if (!co_await context->loadSettings(&error)) {
            fail(QStringLiteral("无法读取设置文件 %1: %2").arg(context->store().filePath(), error));
            co_return;
        }

        Bootstrap::exposeToQml(*context);
        engine = std::make_unique<QQmlApplicationEngine>();
        Bootstrap::addModuleImportPath(*engine);
        Bootstrap::useCachedNetwork(*engine);
        engine->load(MainView);
        auto *window = engine->rootObjects().isEmpty()
            ? nullptr
            : qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        if (!window) {
            fail(QStringLiteral("无法创建主窗口"));
            co_return;
        }
        prepareWindow(window, context->settings());

        Fonts::mapBuiltInFamily();
        if (Fonts::loadCustomFont(context->settings(), &error) == Fonts::CustomFontOutcome::Failed) {
            window->hide();
            fail(error + QStringLiteral("（删除该字体文件后重新启动即可恢复默认字体）"));
            co_return;
        }

        // The theme set is built from the loaded settings and the font just registered.
        context->themes().setCustomFontLoaded(Fonts::customFontLoaded());
        // "跟随系统" follows the desktop's colour scheme, also when it changes later.
        colorScheme = std::make_unique<SystemColorScheme>();
        context->themes().setDarkProbe([scheme = colorScheme.get()] { return scheme->dark(); });
        QObject::connect(colorScheme.get(), &SystemColorScheme::changed, context.get(), [this] {
            if (context->themes().themeMode() == 2)
                context->themes().applyTheme();
        });
        context->themes().buildThemes();
        context->themes().applyTheme();
        connectShell(*context);

        if (options.onFirstFrame) {
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(window, &QQuickWindow::frameSwapped, window, [this, window, once] {
                QObject::disconnect(*once);
                options.onFirstFrame(window);
            });
        }
        QMetaObject::invokeMethod(window, "attachRootView");
    }
};

} // namespace

namespace Bootstrap {

namespace {
/// Network pictures of QML's own Image elements share the on-disk picture cache.
class CachedNetworkFactory : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager *create(QObject *parent) override
    {
        return ImageLoader::shared()->createNetworkAccess(parent);
    }
};
} // namespace

void useCachedNetwork(QQmlEngine &engine)
{
    static CachedNetworkFactory factory;
    ImageLoader::shared(); // created on this thread, before any view asks for it
    engine.setNetworkAccessManagerFactory(&factory);
}

void addModuleImportPath(QQmlEngine &engine)
{
    // Qt 6.4 does not look for modules under "qrc:/qt/qml" by itself; without this the
    // module's QML types resolve only when its build folder sits next to the binary.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

void exposeToQml(AppContext &context)
{
    AppSettingsForeign::instance = &context.settings();
    InteractionForeign::instance = &context.ui();
    ThemeSetForeign::instance = &context.themes();
    ShellControllerForeign::instance = &context.shell();
    SettingsActionsForeign::instance = &context.settingsActions();
    ChatStyleEditorForeign::instance = &context.chatStyle();
    ChatListStoreForeign::instance = &context.chatList();
    OpenConversationForeign::instance = &context.conversation();
    ChatListModelForeign::instance = &context.chatListModel();
    ConversationModelForeign::instance = &context.conversationModel();
    AiProvidersForeign::instance = &context.aiProviders();
    ProviderSettingsForeign::instance = &context.providerSettings();
    AiChatControllerForeign::instance = &context.aiChat();
    StudentCatalogueForeign::instance = &context.catalogue();
    WikiSyncForeign::instance = &context.wikiSync();
    CustomStudentsForeign::instance = &context.customStudents();
    AppDataFeedForeign::instance = &context.appData();
    HomeGreetingForeign::instance = &context.greeting();
    ChatListControllerForeign::instance = &context.chatListController();
    DataToolsForeign::instance = &context.dataTools();
    CustomStudentListForeign::instance = &context.customStudentList();
    NicknameListForeign::instance = &context.nicknameList();
    StudentSettingsForeign::instance = &context.studentSettings();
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
    QTimer::singleShot(0, [&runner] { runner.start(); });
    const int code = app.exec();
    if (runner.context)
        runner.context->shutdown();
    runner.engine.reset();
    return code;
}

} // namespace Bootstrap
