#include "storage/safewriter.h"

#include "base/async.h"
#include "base/durablefile.h"
#include "base/log.h"
#include "storage/datafolderhold.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QFuture>

#include <QCoroFuture>
#include <QCoroSignal>

#include <chrono>
#include <unistd.h>

/// One queued save: later saves of the same target wait for `finished`.
struct SafeWriter::Gate : QObject {
    Q_OBJECT
public:
    // Checked before waiting, because finished() is emitted once and a later listener would wait
    // forever.
    bool done = false;
Q_SIGNALS:
    void finished();
};

namespace {

struct Attempt {
    QByteArray bytes;
    QString error;
    /// The hold of a restore that took the folder before the work began: nothing written.
    std::shared_ptr<DataFolderHold::Gate> heldBy;
};

/// Waits while a restore holds `target` (starting with the hold `first` when there is one);
/// true when one ended by replacing the files, so the content to be saved is what the
/// restore replaced.
QCoro::Task<bool> replacedByRestore(QString target, std::shared_ptr<DataFolderHold::Gate> first)
{
    bool replaced = false;
    std::shared_ptr<DataFolderHold::Gate> gate = first ? first : DataFolderHold::gateFor(target);
    while (gate) {
        if (!gate->hasEnded()) {
            auto ended = qCoro(gate.get(), &DataFolderHold::Gate::ended);
            co_await std::move(ended);
        }
        replaced = replaced || gate->outcome() == DataFolderHold::Outcome::Replaced;
        gate = DataFolderHold::gateFor(target);
    }
    co_return replaced;
}

} // namespace

SafeWriter::SafeWriter(QObject *parent)
    : QObject(parent)
{
}

SafeWriter::~SafeWriter() = default;

QCoro::Task<Result<>> SafeWriter::write(const QString &target, QByteArray bytes)
{
    return run(target, [bytes = std::move(bytes)] { return bytes; });
}

QCoro::Task<Result<>> SafeWriter::write(const QString &target, Producer produce)
{
    return run(target, std::move(produce));
}

QCoro::Task<Result<>> SafeWriter::run(QString target, Producer produce)
{
    ++m_pending;
    auto previous = m_tails.value(target);
    auto mine = std::make_shared<Gate>();
    m_tails.insert(target, mine);
    if (previous && !previous->done)
        co_await qCoro(previous.get(), &Gate::finished);

    const QString tmp = target + QStringLiteral(".tmp");
    QByteArray bytes;
    bool produced = false;
    Result<> result;
    int attempt = 0;
    std::shared_ptr<DataFolderHold::Gate> heldBy;
    for (;;) {
        // Held back while a restore replaces the folder; dropped once it has.
        QCoro::Task<bool> waiting = replacedByRestore(target, std::move(heldBy));
        if (co_await std::move(waiting)) {
            Log::line(QStringLiteral("恢复备份后未写入恢复前的内容: ") + target);
            result = Result<>::failure(
                QStringLiteral("数据已从备份恢复，未写入: ") + QFileInfo(target).fileName());
            break;
        }
        // Each attempt writes the text afresh into a new temporary file.
        Producer work = produced ? Producer([bytes] { return bytes; }) : produce;
        QFuture<Attempt> pending = Async::onWorker([work, target, tmp]() {
            Attempt a;
            a.bytes = work();
            const DataFolderHold::Writing pass(target);
            if (!pass) {
                a.heldBy = pass.refusedBy();
                return a;
            }
            a.error = DurableFile::replace(target, tmp, a.bytes);
            return a;
        });
        const Attempt outcome = co_await pending;
        if (!produced) {
            bytes = outcome.bytes;
            produced = true;
        }
        if (outcome.heldBy) {
            heldBy = outcome.heldBy; // a restore began meanwhile: wait for it as above
            continue;
        }
        if (outcome.error.isEmpty()) {
            result = Result<>::success();
            break;
        }
        result = Result<>::failure(outcome.error);
        if (attempt == 2) {
            Log::line(QStringLiteral("保存失败(重试3次): ") + outcome.error);
            break;
        }
        co_await Async::pause(retryPauseMs(attempt));
        ++attempt;
    }

    mine->done = true;
    Q_EMIT mine->finished();
    if (m_tails.value(target) == mine)
        m_tails.remove(target);
    if (--m_pending == 0)
        Q_EMIT idle();
    co_return result;
}

QCoro::Task<> SafeWriter::settle(const QString &target)
{
    // Waiting for the newest gate covers the older ones: saves of a target run in order.
    while (auto tail = m_tails.value(target)) {
        if (!tail->done)
            co_await qCoro(tail.get(), &Gate::finished);
        // Without this exit, a gate that is done but still listed would spin the loop.
        if (m_tails.value(target) == tail)
            break;
    }
}

Result<> SafeWriter::writeOnce(const QString &target, const QByteArray &bytes)
{
    const DataFolderHold::Writing pass(target);
    if (!pass)
        return DataFolderHold::refusal(target);
    const QString error = DurableFile::replace(target, target + QStringLiteral(".tmp"), bytes);
    return error.isEmpty() ? Result<>::success() : Result<>::failure(error);
}

void SafeWriter::waitForIdle()
{
    // idle() comes only when the count drops to zero, so with nothing pending the loop would never
    // quit.
    if (m_pending == 0)
        return;
    QEventLoop loop;
    connect(this, &SafeWriter::idle, &loop, &QEventLoop::quit);
    loop.exec();
}

#include "safewriter.moc"
