// Start-up to first frame, offscreen, fresh data folder every run: the application against
// a minimal Qt Quick Controls app, side by side, median of 10 runs each (interleaved).
#include "../figure.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {
double runOnce(const QString &program)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    // Timed to the line the child writes at its first frame, not to its exit.
    double firstFrameMs = -1;
    QByteArray out;
    while (firstFrameMs < 0 && timer.elapsed() < 60000
        && (process.state() != QProcess::NotRunning || process.bytesAvailable())) {
        process.waitForReadyRead(50);
        out += process.readAllStandardOutput();
        if (out.contains("FIRST\n"))
            firstFrameMs = timer.nsecsElapsed() / 1e6;
    }
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return -1;
    return firstFrameMs;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = 10;
    std::vector<double> minimal, wrenlet;
    runOnce(QStringLiteral(MINIMAL_APP)); // warm the disk cache for both
    runOnce(QStringLiteral(WRENLET_APP));
    for (int i = 0; i < runs; ++i) {
        minimal.push_back(runOnce(QStringLiteral(MINIMAL_APP)));
        wrenlet.push_back(runOnce(QStringLiteral(WRENLET_APP)));
    }
    const double m = median(minimal);
    const double w = median(wrenlet);
    std::printf("%-44s %10s\n", "start to first frame (median of 10)", "ms");
    std::printf("%-44s %10.1f\n", "minimal Qt Quick Controls app", m);
    std::printf("%-44s %10.1f\n", "wrenlet, fresh data folder", w);
    std::printf("%-44s %10.2f  (target <= 1.50)\n", "ratio", w / m);
    reportFigure("start screen first frame / minimal app", w / m, "<=", 1.5);
    return 0;
}
