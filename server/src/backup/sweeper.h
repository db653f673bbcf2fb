#pragma once

#include "backup/backupstore.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

/// Sweeps an object store at start and then every interval on a thread of its own: objects
/// that no record names and unfinished uploads, once older than the age given, are
/// removed. Across processes one sweeps at a time: `exclusive` runs the sweep under the
/// database's lock and says false when another process holds it.
class BackupSweeper
{
public:
    using Exclusive = std::function<bool(const std::function<void()> &)>;
    using ReferencedKeys = std::function<std::set<std::string>()>;

    BackupSweeper(BackupStore &store, Exclusive exclusive, ReferencedKeys referenced,
        std::chrono::seconds interval, std::chrono::seconds age);
    ~BackupSweeper();

    void start();
    void stop();
    /// One sweep now, on the caller's thread; logs what it did.
    void sweepOnce();

private:
    BackupStore &m_store;
    const Exclusive m_exclusive;
    const ReferencedKeys m_referenced;
    const std::chrono::seconds m_interval;
    const std::chrono::seconds m_age;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_warnedUploads = false;
    std::thread m_thread;
};
