// Restoring an archive over the data folder while nothing else may write there, and what a
// restore or a backup cut short left behind.
#include "account/cloudbackup.h"

#include "account/privatefolder.h"
#include "account/workerprogress.h"
#include "base/async.h"
#include "base/log.h"
#include "storage/appsettings.h"
#include "storage/settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QCoroFuture>

QStringList CloudBackup::heldPaths() const
{
    return { m_paths.root(), m_settings.store()->filePath() };
}

QCoro::Task<Result<int>> CloudBackup::restoreArchive(
    const QString &archive, BackupArchive::Progress progress)
{
    // The arguments are the caller's: copied before anything is awaited.
    QString file = archive;
    BackupArchive::Progress reports = std::move(progress);
    if (m_beforeRestore) {
        QCoro::Task<> ending = m_beforeRestore();
        co_await std::move(ending);
    }
    auto hold = std::make_shared<DataFolderHold::Lock>(heldPaths());
    QCoro::Task<Result<int>> restoring = restoreHeld(std::move(file), std::move(reports), hold);
    co_return co_await std::move(restoring);
}

QCoro::Task<Result<int>> CloudBackup::restoreHeld(
    QString archive, BackupArchive::Progress progress, std::shared_ptr<DataFolderHold::Lock> hold)
{
    // What this device keeps of its own settings is known once the keyring was read.
    QCoro::Task<> secrets = m_settings.secretsReady();
    co_await std::move(secrets);
    const QString root = m_paths.root();
    WorkerProgress reports(this, std::move(progress));
    // Saves begun before the hold finish first; none begins after it.
    QFuture<Result<BackupArchive::Restored>> restoring
        = Async::onWorker([archive, root, report = reports.reporter(), hold] {
              hold->waitForWriters();
              return BackupArchive::restore(archive, root, {}, report);
          });
    const Result<BackupArchive::Restored> restored = co_await restoring;
    reports.finish();
    if (!restored) {
        // Nothing was replaced: the saves held back go on as if nothing had happened.
        hold->end(DataFolderHold::Outcome::Kept);
        co_return restored.error();
    }
    // From here on nothing is awaited until every store has read the restored files: the
    // saves held back are dropped, and no older state is in memory any more to be saved.
    hold->end(DataFolderHold::Outcome::Replaced);
    if (restored->hadSettings)
        applyRestoredSettings(restored->settingsJson);
    if (m_afterRestore) {
        QCoro::Task<> reloading = m_afterRestore();
        co_await std::move(reloading);
    }
    // Keys an older archive carried go into the keyring, not the settings file.
    if (restored->hadSettings) {
        QCoro::Task<> moving = m_settings.secrets().moveStoredSecrets();
        co_await std::move(moving);
    }
    co_return restored->entries;
}

void CloudBackup::applyRestoredSettings(const QByteArray &archived)
{
    const Result<QCborMap> ready = settingsToApply(archived);
    const Result<> applied = ready
        ? m_settings.store()->applySettings(*ready, SettingsStore::ApplyMode::Restore)
        : Result<>(ready.error());
    if (applied) {
        // On disk before the user is told the restore is done.
        if (!m_settings.store()->flushNow())
            Log::line(QStringLiteral("恢复的设置未能写入: ") + m_settings.store()->lastError());
        return;
    }
    Log::line(QStringLiteral("恢复设置失败: ") + applied.error().text);
    // The settings file then stays in the data folder, as it came.
    QFile kept(m_paths.root() + QLatin1Char('/') + DataNames::SettingsJson);
    if (kept.open(QIODevice::WriteOnly | QIODevice::Truncate))
        kept.write(archived);
}

void CloudBackup::removeLeftovers(const QString &dataRoot)
{
    for (const QString &folder :
        PrivateFolder::removeLeftovers(BackupArchive::temporaryFolder(), temporaryPrefix()))
        Log::line(QStringLiteral("已删除上次留下的备份临时文件夹: ") + folder);
    // A restore cut short while it moved files keeps what it replaced: those are the user's
    // files of before, and they stay until the user has seen them.
    const QString beside = QFileInfo(dataRoot).absolutePath();
    const auto holdsReplaced = [](const QString &folder) {
        const QDir replaced(folder + QStringLiteral("/replaced"));
        const bool keep = replaced.exists()
            && !replaced.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (keep)
            Log::line(QStringLiteral("恢复备份未完成，被替换的文件保存在 ") + replaced.path());
        return keep;
    };
    for (const QString &folder : PrivateFolder::removeLeftovers(
             beside, BackupArchive::restoreWorkPrefix(dataRoot), holdsReplaced))
        Log::line(QStringLiteral("已删除上次未完成的恢复留下的文件夹: ") + folder);
}

QCoro::Task<> CloudBackup::removeLeftoversInBackground()
{
    const QString root = m_paths.root();
    QFuture<bool> removing = Async::onWorker([root] {
        removeLeftovers(root);
        return true;
    });
    co_await removing;
}
