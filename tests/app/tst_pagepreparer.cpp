// A page made in advance: hidden inside its container until taken, complete when taken
// (finished at once when it was not), and never left behind when dropped.
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(WrenletPlugin)

namespace {

/// A page with enough objects that making it takes several slices.
const QByteArray PageQml = R"(
import QtQuick
Item {
    objectName: "page"
    property bool completed: false
    Component.onCompleted: completed = true
    Column {
        Repeater {
            model: 400
            Rectangle { width: 10 + index % 7; height: 2; color: "steelblue" }
        }
    }
    // Takes every click once the page is shown.
    MouseArea { anchors.fill: parent }
}
)";

const QByteArray WindowQml = R"(
import QtQuick
import Wrenlet
Window {
    width: 420; height: 260; visible: true
    property int belowClicks: 0
    MouseArea { anchors.fill: parent; onClicked: belowClicks++ }
    Item { objectName: "container"; anchors.fill: parent }
    PagePreparer { objectName: "preparer" }
}
)";

} // namespace

class PagePreparerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void preparesHiddenAndHandsOver();
    void takeFinishesAPageStillBeingMade();
    void thePageFollowsItsContainersSize();
    void anotherSourceOrADiscardDropsThePage();
    void aBrokenPageIsNotHandedOut();

private:
    QUrl write(const QString &name, const QByteArray &qml);
    QQuickItem *take(const QUrl &source);
    void prepare(const QUrl &source);
    QQuickItem *pageUnder(QQuickItem *container) const;

    QTemporaryDir m_dir;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QObject *m_preparer = nullptr;
    QQuickItem *m_container = nullptr;
};

QUrl PagePreparerTest::write(const QString &name, const QByteArray &qml)
{
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(qml) != qml.size())
        return {};
    return QUrl::fromLocalFile(file.fileName());
}

