#include "http/workerpool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

WorkerPool::WorkerPool(std::string name, int threads, int maxQueued, int niceness)
    : m_name(std::move(name))
    , m_maxQueued(maxQueued)
    , m_niceness(niceness)
{
    const int count = threads < 1 ? 1 : threads;
    m_threads.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        m_threads.emplace_back([this] { loop(); });
        pthread_setname_np(m_threads.back().native_handle(), m_name.substr(0, 15).c_str());
    }
}

WorkerPool::~WorkerPool()
{
    stop();
}

void WorkerPool::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &t : m_threads) {
        if (t.joinable())
            t.join();
    }
}

bool WorkerPool::full() const
{
    std::lock_guard lock(m_mutex);
    return m_stopping || m_inFlight >= int(m_threads.size()) + m_maxQueued;
}

bool WorkerPool::reserve()
{
    std::lock_guard lock(m_mutex);
    // Every worker busy and the queue behind them full.
    if (m_stopping || m_inFlight >= int(m_threads.size()) + m_maxQueued) {
        m_refused.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    ++m_inFlight;
    m_queued.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void WorkerPool::push(std::unique_ptr<Job> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void WorkerPool::loop()
{
    // Workers never preempt an event loop when they wake: on a shared core the loop goes
    // on until it waits, and the workers then take what it queued in one go. Linux gives
    // each thread its own policy and nice value.
    const pid_t self = pid_t(::syscall(SYS_gettid));
    sched_param batch {};
    ::sched_setscheduler(self, SCHED_BATCH, &batch);
    if (m_niceness > 0)
        ::setpriority(PRIO_PROCESS, id_t(self), m_niceness);
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_queued.fetch_sub(1, std::memory_order_relaxed);
            m_running.fetch_add(1, std::memory_order_relaxed);
        }
        job->run();
        job.reset();
        m_running.fetch_sub(1, std::memory_order_relaxed);
        std::lock_guard lock(m_mutex);
        --m_inFlight;
    }
}
