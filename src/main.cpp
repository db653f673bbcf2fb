#include "app/qml/bootstrap.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(WrenletPlugin)

int main(int argc, char *argv[])
{
    return Bootstrap::run(argc, argv);
}
