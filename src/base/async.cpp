#include "base/async.h"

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
    co_await qCoro(timer.get(), &QTimer::timeout);
}

} // namespace Async
