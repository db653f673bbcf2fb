#pragma once

#include "base/result.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

/// Tells the writers that wait for a hold how it ended. Emitted once, when the hold ends.
class DataFolderHoldGate : public QObject
{
    Q_OBJECT
public:
    /// How a hold ended: the files were put back as they were, or replaced by a restore.
    enum class Outcome { Kept, Replaced };

    bool hasEnded() const { return m_ended; }
    Outcome outcome() const { return m_outcome; }
    /// Ends the hold; only the first call counts.
    void end(Outcome outcome);

Q_SIGNALS:
    void ended();

private:
    bool m_ended = false;
    Outcome m_outcome = Outcome::Kept;
};

/// Keeps every writer of the application off the data folder (and the settings file) while a
/// restore replaces what is in it.
///
/// A restore holds its folders from its start to its end. Meanwhile nothing else writes
/// there: file work takes a `Writing` pass first, which is refused while a hold covers its
/// path, and the restore waits for the passes taken before its hold (`waitForWriters`)
/// before it moves a file. What a refused writer does depends on it: a save of the safe
/// writer waits for the hold to end and is dropped when the restore replaced the files (its
/// content is the state the restore replaced; the stores read the restored files instead),
/// or goes on as if nothing had happened when the restore failed. Nothing is queued to run
/// over restored files.
///
/// The hold is process-wide on purpose: writers of every layer (the catalogue cache, the AI
/// tools' pictures, the settings file) must see it, most of them without an object to ask.
/// It is inert until a restore takes one, so a test can still build any store alone.
namespace DataFolderHold {

using Gate = DataFolderHoldGate;
using Outcome = DataFolderHoldGate::Outcome;

/// A hold of some folders and files (absolute paths), from construction until `end` (or
/// destruction, which ends it with nothing replaced). Made and ended on the UI thread.
class Lock
{
public:
    explicit Lock(const QStringList &paths);
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    /// Ends the hold and wakes the writers that wait for it.
    void end(Outcome outcome);
    bool hasEnded() const;
    /// Blocks until no pass taken inside the held paths is left (call it on a worker).
    void waitForWriters() const;

    struct Entry;

private:
    std::shared_ptr<Entry> m_entry;
};

/// The permission to write `path` for as long as it lives; refused while a hold covers the
/// path. Any thread.
class Writing
{
public:
    explicit Writing(const QString &path);
    ~Writing();
    Writing(const Writing &) = delete;
    Writing &operator=(const Writing &) = delete;
    explicit operator bool() const { return m_granted; }
    /// The gate of the hold that refused the pass (null when it was granted).
    std::shared_ptr<Gate> refusedBy() const { return m_refusedBy; }

private:
    QString m_path;
    bool m_granted = false;
    std::shared_ptr<Gate> m_refusedBy;
};

/// True while a hold covers `path` (the path itself or a folder it lies in).
bool holds(const QString &path);
/// The gate of a hold that covers `path`, null when there is none.
std::shared_ptr<Gate> gateFor(const QString &path);
/// The refusal of a write to `path` while it is held.
Error refusal(const QString &path);
/// The number of holds taken so far in this run: work that reads the folder for a while
/// (packing a backup) compares it before and after.
quint64 taken();

} // namespace DataFolderHold
