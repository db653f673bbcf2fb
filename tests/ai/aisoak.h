#pragma once

#include <QString>

/// A long AI conversation against the fake model service, with the whole application's
/// objects: one chat with a student who has expression pictures, and turn after turn the
/// teacher writes, the model first calls `send_diff_image` (a picture lands in the chat)
/// and then answers in text. Afterwards the conversation file is read back and checked
/// turn by turn. Used by the soak test (a few hundred turns) and the soak benchmark
/// (thousands).
namespace AiSoak {

struct Figures {
    int turns = 0; ///< turns that completed
    /// Heap in use (bytes allocated through malloc, mmapped blocks included) after turn
    /// `sampleAt` and after the last turn.
    qint64 heapAtSample = 0;
    qint64 heapAtEnd = 0;
    /// The heap that the conversation's turns themselves need at those two moments (the
    /// turns of the file built again as the open chat builds a turn it appends): the open
    /// chat keeps every turn in memory, so this much growth is expected.
    qint64 turnsHeapAtSample = 0;
    qint64 turnsHeapAtEnd = 0;
    /// Whole turns (question, answer, picture, in that order and with the picture file
    /// present) found in the conversation file at the end, in order from the first.
    int turnsOnDisk = 0;
    qint64 fileBytes = 0;
    double seconds = 0;
    QString failure; ///< what stopped the run, "" when every turn completed

    /// Growth from the sample to the end that the turns held do not explain.
    qint64 unexplainedGrowth() const
    {
        return (heapAtEnd - heapAtSample) - (turnsHeapAtEnd - turnsHeapAtSample);
    }
};

/// Runs `turns` turns (more than `sampleAt`) and measures. Needs a QGuiApplication.
Figures run(int turns, int sampleAt = 100);

/// Bytes in use on the heap now.
qint64 heapInUse();

} // namespace AiSoak
