/*
 * Runs the store's sweeps on one background thread: the first as soon as start() is called, then
 * another each time the interval has passed since the last one ended. The thread and stop() share
 * m_stopping under m_mutex, and m_wake cuts the wait short. A sweep that throws a std::exception
 * is logged, and the next interval tries again.
 */
#include "backup/sweeper.h"

#include <ctime>
#include <iostream>
#include <string>

BackupSweeper::BackupSweeper(BackupStore &store, Exclusive exclusive, ReferencedKeys referenced,
    std::chrono::seconds interval, std::chrono::seconds age)
    : m_store(store)
    , m_exclusive(std::move(exclusive))
    , m_referenced(std::move(referenced))
    , m_interval(interval)
    , m_age(age)
{
}

BackupSweeper::~BackupSweeper()
{
    stop();
}

void BackupSweeper::start()
{
    m_thread = std::thread([this] {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            // The mutex is free during a sweep, so stop() can set the flag meanwhile. The
            // predicate below is tested before the first wait, so a notification sent during the
            // sweep is not lost.
            lock.unlock();
            sweepOnce();
            lock.lock();
            m_wake.wait_for(lock, m_interval, [this] { return m_stopping; });
        }
    });
}

void BackupSweeper::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Waits for a sweep in progress to finish. After an earlier stop(), or without a start(),
    // there is nothing to join, so the destructor may call this again.
    if (m_thread.joinable())
        m_thread.join();
}

void BackupSweeper::sweepOnce()
{
    const std::time_t cutoff = std::time(nullptr) - std::time_t(m_age.count());
    try {
        SweepReport report;
        const bool ran = m_exclusive([&] { report = m_store.sweep(m_referenced, cutoff); });
        if (!ran) {
            std::cout << "wrenlet-server: sweep skipped: another server process is sweeping"
                      << std::endl;
            return;
        }
        std::cout << "wrenlet-server: swept " << m_store.describe() << ": " << report.objectsDeleted
                  << " unrecorded objects removed, " << report.uploadsAborted
                  << " unfinished uploads aborted"
                  << (report.failures ? ", " + std::to_string(report.failures)
                                 + " left for the next sweep (the store refused them)"
                                      : std::string())
                  << std::endl;
        if (!report.listedUploads && !m_warnedUploads) {
            m_warnedUploads = true;
            std::cerr << "wrenlet-server: warning: the object store does not list unfinished "
                         "multipart uploads; give the bucket a lifecycle rule that aborts "
                         "them after a day"
                      << std::endl;
        }
    } catch (const std::exception &e) {
        std::cerr << "wrenlet-server: sweeping " << m_store.describe() << " failed: " << e.what()
                  << std::endl;
    }
}
