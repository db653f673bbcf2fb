// The application as it starts for a user, quitting once the root view drew its first frame.
#include "app/qml/bootstrap.h"

#include <QCoreApplication>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(WrenletPlugin)

int main(int argc, char *argv[])
{
    Bootstrap::Options options;
    options.onFirstFrame = [](QQuickWindow *) { QCoreApplication::exit(0); };
    return Bootstrap::run(argc, argv, options);
}
