/*
 * Timer-based waiting and failure logging for detached tasks, both coroutines that keep what they
 * use in their own frames until they finish.
 */
#include "base/async.h"

#include "base/log.h"

#include <QTimer>

#include <QCoroSignal>

#include <memory>

namespace Async {

QCoro::Task<> pause(int ms)
{
    auto timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    timer->start(ms);
    // The coroutine frame owns the timer, so it stays alive for the whole wait.
    co_await qCoro(timer.get(), &QTimer::timeout);
}

namespace Detail {

QCoro::Task<> logFailure(QCoro::Task<Result<>> attempted, QString what)
{
    const Result<> outcome = co_await std::move(attempted);
    if (!outcome)
        Log::line(what + QStringLiteral("失败: ") + outcome.error().text);
}

} // namespace Detail

} // namespace Async
