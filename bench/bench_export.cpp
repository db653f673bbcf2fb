// Export of a data folder of 2,000 files and 200 MB beside `cp -r` of the same tree.
// Runs alternate between the two; the page cache is warm for both and dirty pages are
// written out (untimed) before every run, so neither pays for the other's writeback.
#include "base/interaction.h"
#include "chat/chatliststore.h"
#include "datatools/datatools.h"
#include "figure.h"
#include "storage/appsettings.h"
#include "storage/datapaths.h"
#include "storage/safewriter.h"
#include "storage/settingsstore.h"
#include "students/studentcatalogue.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

constexpr int FileCount = 2000;
constexpr qint64 TotalBytes = 200LL * 1024 * 1024;
constexpr int Rounds = 7;

/// 1,000 small conversation files and 1,000 pictures, spread over the usual folders, in
/// all 200 MB.
qint64 fillDataFolder(const QString &root)
{
    QRandomGenerator random(42);
    const int small = FileCount / 2;
    const qint64 smallBytes = 8 * 1024;
    const qint64 pictureBytes = (TotalBytes - small * smallBytes) / (FileCount - small);
    qint64 written = 0;
    for (int i = 0; i < FileCount; ++i) {
        const bool picture = i >= small;
        const QString folder = picture
            ? QStringLiteral("%1/PictureCache/Messages/chat%2").arg(root).arg(i % 40)
            : QStringLiteral("%1/AIChat").arg(root);
        QDir().mkpath(folder);
        QByteArray bytes(picture ? pictureBytes : smallBytes, Qt::Uninitialized);
        for (qsizetype k = 0; k + 4 <= bytes.size(); k += 4) {
            const quint32 v = random.generate();
            std::memcpy(bytes.data() + k, &v, 4);
        }
        QFile file(QStringLiteral("%1/%2%3").arg(folder).arg(i).arg(
            picture ? QStringLiteral(".png") : QStringLiteral(".json")));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        written += bytes.size();
    }
    return written;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void settleDisk()
{
    ::sync();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QStringLiteral("./bench-export-XXXXXX"));
    const QDir base(QDir(dir.path()).absolutePath());
    const QString home = base.filePath(QStringLiteral("home"));
    const DataPaths paths = DataPaths::forHome(home);
    const qint64 bytes = fillDataFolder(paths.root());

    SafeWriter writer;
    Interaction ui;
    SettingsStore store(base.filePath(QStringLiteral("settings.json")));
    store.load();
    AppSettings settings(&store);
    StudentCatalogue catalogue(paths, nullptr, nullptr);
    ChatListStore chatList(paths, writer, ui, catalogue);
    DataTools tools(paths, writer, settings, ui, chatList, catalogue);
    QString target;
    ui.setResponder([&target](const QString &kind, const QVariantMap &) -> QVariant {
        return kind == QLatin1String("pickFolder") ? QVariant(target) : QVariant();
    });

    std::vector<double> exportMs;
    std::vector<double> copyMs;
    for (int round = 0; round < Rounds; ++round) {
        target = base.filePath(QStringLiteral("export%1").arg(round));
        QDir().mkpath(target);
        settleDisk();
        QElapsedTimer timer;
        timer.start();
        QCoro::waitFor(tools.exportFlow());
        exportMs.push_back(timer.nsecsElapsed() / 1e6);

        const QString copy = base.filePath(QStringLiteral("copy%1").arg(round));
        settleDisk();
        timer.start();
        QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-r"), paths.root(), copy });
        copyMs.push_back(timer.nsecsElapsed() / 1e6);

        QDir(target).removeRecursively();
        QDir(copy).removeRecursively();
    }

    const double ours = median(exportMs);
    const double baseline = median(copyMs);
    std::printf("data folder: %d files, %.1f MB; median of %d alternating rounds\n", FileCount,
        double(bytes) / 1048576.0, Rounds);
    std::printf("%-28s %10s\n", "", "ms");
    std::printf("%-28s %10.1f\n", "export (DataTools)", ours);
    std::printf("%-28s %10.1f\n", "cp -r (baseline)", baseline);
    std::printf("%-28s %10.2f  (target <= 1.30)\n", "ratio export / cp -r", ours / baseline);
    reportFigure("export / cp -r", ours / baseline, "<=", 1.3);
    return 0;
}
