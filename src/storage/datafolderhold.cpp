/*
 * Keeps one process-wide list of holds and one of write passes behind a single mutex, so that
 * taking a hold and granting a pass exclude each other. A Lock registers its paths first and then
 * calls waitForWriters, which sleeps until the passes inside those paths are gone; a Writing
 * registers itself only when no hold covers its path. Ending a hold takes it off the list and then
 * signals its gate, which refused writers keep by shared pointer.
 */
#include "storage/datafolderhold.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

void DataFolderHoldGate::end(Outcome outcome)
{
    if (m_ended)
        return;
    // Both fields are set before the signal, so a slot woken by it already reads the final
    // outcome.
    m_ended = true;
    m_outcome = outcome;
    Q_EMIT ended();
}

namespace DataFolderHold {

struct Lock::Entry {
    QStringList paths;
    std::shared_ptr<Gate> gate;
};

namespace {

/// Everything the holds and the passes share, behind one mutex.
struct State {
    std::mutex mutex;
    std::condition_variable passEnded;
    std::vector<std::shared_ptr<Lock::Entry>> holds;
    std::vector<QString> passes; ///< the paths of the passes granted and not yet ended
    std::atomic<quint64> taken { 0 };
};

State &state()
{
    static State s;
    return s;
}

QString normalised(const QString &path)
{
    // Paths are compared as text, so both sides go through here: "/d/data/../data/" becomes
    // "/d/data". Symbolic links are not resolved.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool covers(const QString &held, const QString &path)
{
    // The slash test keeps siblings apart: with "/d/data" held, "/d/data/a" is covered but
    // "/d/database" is not, as its character 7 is 'b'.
    return path == held
        || (path.startsWith(held) && path.size() > held.size() && path.at(held.size()) == u'/');
}

bool coveredBy(const Lock::Entry &entry, const QString &path)
{
    return std::any_of(entry.paths.cbegin(), entry.paths.cend(),
        [&](const QString &held) { return covers(held, path); });
}

/// The first hold covering `path`; the caller holds the mutex.
std::shared_ptr<Lock::Entry> holding(const QString &path)
{
    for (const auto &entry : state().holds)
        if (coveredBy(*entry, path))
            return entry;
    return {};
}

} // namespace

Lock::Lock(const QStringList &paths)
    : m_entry(std::make_shared<Entry>())
{
    for (const QString &path : paths)
        if (!path.isEmpty())
            m_entry->paths.append(normalised(path));
    m_entry->gate = std::make_shared<Gate>();
    State &s = state();
    const std::lock_guard guard(s.mutex);
    s.holds.push_back(m_entry);
    ++s.taken;
}

Lock::~Lock()
{
    end(Outcome::Kept);
}

void Lock::end(Outcome outcome)
{
    if (m_entry->gate->hasEnded())
        return;
    {
        State &s = state();
        const std::lock_guard guard(s.mutex);
        std::erase(s.holds, m_entry);
    }
    // Signalled after the mutex is released, since a slot may call gateFor, which locks it again;
    // the hold is already off the list, so that call cannot find it.
    m_entry->gate->end(outcome);
}

bool Lock::hasEnded() const
{
    return m_entry->gate->hasEnded();
}

void Lock::waitForWriters() const
{
    State &s = state();
    std::unique_lock guard(s.mutex);
    s.passEnded.wait(guard, [&] {
        return std::none_of(s.passes.cbegin(), s.passes.cend(),
            [&](const QString &path) { return coveredBy(*m_entry, path); });
    });
}

Writing::Writing(const QString &path)
    : m_path(normalised(path))
{
    State &s = state();
    const std::lock_guard guard(s.mutex);
    // Check and registration share one lock: either this pass sees the hold, or the hold's
    // waitForWriters sees this pass.
    if (const auto entry = holding(m_path)) {
        m_refusedBy = entry->gate;
        return;
    }
    s.passes.push_back(m_path);
    m_granted = true;
}

Writing::~Writing()
{
    if (!m_granted)
        return;
    State &s = state();
    {
        const std::lock_guard guard(s.mutex);
        // Erases one entry only, because the same path may have been granted to several passes at
        // once.
        const auto it = std::find(s.passes.begin(), s.passes.end(), m_path);
        if (it != s.passes.end())
            s.passes.erase(it);
    }
    s.passEnded.notify_all();
}

bool holds(const QString &path)
{
    State &s = state();
    const std::lock_guard guard(s.mutex);
    return bool(holding(normalised(path)));
}

std::shared_ptr<Gate> gateFor(const QString &path)
{
    State &s = state();
    const std::lock_guard guard(s.mutex);
    const auto entry = holding(normalised(path));
    return entry ? entry->gate : nullptr;
}

Error refusal(const QString &path)
{
    return Error { QStringLiteral("正在恢复备份，暂不写入: ") + QFileInfo(path).fileName() };
}

quint64 taken()
{
    return state().taken.load();
}

} // namespace DataFolderHold
