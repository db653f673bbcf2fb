/*
 * Makes saves and pooled work wait on semaphores until a test lets them go. HeldWrite blocks
 * inside the producer it gives the writer, HeldWorkers cuts the global pool to one thread and
 * queues gates between the real work, and settleWorkerPool drains what remains.
 */
#include "heldwork.h"

#include "storage/safewriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QSemaphore>
#include <QThreadPool>

HeldWrite::HeldWrite(SafeWriter &writer, const QString &target)
    : m_gate(std::make_shared<QSemaphore>())
{
    // The producer shares ownership of the gate, so the semaphore lives as long as the writer may
    // still call it.
    SafeWriter::Producer produce = [gate = m_gate, target] {
        gate->acquire();
        QFile file(target);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    m_save.emplace(writer.write(target, produce));
}

HeldWrite::~HeldWrite()
{
    if (m_save)
        finish();
}

void HeldWrite::release()
{
    // One permit is enough for the single acquire, so a later call, such as the one finish() makes
    // after a test's own release, adds none.
    if (m_released)
        return;
    m_released = true;
    m_gate->release();
}

Result<> HeldWrite::finish()
{
    release();
    if (!m_save)
        return Result<>::success();
    Result<> result = QCoro::waitFor(std::move(*m_save));
    m_save.reset();
    return result;
}

HeldWorkers::HeldWorkers()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    m_previousThreads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    // The first hold must be running before anything else is handed over, or work handed
    // over next could take the one worker first.
    auto started = std::make_shared<QSemaphore>();
    auto gate = std::make_shared<QSemaphore>();
    pool->start([started, gate] {
        started->release();
        gate->acquire();
    });
    started->acquire();
    m_holds.append(gate);
}

HeldWorkers::~HeldWorkers()
{
    releaseAll();
    QThreadPool *pool = QThreadPool::globalInstance();
    // The old size comes back only once the pool is empty, so held work still runs one at a time.
    pool->waitForDone();
    pool->setMaxThreadCount(m_previousThreads);
}

void HeldWorkers::holdHere()
{
    auto gate = std::make_shared<QSemaphore>();
    QThreadPool::globalInstance()->start([gate] { gate->acquire(); });
    m_holds.append(gate);
}

void HeldWorkers::releaseOne()
{
    if (!m_holds.isEmpty())
        m_holds.takeFirst()->release();
}

void HeldWorkers::releaseAll()
{
    while (!m_holds.isEmpty())
        releaseOne();
}

void settleWorkerPool()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    // A resumed coroutine may hand over more work.
    do {
        pool->waitForDone();
        QCoreApplication::sendPostedEvents();
    } while (!pool->waitForDone(0));
}
