// A few hundred AI turns with pictures against the fake model service: every turn must be
// on disk afterwards, and the heap may not grow beyond what the turns themselves hold. The
// long run (thousands of turns) is bench_aisoak.
#include "aisoak.h"

#include <QTest>

class AiSoakTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyTurnOnDiskAndTheHeapFlat();
};

void AiSoakTest::everyTurnOnDiskAndTheHeapFlat()
{
    const int turns = 300;
    const AiSoak::Figures f = AiSoak::run(turns, 100);
    QVERIFY2(f.failure.isEmpty(), qPrintable(f.failure));
    QCOMPARE(f.turns, turns);
    QCOMPARE(f.turnsOnDisk, turns);
    qInfo("heap at turn 100: %lld KiB, at turn %d: %lld KiB; turns held: %lld -> %lld KiB",
        f.heapAtSample / 1024, turns, f.heapAtEnd / 1024, f.turnsHeapAtSample / 1024,
        f.turnsHeapAtEnd / 1024);
    // Beyond the turns it holds, the heap grows by the list's own slots (tens of KiB).
    // 128 KiB over 200 turns is 640 bytes a turn: keeping any request (several KB with its
    // 60 messages of context), answer or reply object of a turn would pass it.
    QVERIFY2(f.unexplainedGrowth() < 128 * 1024,
        qPrintable(QString("unexplained growth %1 KiB").arg(f.unexplainedGrowth() / 1024)));
}

QTEST_MAIN(AiSoakTest)
#include "tst_aisoak.moc"
