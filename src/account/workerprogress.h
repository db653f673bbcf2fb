#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

/// Progress reported by work on a worker thread, handed to the thread of a context object.
namespace WorkerProgress {

/// A callback for a worker: each report reaches `callback` on `context`'s thread (none once
/// the context is gone). Twenty thousand files need not make twenty thousand redraws: a
/// report goes out when it moves on by a step of 1/500 of the total, and the last one
/// always does.
inline std::function<void(int, int)> onThreadOf(
    QObject *context, std::function<void(int, int)> callback)
{
    if (!callback)
        return {};
    QPointer<QObject> guard(context);
    auto last = std::make_shared<std::atomic<int>>(-1);
    return [guard, callback, last](int done, int total) {
        if (!guard)
            return;
        const int previous = last->load();
        if (done != total && previous >= 0 && done - previous < qMax(1, total / 500))
            return;
        last->store(done);
        QMetaObject::invokeMethod(
            guard.data(), [callback, done, total] { callback(done, total); }, Qt::QueuedConnection);
    };
}

} // namespace WorkerProgress
