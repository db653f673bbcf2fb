#pragma once

#include "base/result.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <type_traits>

/// Small awaitables shared by the asynchronous flows, and the one way to start a task that
/// nobody awaits.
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

/// Awaits `task` and hands back its value, or what it threw as an `Error` (the exception's
/// text; "未知错误" for anything that is not a std::exception). This is where a failure
/// escaping a coroutine becomes a value.
template <typename T> QCoro::Task<Result<T>> attempt(QCoro::Task<T> task)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            co_return Result<>::success();
        } else {
            co_return co_await std::move(task);
        }
    } catch (const std::exception &e) {
        co_return Error { QString::fromUtf8(e.what()) };
    } catch (...) {
        co_return Error { QStringLiteral("未知错误") };
    }
}

namespace Detail {
QCoro::Task<> logFailure(QCoro::Task<Result<>> attempted, QString what);
template <typename T> QCoro::Task<> discardValue(QCoro::Task<T> task)
{
    co_await std::move(task);
}
} // namespace Detail

/// Starts `task` and lets it run on its own: nobody awaits it, so nobody could receive its
/// failure. A failure is therefore logged as `what` + "失败: " + its text. Every task that
/// is not awaited is started through here.
template <typename T> void start(QCoro::Task<T> task, const QString &what)
{
    if constexpr (std::is_void_v<T>)
        Detail::logFailure(attempt(std::move(task)), what);
    else
        Detail::logFailure(attempt(Detail::discardValue(std::move(task))), what);
}

} // namespace Async
