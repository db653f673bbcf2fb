// The application as it starts for a user, saying so once the root view drew its first frame
// and quitting.
#include "app/qml/bootstrap.h"

#include <QCoreApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(WrenletPlugin)

int main(int argc, char *argv[])
{
    Bootstrap::Options options;
    options.onFirstFrame = [](QQuickWindow *) {
        // The parent takes its time at this line; what the exit costs (loading steps the
        // first frame set off, the views' teardown) is not counted.
        std::fputs("FIRST\n", stdout);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    };
    return Bootstrap::run(argc, argv, options);
}
