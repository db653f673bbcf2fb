#include "storage/secretvault.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>

#include <memory>

namespace {

struct LaterDelete {
    void operator()(QObject *object) const { object->deleteLater(); }
};
/// A job is deleted through the event loop, never inside its own signal.
template <typename JobType> using JobPtr = std::unique_ptr<JobType, LaterDelete>;

template <typename JobType> JobPtr<JobType> newJob(const QString &name)
{
    JobPtr<JobType> job(new JobType(KeychainVault::serviceName()));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(name);
    return job;
}

/// Runs a job to its end or the time limit. A job still running when the limit passes is
/// let go: it deletes itself once it ends.
template <typename JobType>
QCoro::Task<Result<>> finish(JobPtr<JobType> &job, std::chrono::milliseconds limit)
{
    job->start();
    const std::optional<QKeychain::Job *> done = co_await qCoro(
        static_cast<QKeychain::Job *>(job.get()), &QKeychain::Job::finished, limit);
    if (!done) {
        JobType *abandoned = job.release();
        QObject::connect(abandoned, &QKeychain::Job::finished, abandoned, &QObject::deleteLater);
        co_return Result<>::failure(QStringLiteral("系统钥匙串无响应"), SecretVault::TimedOut);
    }
    switch (job->error()) {
    case QKeychain::NoError:
    case QKeychain::EntryNotFound:
        co_return Result<>();
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
    case QKeychain::CouldNotDeleteEntry:
        co_return Result<>::failure(
            QStringLiteral("系统钥匙串拒绝了请求: ") + job->errorString(), SecretVault::Refused);
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError:
        break;
    }
    co_return Result<>::failure(
        QStringLiteral("系统钥匙串不可用: ") + job->errorString(), SecretVault::NoService);
}

} // namespace

KeychainVault::KeychainVault(std::chrono::milliseconds timeLimit)
    : m_timeLimit(timeLimit)
{
}

QString KeychainVault::serviceName()
{
    return QStringLiteral("app.wrenlet.Wrenlet");
}

QCoro::Task<Result<std::optional<QString>>> KeychainVault::read(QString name)
{
    auto job = newJob<QKeychain::ReadPasswordJob>(name);
    QCoro::Task<Result<>> running = finish(job, m_timeLimit);
    const Result<> ran = co_await std::move(running);
    if (!ran)
        co_return ran.error();
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::optional<QString>();
    co_return std::optional<QString>(job->textData());
}

QCoro::Task<Result<>> KeychainVault::write(QString name, QString secret)
{
    auto job = newJob<QKeychain::WritePasswordJob>(name);
    job->setTextData(secret);
    QCoro::Task<Result<>> running = finish(job, m_timeLimit);
    const Result<> ran = co_await std::move(running);
    co_return ran;
}

QCoro::Task<Result<>> KeychainVault::remove(QString name)
{
    auto job = newJob<QKeychain::DeletePasswordJob>(name);
    QCoro::Task<Result<>> running = finish(job, m_timeLimit);
    const Result<> ran = co_await std::move(running);
    co_return ran;
}
