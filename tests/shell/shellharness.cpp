#include "shellharness.h"

#include "support/testhome.h"

#include "app/fonts.h"
#include "app/qml/bootstrap.h"
#include "app/startup.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QTest>

ShellHarness::ShellHarness(Seed seed, const QString &home)
{
    if (home.isEmpty()) {
        m_home = std::make_unique<TestHome>();
        m_homePath = m_home->path();
    } else {
        m_homePath = home;
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
    }
    m_paths = DataPaths::forHome(m_homePath);
    QString error;
    Startup::prepareFolders(m_paths, &error);
    {
        // Every outside service is a closed local port: the views never reach the network.
        SettingsStore store(SettingsStore::defaultFilePath());
        store.load();
        TestHome::seedOfflineServices(store);
        if (seed)
            seed(store);
        store.flushNow();
    }
    m_context = std::make_unique<AppContext>(m_paths, SettingsStore::defaultFilePath());
    QCoro::waitFor(m_context->loadSettings(&error));
    Fonts::mapBuiltInFamily();
    m_context->themes().buildThemes();
    m_context->themes().applyTheme();
}

ShellHarness::~ShellHarness()
{
    if (m_window)
        m_window->hide();
    m_engine.reset();
    m_context->shutdown();
}

bool ShellHarness::start(std::optional<LoadingSteps> steps)
{
    if (steps)
        m_context->shell().setLoadingSteps(*steps);
    Bootstrap::exposeToQml(*m_context);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    Bootstrap::addModuleImportPath(*m_engine);
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Wrenlet/app/qml/Main.qml")));
    if (m_engine->rootObjects().isEmpty())
        return false;
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    if (!m_window)
        return false;
    m_window->resize(1228, 648);
    m_window->show();
    QMetaObject::invokeMethod(m_window, "attachRootView");
    return QTest::qWaitForWindowExposed(m_window);
}

QObject *ShellHarness::findObject(const QString &objectName) const
{
    if (!m_window)
        return nullptr;
    if (auto *found = m_window->contentItem()->findChild<QObject *>(objectName))
        return found;
    return m_window->findChild<QObject *>(objectName);
}

namespace {
QQuickItem *findItem(QQuickItem *item, const QString &objectName)
{
    if (item->objectName() == objectName)
        return item;
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        if (QQuickItem *found = findItem(child, objectName))
            return found;
    return nullptr;
}
} // namespace

QQuickItem *ShellHarness::find(const QString &objectName) const
{
    if (auto *item = qobject_cast<QQuickItem *>(findObject(objectName)))
        return item;
    // Delegates of repeaters are found through the item tree.
    return m_window ? findItem(m_window->contentItem(), objectName) : nullptr;
}

bool ShellHarness::waitFor(const std::function<bool()> &condition, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

void ShellHarness::click(QQuickItem *item)
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(m_window, Qt::LeftButton, {}, centre.toPoint());
}

void ShellHarness::settle(int ms)
{
    QTest::qWait(ms);
}
