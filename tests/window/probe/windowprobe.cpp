// A read-only probe preloaded into the real application by the window tests.
//
// When the environment names a socket (WRENLET_PROBE_SOCKET), the probe listens on it as
// soon as the application object exists and answers one JSON request per line:
//   {"cmd":"windows"}                          top-level windows and their geometry
//   {"cmd":"screen"}                           the primary screen's size and free area
//   {"cmd":"find","name":"objectName"}         items by object name
//   {"cmd":"find","text":"确认"}               items whose `text` is exactly this
//   {"cmd":"find","contains":"部分"}           items whose `text` contains this
//   {"cmd":"prop","name":"objectName","prop":"p"}  one property of the first match
// A "under":"objectName" member limits a search to the items below that item.
// Geometry is in screen coordinates; "box" is the part of the item not clipped away by a
// clipping ancestor or the window, which is where a click lands. The probe never changes
// the application: input goes through the X server like a person's.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QWindow>

namespace {

QJsonObject rectJson(const QRectF &r)
{
    return { { "x", r.x() }, { "y", r.y() }, { "w", r.width() }, { "h", r.height() } };
}

QRectF globalRect(QQuickItem *item, const QRectF &local)
{
    const QPointF topLeft = item->mapToGlobal(local.topLeft());
    return QRectF(topLeft, local.size() * 1.0);
}

double effectiveOpacity(QQuickItem *item)
{
    double opacity = 1;
    for (QQuickItem *i = item; i; i = i->parentItem())
        opacity *= i->opacity();
    return opacity;
}

/// The part of `item` that can be seen: its rectangle cut by every clipping ancestor and
/// by the window.
QRectF visibleBox(QQuickItem *item)
{
    QRectF box = globalRect(item, QRectF(0, 0, item->width(), item->height()));
    for (QQuickItem *a = item->parentItem(); a; a = a->parentItem()) {
        if (a->clip())
            box &= globalRect(a, QRectF(0, 0, a->width(), a->height()));
    }
    if (QQuickWindow *w = item->window()) {
        const QPoint origin = w->mapToGlobal(QPoint(0, 0));
        box &= QRectF(origin, QSizeF(w->width(), w->height()));
    }
    return box;
}

QJsonObject itemJson(QQuickItem *item)
{
    QJsonObject o;
    o["objectName"] = item->objectName();
    o["className"] = QString::fromLatin1(item->metaObject()->className());
    o["rect"] = rectJson(globalRect(item, QRectF(0, 0, item->width(), item->height())));
    const QRectF box = visibleBox(item);
    o["box"] = rectJson(box);
    o["visible"] = item->isVisible() && effectiveOpacity(item) > 0.01 && !box.isEmpty();
    o["enabled"] = item->isEnabled();
    const QVariant text = item->property("text");
    if (text.isValid())
        o["text"] = text.toString();
    const QVariant checked = item->property("checked");
    if (checked.isValid())
        o["checked"] = checked.toBool();
    return o;
}

void collect(QQuickItem *item, const QJsonObject &query, QJsonArray &out)
{
    bool match = true;
    if (query.contains("name"))
        match = item->objectName() == query["name"].toString();
    if (match && (query.contains("text") || query.contains("contains"))) {
        const QVariant text = item->property("text");
        if (!text.isValid() || text.typeId() != QMetaType::QString)
            match = false;
        else if (query.contains("text"))
            match = text.toString() == query["text"].toString();
        else
            match = text.toString().contains(query["contains"].toString());
    }
    if (match)
        out.append(itemJson(item));
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        collect(child, query, out);
}

QList<QQuickWindow *> quickWindows()
{
    QList<QQuickWindow *> windows;
    for (QWindow *w : QGuiApplication::topLevelWindows()) {
        if (auto *q = qobject_cast<QQuickWindow *>(w))
            windows.append(q);
    }
    return windows;
}

QJsonObject answer(const QJsonObject &request)
{
    const QString cmd = request["cmd"].toString();
    if (cmd == "screen") {
        const QScreen *screen = QGuiApplication::primaryScreen();
        const QSize size = screen ? screen->size() : QSize();
        const QRect available = screen ? screen->availableGeometry() : QRect();
        return { { "ok", screen != nullptr }, { "width", size.width() },
            { "height", size.height() },
            { "available",
                QJsonObject { { "x", available.x() }, { "y", available.y() },
                    { "w", available.width() }, { "h", available.height() } } } };
    }
    if (cmd == "windows") {
        QJsonArray list;
        for (QQuickWindow *w : quickWindows()) {
            QJsonObject o;
            o["title"] = w->title();
            o["objectName"] = w->objectName();
            o["visible"] = w->isVisible();
            o["active"] = w->isActive();
            o["visibility"] = int(w->visibility());
            o["winId"] = QString::number(w->winId());
            const QPoint origin = w->mapToGlobal(QPoint(0, 0));
            o["rect"] = rectJson(QRectF(origin, QSizeF(w->width(), w->height())));
            o["graphicsApi"] = int(w->rendererInterface()->graphicsApi());
            list.append(o);
        }
        return { { "ok", true }, { "windows", list } };
    }
    if (cmd == "find" || cmd == "prop") {
        QJsonArray found;
        for (QQuickWindow *w : quickWindows()) {
            if (!request.contains("under")) {
                collect(w->contentItem(), request, found);
                continue;
            }
            // Only below the items with the object name `under` (rows of a list).
            QList<QQuickItem *> stack { w->contentItem() };
            while (!stack.isEmpty()) {
                QQuickItem *item = stack.takeLast();
                if (item->objectName() == request["under"].toString()) {
                    for (QQuickItem *child : item->childItems())
                        collect(child, request, found);
                    continue;
                }
                stack.append(item->childItems());
            }
        }
        if (cmd == "find")
            return { { "ok", true }, { "items", found } };
        for (QQuickWindow *w : quickWindows()) {
            QList<QQuickItem *> stack { w->contentItem() };
            while (!stack.isEmpty()) {
                QQuickItem *item = stack.takeLast();
                if (item->objectName() == request["name"].toString()) {
                    const QVariant v = item->property(request["prop"].toString().toUtf8());
                    return { { "ok", v.isValid() }, { "value", QJsonValue::fromVariant(v) } };
                }
                stack.append(item->childItems());
            }
        }
        return { { "ok", false } };
    }
    return { { "ok", false }, { "error", "unknown command" } };
}

void startProbe()
{
    const QString path = qEnvironmentVariable("WRENLET_PROBE_SOCKET");
    if (path.isEmpty())
        return;
    auto *server = new QLocalServer(QCoreApplication::instance());
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        qWarning("window probe: cannot listen on %s", qPrintable(path));
        return;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                while (socket->canReadLine()) {
                    const QJsonObject request
                        = QJsonDocument::fromJson(socket->readLine()).object();
                    socket->write(QJsonDocument(answer(request)).toJson(QJsonDocument::Compact));
                    socket->write("\n");
                }
            });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
