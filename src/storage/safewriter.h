#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>

/// Writes store files so that a reader sees either the old or the new complete content.
///
/// Each save writes "<target>.tmp", makes it durable, renames it over the target and syncs
/// the folder; three attempts with 200 ms and 400 ms pauses in between (awaited, so the
/// event loop keeps running). The blocking file work runs on a worker thread, so a large
/// conversation never stalls the window.
///
/// Saves of the same target are queued: a save starts its file work only after every
/// earlier save of that target has finished, so the last save started leaves its content
/// and no two saves ever share the temporary file.
///
/// While a restore holds the data folder (`DataFolderHold`) a save waits: once the restore
/// has replaced the files it fails without writing (its content is the state the restore
/// replaced), and after a restore that failed it goes on as if nothing had happened.
/// `writeOnce` is refused while the hold lasts.
class SafeWriter : public QObject
{
    Q_OBJECT
public:
    using Producer = std::function<QByteArray()>;

    explicit SafeWriter(QObject *parent = nullptr);
    ~SafeWriter() override;

    /// Saves `bytes` to `target`. Completes when the target holds them, or with the error
    /// text of the third failed attempt (which is also logged).
    QCoro::Task<Result<>> write(const QString &target, QByteArray bytes);

    /// Like write(), but `produce` builds the bytes on the worker thread (for instance
    /// serialising a snapshot of a large JSON array). It runs once; its result is reused
    /// by the retries. It must only touch data it owns or implicitly shared copies.
    QCoro::Task<Result<>> write(const QString &target, Producer produce);

    /// A single attempt without the retry loop and without a log line, done at once on the
    /// calling thread (used for the catalogue cache).
    static Result<> writeOnce(const QString &target, const QByteArray &bytes);

    /// True while a save of `target` is queued or running.
    bool isPending(const QString &target) const { return m_tails.contains(target); }
    /// Completes once every save of `target` started so far has finished (at once when
    /// none is pending). A file that is about to be deleted waits for this, so a save
    /// still in flight cannot bring it back afterwards.
    QCoro::Task<> settle(const QString &target);

    /// Number of saves queued or running, for tests and shutdown.
    int pendingCount() const { return m_pending; }

    /// Runs the event loop until every queued save has finished (used at shutdown).
    void waitForIdle();

    /// The pauses between attempts (200 ms, then 400 ms).
    static constexpr int retryPauseMs(int attempt) { return (attempt + 1) * 200; }

Q_SIGNALS:
    void idle();

private:
    struct Gate;
    QCoro::Task<Result<>> run(QString target, Producer produce);

    QHash<QString, std::shared_ptr<Gate>> m_tails;
    int m_pending = 0;
};
