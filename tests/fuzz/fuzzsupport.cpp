#include "fuzzsupport.h"

#include "base/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdlib>

namespace Fuzz {

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = { name, nullptr };
    new QGuiApplication(argc, argv);
    Log::setSink([](const QString &) {});
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

const DataPaths &paths()
{
    static QTemporaryDir home;
    static const DataPaths dataPaths = DataPaths::forHome(home.path());
    return dataPaths;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort(); // the harness itself failed, not the code under test
}

} // namespace Fuzz
