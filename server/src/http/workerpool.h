#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

/// Thrown by WorkerPool::run() when the pool's queue is full: the caller answers 503.
class PoolBusy : public std::exception
{
public:
    const char *what() const noexcept override { return "worker pool busy"; }
};

/// A fixed set of threads for blocking work (password hashing, database calls, file
/// writes), so an event loop never waits for a slow call. The queue in front of them is
/// bounded: a call beyond it is refused at once instead of waiting without end.
class WorkerPool
{
public:
    /// `niceness` above 0 lowers the workers' scheduling priority, so long calls (hashes)
    /// yield a shared core to the event loops.
    WorkerPool(std::string name, int threads, int maxQueued, int niceness = 0);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    /// Runs `work` on a worker and resumes the awaiting coroutine on its own executor with
    /// the result (or the exception `work` threw). Throws PoolBusy when the queue is full.
    template <typename Work> boost::asio::awaitable<std::invoke_result_t<Work>> run(Work work);

    /// True when a call now would be refused (a cheap look before other work is done for
    /// one; run() still decides).
    bool full() const;
    /// Calls waiting for a worker, and calls being worked on.
    int queued() const { return m_queued.load(std::memory_order_relaxed); }
    int running() const { return m_running.load(std::memory_order_relaxed); }
    /// Calls refused because the queue was full, since start.
    std::uint64_t refused() const { return m_refused.load(std::memory_order_relaxed); }
    const std::string &name() const { return m_name; }
    /// Ends the threads once the queued work is done.
    void stop();

private:
    struct Job {
        virtual ~Job() = default;
        virtual void run() = 0;
    };
    template <typename F> struct JobOf final : Job {
        explicit JobOf(F &&f)
            : f(std::move(f))
        {
        }
        void run() override { f(); }
        F f;
    };

    /// Takes a place in the queue, or false when it is full.
    bool reserve();
    void push(std::unique_ptr<Job> job);
    void loop();

    const std::string m_name;
    const int m_maxQueued;
    const int m_niceness;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::unique_ptr<Job>> m_jobs;
    std::vector<std::thread> m_threads;
    std::atomic<int> m_queued { 0 };
    std::atomic<int> m_running { 0 };
    std::atomic<std::uint64_t> m_refused { 0 };
    /// Calls taken and not yet finished (waiting or running).
    int m_inFlight = 0;
    bool m_stopping = false;
};

namespace workerpool_detail {
/// The value a call produced; void work produces an empty one.
template <typename R> struct Outcome {
    R value;
};
template <> struct Outcome<void> {
};
} // namespace workerpool_detail

template <typename Work>
boost::asio::awaitable<std::invoke_result_t<Work>> WorkerPool::run(Work work)
{
    using R = std::invoke_result_t<Work>;
    using Outcome = workerpool_detail::Outcome<R>;
    if (!reserve())
        throw PoolBusy();
    auto initiate = [this, work = std::move(work)](auto handler) mutable {
        auto guard = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        // The handler owns the awaiting coroutine: it is moved along, never shared, so it is
        // called and destroyed once, on the coroutine's own executor.
        auto job = [work = std::move(work), handler = std::move(handler),
                       guard = std::move(guard)]() mutable {
            std::exception_ptr failure;
            std::optional<Outcome> outcome;
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                    outcome.emplace();
                } else {
                    outcome.emplace(Outcome { work() });
                }
            } catch (...) {
                failure = std::current_exception();
            }
            auto executor = guard.get_executor();
            boost::asio::post(executor,
                [handler = std::move(handler), failure, outcome = std::move(outcome),
                    guard = std::move(guard)]() mutable {
                    std::move(handler)(failure, outcome ? std::move(*outcome) : Outcome {});
                });
        };
        push(std::make_unique<JobOf<decltype(job)>>(std::move(job)));
    };
    Outcome outcome = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<> &,
        void(std::exception_ptr, Outcome)>(std::move(initiate), boost::asio::use_awaitable);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(outcome.value);
}
