// The AI soak: 3,000 turns of one AI conversation against the fake model service, each with
// an expression picture sent through a tool call and a text answer. Reports the heap in use
// at turn 100 and at the last turn, the growth between them that the turns held in memory
// do not explain, and how many turns the conversation file holds at the end.
#include "aisoak.h"
#include "figure.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int turns = 3000;
    const AiSoak::Figures f = AiSoak::run(turns, 100);
    const double mib = 1024.0 * 1024.0;
    std::printf("%d turns in %.1f s (%.1f ms a turn), conversation file %.1f MB\n", f.turns,
        f.seconds, f.turns ? f.seconds * 1000 / f.turns : 0.0, double(f.fileBytes) / mib);
    std::printf("heap in use: %.2f MiB at turn 100, %.2f MiB at turn %d\n",
        double(f.heapAtSample) / mib, double(f.heapAtEnd) / mib, f.turns);
    std::printf("turns held by the open chat: %.2f MiB at turn 100, %.2f MiB at the end\n",
        double(f.turnsHeapAtSample) / mib, double(f.turnsHeapAtEnd) / mib);
    if (!f.failure.isEmpty())
        std::printf("stopped: %s\n", qPrintable(f.failure));
    reportFigure("AI soak: heap at turn 100 (MiB)", double(f.heapAtSample) / mib, "<=", 64, "MiB");
    // Flat: the last turn may add to turn 100's heap what the turns themselves hold, and
    // 1 MiB more (about 360 bytes a turn over 2,900 turns; keeping any request or answer of
    // a turn, several KB each, would exceed it).
    const double flat = double(f.heapAtSample + f.turnsHeapAtEnd - f.turnsHeapAtSample) / mib + 1;
    reportFigure(
        "AI soak: heap at the last turn (MiB)", double(f.heapAtEnd) / mib, "<=", flat, "MiB");
    reportFigure("AI soak: growth from turn 100 not held by the turns (MiB)",
        double(f.unexplainedGrowth()) / mib, "<=", 1, "MiB");
    reportFigure(
        "AI soak: turns missing from the file", double(turns - f.turnsOnDisk), "<=", 0, "turns");
    return f.failure.isEmpty() && f.turnsOnDisk == turns ? 0 : 1;
}
