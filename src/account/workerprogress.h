#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

/// Progress of work on a worker thread, handed to the thread of a context object.
///
/// Twenty thousand files need not make twenty thousand redraws: a report goes out when it
/// moves on by a step of 1/500 of the total. Reports travel as queued calls, so the work
/// can end before they arrive; `finish` (on the context's thread, once the work is done)
/// drops the ones still on their way and gives the last one at once, so what follows the
/// work is never overtaken by its own progress.
class WorkerProgress
{
public:
    using Callback = std::function<void(int done, int total)>;

    WorkerProgress(QObject *context, Callback callback)
        : m_state(std::make_shared<State>())
    {
        m_state->context = context;
        m_state->callback = std::move(callback);
    }

    /// The callback for the worker (empty when nobody listens).
    Callback reporter() const
    {
        if (!m_state->callback)
            return {};
        return [state = m_state](int done, int total) {
            const int previous = state->posted.load();
            state->latest.store(done);
            state->total.store(total);
            if (done != total && previous >= 0 && done - previous < qMax(1, total / 500))
                return;
            state->posted.store(done);
            if (!state->context)
                return;
            QMetaObject::invokeMethod(
                state->context.data(),
                [state, done, total] {
                    if (!state->finished)
                        state->deliver(done, total);
                },
                Qt::QueuedConnection);
        };
    }

    /// The work has ended: gives its last report now, unless it was given already.
    void finish()
    {
        State &state = *m_state;
        state.finished = true;
        const int latest = state.latest.load();
        if (state.callback && latest >= 0 && latest > state.delivered)
            state.deliver(latest, state.total.load());
    }

private:
    struct State {
        QPointer<QObject> context;
        Callback callback;
        std::atomic<int> posted { -1 };
        std::atomic<int> latest { -1 };
        std::atomic<int> total { 0 };
        // Touched on the context's thread only.
        bool finished = false;
        int delivered = -1;

        void deliver(int done, int all)
        {
            if (!context || done <= delivered)
                return;
            delivered = done;
            callback(done, all);
        }
    };
    std::shared_ptr<State> m_state;
};
