/*
 * Hosts QML items in a real window on top of a full application context, so tests can create
 * message bubbles and search their item trees. The constructor seeds settings, loads them, builds
 * the themes and only then prepares the engine. create() puts each item into the window and keeps
 * it for the destructor to delete.
 */
#include "bubbleharness.h"

#include "app/qml/bootstrap.h"
#include "app/startup.h"
#include "ui/fonts.h"

#include <QCoroTask>
#include <QQmlComponent>
#include <QTest>

BubbleHarness::BubbleHarness()
{
    const DataPaths paths = m_home.dataPaths();
    Startup::prepareFolders(paths);
    {
        // The inner scope ends this store, after its flush, before the context opens the same
        // file.
        SettingsStore store(m_home.settingsFile());
        store.load();
        TestHome::seedOfflineServices(store);
        store.flushNow();
    }
    m_context = std::make_unique<AppContext>(paths, m_home.settingsFile());
    QCoro::waitFor(m_context->loadSettings());
    Fonts::mapBuiltInFamily();
    m_context->themes().buildThemes();
    m_context->themes().applyTheme();
    m_engine = std::make_unique<QQmlEngine>();
    Bootstrap::prepareEngine(*m_engine, *m_context);
    m_window = std::make_unique<QQuickWindow>();
    m_window->resize(700, 900);
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        qWarning("the test window was not exposed");
}

BubbleHarness::~BubbleHarness()
{
    // Goes from the users to the used: items first, then the window and the engine, and the
    // context last, because the engine was prepared with it.
    qDeleteAll(m_items);
    m_window.reset();
    m_engine.reset();
    m_context->shutdown();
}

QQuickItem *BubbleHarness::create(const QByteArray &qml, const QVariantMap &properties, qreal width)
{
    QQmlComponent component(m_engine.get());
    component.setData(qml, QUrl(QStringLiteral("qrc:/test/View.qml")));
    if (component.isError()) {
        qWarning() << component.errors();
        return nullptr;
    }
    // The properties are set during creation, so required ones are satisfied and bindings start
    // with the given values.
    QObject *object = component.createWithInitialProperties(properties);
    auto *item = qobject_cast<QQuickItem *>(object);
    // Catches both a failed creation and a root that is not a visual item; deleting a null object
    // does nothing.
    if (!item) {
        qWarning() << component.errors();
        delete object;
        return nullptr;
    }
    // Places the item in the window's scene but does not pass ownership, hence the list below.
    item->setParentItem(m_window->contentItem());
    item->setWidth(width);
    m_items.append(item);
    return item;
}

QQuickItem *BubbleHarness::bubble(const QVariantMap &turn, bool markdown, qreal width)
{
    return create("import Wrenlet\nMessageBubble {}",
        { { QStringLiteral("turn"), turn }, { QStringLiteral("markdown"), markdown } }, width);
}

QList<QQuickItem *> BubbleHarness::findAll(QQuickItem *root, const QString &name, bool visibleOnly)
{
    QList<QQuickItem *> found;
    if (!root)
        return found;
    // A hidden item is left out when visibleOnly is set, but its children are still searched.
    if (root->objectName() == name && (!visibleOnly || root->isVisible()))
        found.append(root);
    const auto children = root->childItems();
    for (QQuickItem *child : children)
        found += findAll(child, name, visibleOnly);
    return found;
}

// Returns the first match with parents before children, hidden items included, or null when there
// is none.
QQuickItem *BubbleHarness::findOne(QQuickItem *root, const QString &name)
{
    const QList<QQuickItem *> all = findAll(root, name, false);
    return all.isEmpty() ? nullptr : all.first();
}
