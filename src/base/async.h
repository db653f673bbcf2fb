#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <type_traits>

/// Small awaitables shared by the asynchronous flows.
namespace Async {

/// Waits `ms` milliseconds on the event loop with a precise timer (the default coarse
/// timer may fire up to 5 % early, and several pauses are minimum durations).
QCoro::Task<> pause(int ms);

/// Runs `work` on the shared worker pool; the future hands its result back to be awaited.
/// The work must not touch objects of the calling thread: capture what it needs by value.
template <typename Work> auto onWorker(Work work) -> QFuture<std::invoke_result_t<Work &>>
{
    using Result = std::invoke_result_t<Work &>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

} // namespace Async
