// The baseline: a bare Material ApplicationWindow of the same size, saying so at its first
// frame and quitting.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    width: 1228; height: 648; visible: true; title: "minimal"
    Label { anchors.centerIn: parent; text: "Hello" }
}
)");
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 2;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &app,
        [] {
            // The parent takes its time at this line; what the exit costs is not counted.
            std::fputs("FIRST\n", stdout);
            std::fflush(stdout);
            QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
    return app.exec();
}
