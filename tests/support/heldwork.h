#pragma once

#include "base/result.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

class QSemaphore;
class SafeWriter;

/// A save held at a gate, for tests that need a write to last until they say so: a save of
/// `target` through `writer` whose bytes are made on the worker only once `release()` is
/// called. The writer saves one file in order, so every later save of that file waits behind
/// it. Released, it writes the file back as it is then (an empty file where there was none).
class HeldWrite
{
public:
    HeldWrite(SafeWriter &writer, const QString &target);
    /// Releases the save and waits for it.
    ~HeldWrite();
    HeldWrite(const HeldWrite &) = delete;
    HeldWrite &operator=(const HeldWrite &) = delete;

    void release();
    /// Releases the save and runs the event loop until it has finished.
    Result<> finish();

private:
    std::shared_ptr<QSemaphore> m_gate;
    std::optional<QCoro::Task<Result<>>> m_save;
    bool m_released = false;
};

/// Holds the shared worker pool, for tests that need work handed to it (a long file read,
/// a save's file work) to wait until they say so. From construction on the pool runs one
/// piece of work at a time, in the order it was handed over, and stops at each hold.
///
/// Nothing on the test's thread may wait for the pool itself while it is held (Qt converts
/// large pictures on it): that wait would never end.
class HeldWorkers
{
public:
    /// One worker from now on, held at once.
    HeldWorkers();
    /// Releases every hold, waits for the pool and gives it back its size.
    ~HeldWorkers();
    HeldWorkers(const HeldWorkers &) = delete;
    HeldWorkers &operator=(const HeldWorkers &) = delete;

    /// Holds the pool again once the work handed over so far has run.
    void holdHere();
    /// Lets the pool run up to the next hold (or on, when there is none).
    void releaseOne();
    void releaseAll();
    /// Holds still in place.
    int holds() const { return int(m_holds.size()); }

private:
    QList<std::shared_ptr<QSemaphore>> m_holds;
    int m_previousThreads = 0;
};

/// Lets the worker pool finish its work and hands the results to the coroutines that await
/// them, until nothing is left. A fixture runs it before the objects those coroutines belong
/// to go: a result delivered later resumes them in the next test, inside freed memory.
void settleWorkerPool();
