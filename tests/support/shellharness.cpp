#include "shellharness.h"

#include "support/heldwork.h"
#include "support/testhome.h"

#include "app/pages.h"
#include "app/qml/bootstrap.h"
#include "app/startup.h"
#include "ui/fonts.h"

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
    Startup::prepareFolders(m_paths);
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
    QCoro::waitFor(m_context->loadSettings());
    Fonts::mapBuiltInFamily();
    Fonts::loadBuiltInSubset();
    Fonts::useForViews(m_context->themes().fontFamily());
    m_context->themes().buildThemes();
    m_context->themes().applyTheme();
}

ShellHarness::~ShellHarness()
{
    if (m_window)
        m_window->hide();
    m_engine.reset();
    m_context->shutdown();
    settleWorkerPool();
}

bool ShellHarness::start(std::optional<LoadingSteps> steps)
{
    if (steps)
        m_context->shell().setLoadingSteps(*steps);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    Bootstrap::prepareEngine(*m_engine, *m_context);
    m_engine->load(Pages::source(Page::Window));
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

QQuickItem *ShellHarness::find(const QString &objectName) const
{
    if (auto *item = qobject_cast<QQuickItem *>(findObject(objectName)))
        return item;
    // Delegates of repeaters are found through the item tree.
    return m_window ? findIn(m_window->contentItem(), objectName) : nullptr;
}

namespace {
/// The instrumented code of a sanitized build runs several times slower: a wait for a view
/// to reach a state allows for that.
#ifdef __SANITIZE_ADDRESS__
constexpr int WaitScale = 4;
#else
constexpr int WaitScale = 1;
#endif
} // namespace

bool ShellHarness::waitFor(const std::function<bool()> &condition, int ms)
{
    QDeadlineTimer deadline(qint64(ms) * WaitScale);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

QQuickItem *ShellHarness::rowInView(const QString &chatTileUid, int ms) const
{
    QQuickItem *row = nullptr;
    const bool drawn = waitFor(
        [&] {
            row = find(QStringLiteral("chatRow_") + chatTileUid);
            if (!row || !row->isVisible() || row->height() <= 0)
                return false;
            const QPointF centre = row->mapToScene({ row->width() / 2, row->height() / 2 });
            return centre.y() > 0 && centre.y() < m_window->height();
        },
        ms);
    return drawn ? row : nullptr;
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

bool shown(QQuickItem *item)
{
    return item && item->isVisible() && item->opacity() > 0;
}

QQuickItem *findIn(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    const auto children = root->childItems();
    for (QQuickItem *child : children)
        if (QQuickItem *found = findIn(child, name))
            return found;
    return nullptr;
}

QList<QQuickItem *> allNamed(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    QList<QQuickItem *> todo;
    if (root)
        todo << root;
    while (!todo.isEmpty()) {
        QQuickItem *item = todo.takeFirst();
        if (item->objectName() == name)
            found.append(item);
        todo << item->childItems();
    }
    return found;
}

QQuickItem *withText(QQuickItem *root, const QString &text)
{
    QList<QQuickItem *> todo;
    if (root)
        todo << root;
    while (!todo.isEmpty()) {
        QQuickItem *item = todo.takeFirst();
        if (item->isVisible() && item->property("text").toString().contains(text))
            return item;
        todo << item->childItems();
    }
    return nullptr;
}

QObject *openDialog(ShellHarness &h, const QString &name)
{
    QList<QObject *> all = h.window()->findChildren<QObject *>(name);
    all << h.window()->contentItem()->findChildren<QObject *>(name);
    for (QObject *o : std::as_const(all)) {
        if (o->property("opened").toBool())
            return o;
    }
    return nullptr;
}

QQuickItem *inDialog(QObject *dialog, const QString &name)
{
    if (!dialog)
        return nullptr;
    // The popup's own item holds the header, the content and the footer.
    QQuickItem *content = dialog->property("contentItem").value<QQuickItem *>();
    return findIn(content ? content->parentItem() : nullptr, name);
}

void typeText(QWindow *window, const QByteArray &text)
{
    for (const char c : text)
        QTest::keyClick(window, c);
}