void PagePreparerTest::init()
{
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    m_engine->loadData(WindowQml);
    QCOMPARE(m_engine->rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const auto named = [window](const QString &name) {
        QObject *found = window->findChild<QObject *>(name);
        return found ? found : window->contentItem()->findChild<QObject *>(name);
    };
    m_preparer = named(QStringLiteral("preparer"));
    m_container = qobject_cast<QQuickItem *>(named(QStringLiteral("container")));
    QVERIFY(m_preparer && m_container);
}

void PagePreparerTest::cleanup()
{
    m_engine.reset();
    m_preparer = nullptr;
    m_container = nullptr;
}

void PagePreparerTest::prepare(const QUrl &source)
{
    QVERIFY(QMetaObject::invokeMethod(
        m_preparer, "prepare", Q_ARG(QUrl, source), Q_ARG(QQuickItem *, m_container)));
}

QQuickItem *PagePreparerTest::take(const QUrl &source)
{
    QQuickItem *page = nullptr;
    QMetaObject::invokeMethod(
        m_preparer, "take", Q_RETURN_ARG(QQuickItem *, page), Q_ARG(QUrl, source));
    return page;
}

QQuickItem *PagePreparerTest::pageUnder(QQuickItem *container) const
{
    const auto children = container->childItems();
    for (QQuickItem *child : children) {
        if (child->objectName() == QLatin1String("page"))
            return child;
        if (QQuickItem *below = pageUnder(child))
            return below;
    }
    return nullptr;
}

void PagePreparerTest::preparesHiddenAndHandsOver()
{
    const QUrl source = write(QStringLiteral("Page.qml"), PageQml);
    prepare(source);
    QCOMPARE(m_preparer->property("source").toUrl(), source);
    QTRY_VERIFY(m_preparer->property("ready").toBool());

    // Made inside the container, of its size, but hidden: a click goes to what lies below.
    QQuickItem *page = pageUnder(m_container);
    QVERIFY(page);
    QVERIFY(!page->isVisible());
    QCOMPARE(page->size(), m_container->size());
    QVERIFY(page->property("completed").toBool());
    QQuickWindow *window = page->window();
    QVERIFY(window);
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(window->property("belowClicks").toInt(), 1);

    QCOMPARE(take(source), page);
    QCOMPARE(page->parentItem(), m_container);
    QCOMPARE(page->parent(), m_container);
    QVERIFY(!m_preparer->property("ready").toBool());
    QCOMPARE(m_preparer->property("source").toUrl(), QUrl());
    // Handed over once.
    QCOMPARE(take(source), nullptr);

    // Given back, it goes.
    QPointer<QQuickItem> given(page);
    QVERIFY(QMetaObject::invokeMethod(m_preparer, "dispose", Q_ARG(QQuickItem *, page)));
    QTRY_VERIFY(given.isNull());
}

void PagePreparerTest::takeFinishesAPageStillBeingMade()
{
    const QUrl source = write(QStringLiteral("Page.qml"), PageQml);
    // Once its type is compiled, a preparation starts making objects at once; taking it
    // straight away must finish it rather than hand out half a page or nothing.
    prepare(source);
    QTRY_VERIFY(m_preparer->property("ready").toBool());
    QVERIFY(take(source));
    prepare(source);
    QVERIFY(!m_preparer->property("ready").toBool());
    QQuickItem *page = take(source);
    QVERIFY(page);
    QVERIFY(page->property("completed").toBool());
    QCOMPARE(page->childItems().value(0)->childItems().size(), 401); // 400 + the repeater
}

void PagePreparerTest::thePageFollowsItsContainersSize()
{
    // The window changes size while the page waits and after it was taken: a page that
    // kept the size it was made at would leave the rest of the window empty.
    const QUrl source = write(QStringLiteral("Page.qml"), PageQml);
    prepare(source);
    QTRY_VERIFY(m_preparer->property("ready").toBool());
    QQuickWindow *window = m_container->window();
    window->resize(600, 380);
    QTRY_COMPARE(m_container->size(), QSizeF(600, 380));
    QQuickItem *page = take(source);
    QVERIFY(page);
    QCOMPARE(page->size(), QSizeF(600, 380));
    window->resize(300, 200);
    QTRY_COMPARE(m_container->size(), QSizeF(300, 200));
    QCOMPARE(page->size(), QSizeF(300, 200));
}

void PagePreparerTest::anotherSourceOrADiscardDropsThePage()
{
    const QUrl source = write(QStringLiteral("Page.qml"), PageQml);
    const QUrl other = write(QStringLiteral("Other.qml"), PageQml);

    prepare(source);
    QTRY_VERIFY(m_preparer->property("ready").toBool());
    QPointer<QQuickItem> page(pageUnder(m_container));
    QVERIFY(page);
    QCOMPARE(take(other), nullptr);
    QVERIFY(page.isNull());
    QCOMPARE(pageUnder(m_container), nullptr);

    prepare(source);
    QTRY_VERIFY(m_preparer->property("ready").toBool());
    page = pageUnder(m_container);
    QVERIFY(page);
    QVERIFY(QMetaObject::invokeMethod(m_preparer, "discard"));
    QVERIFY(page.isNull());
    QCOMPARE(take(source), nullptr);

    // A new preparation of another page replaces the one waiting.
    prepare(source);
    QTRY_VERIFY(m_preparer->property("ready").toBool());
    page = pageUnder(m_container);
    prepare(other);
    QVERIFY(page.isNull());
    QTRY_VERIFY(m_preparer->property("ready").toBool());
    QVERIFY(take(other));
}

void PagePreparerTest::aBrokenPageIsNotHandedOut()
{
    const QUrl broken
        = write(QStringLiteral("Broken.qml"), "import QtQuick\nItem { width: 1 +; }\n");
    prepare(broken);
    QTest::qWait(200);
    QVERIFY(!m_preparer->property("ready").toBool());
    QCOMPARE(take(broken), nullptr);
    QCOMPARE(m_container->childItems().size(), 0);
}

QTEST_MAIN(PagePreparerTest)
#include "tst_pagepreparer.moc"
