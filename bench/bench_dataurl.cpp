// The data URL of a 4000 x 3000 JPEG (shrunk to 192 pixels, JPEG quality 60) beside
// ImageMagick's `convert -resize 192x192 -quality 60` on the same file, median of 7 runs
// each, interleaved. The comparison is skipped with a note when ImageMagick is missing.
#include "ai/chatcompletionsclient.h"
#include "figure.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/// ImageMagick's own program: "magick" (version 7) or "convert" (version 6) from the system
/// folders.
QStringList imageMagick()
{
    const QStringList folders { QStringLiteral("/usr/bin"), QStringLiteral("/bin") };
    const QString magick = QStandardPaths::findExecutable(QStringLiteral("magick"), folders);
    if (!magick.isEmpty())
        return { magick, QStringLiteral("convert") };
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"), folders);
    if (!convert.isEmpty())
        return { convert };
    return {};
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QTemporaryDir folder;
    const QString photo = folder.path() + QStringLiteral("/photo.jpg");
    {
        // A photo-like picture: gradients with noise, so the JPEG is as dense as a real one.
        QImage image(4000, 3000, QImage::Format_RGB32);
        QRandomGenerator random(7);
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int noise = int(random.bounded(40));
                line[x] = qRgb((x / 16 + noise) % 256, (y / 12 + noise) % 256, (x + y) / 28 % 256);
            }
        }
        image.save(photo, "JPEG", 90);
    }
    const QStringList tool = imageMagick();
    const int runs = 7;
    std::vector<double> ours, theirs;
    qsizetype urlSize = 0;
    for (int i = 0; i < runs + 1; ++i) {
        QElapsedTimer t;
        t.start();
        const Result<QString> url = ChatCompletionsClient::toDataUrl(photo);
        const double ms = t.nsecsElapsed() / 1e6;
        urlSize = url ? url->size() : -1;
        if (i > 0)
            ours.push_back(ms);
        if (tool.isEmpty())
            continue;
        QStringList arguments = tool.mid(1);
        arguments << photo << QStringLiteral("-resize") << QStringLiteral("192x192")
                  << QStringLiteral("-quality") << QStringLiteral("60")
                  << folder.path() + QStringLiteral("/out.jpg");
        t.restart();
        QProcess process;
        process.start(tool.first(), arguments);
        process.waitForFinished(120000);
        const double convertMs = t.nsecsElapsed() / 1e6;
        if (i > 0 && process.exitCode() == 0)
            theirs.push_back(convertMs);
    }
    std::printf("%-52s %10s\n", "data URL of a 4000x3000 JPEG (median of 7)", "ms");
    std::printf("%-52s %10.1f\n", "toDataUrl (decode, shrink, JPEG 60, Base64)", median(ours));
    if (theirs.empty()) {
        std::printf("%-52s %10s\n", "ImageMagick convert -resize 192x192 -quality 60", "skipped");
        std::printf(
            "note: ImageMagick is not installed (apt-get install imagemagick to compare)\n");
    } else {
        std::printf(
            "%-52s %10.1f\n", "ImageMagick convert -resize 192x192 -quality 60", median(theirs));
        std::printf("%-52s %10.2f  (target < 1.00)\n", "ratio", median(ours) / median(theirs));
        reportFigure("picture data URL / convert", median(ours) / median(theirs), "<", 1.0);
    }
    std::printf("%-52s %10lld\n", "data URL characters", qlonglong(urlSize));
    return 0;
}
