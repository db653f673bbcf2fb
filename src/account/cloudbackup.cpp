#include "account/cloudbackup.h"

#include "base/async.h"
#include "base/interaction.h"
#include "base/json.h"
#include "base/log.h"
#include "storage/appsettings.h"
#include "storage/settingssecrets.h"
#include "storage/settingsstore.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>

#include <QCoroFuture>

namespace {

const QString TokenKey = QStringLiteral("accountToken");
const QString ConfigsKey = QStringLiteral("aiProviderConfigs");
/// Settings of this device that a restore leaves as they are.
const QStringList LocalKeys { TokenKey, QStringLiteral("aiProviderApiKey"),
    QStringLiteral("deviceId"), QStringLiteral("deviceName"), SettingsSecrets::markerKey() };

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

/// A progress callback for a worker: hands each report to `context`'s thread.
template <typename Callback> auto onThreadOf(QObject *context, Callback callback)
{
    QPointer<QObject> guard(context);
    return [guard, callback](auto done, auto total) {
        if (!callback || !guard)
            return;
        QMetaObject::invokeMethod(
            guard.data(), [callback, done, total] { callback(done, total); }, Qt::QueuedConnection);
    };
}

} // namespace

CloudBackup::CloudBackup(
    AccountClient &client, AppSettings &settings, Interaction &ui, DataPaths paths, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_settings(settings)
    , m_ui(ui)
    , m_paths(std::move(paths))
{
    connect(&m_client, &AccountClient::loginChanged, this, [this] {
        if (!m_client.loggedIn()) {
            m_current = {};
            m_error.clear();
            Q_EMIT infoChanged();
        }
    });
}

bool CloudBackup::isDue(qint64 lastAutoBackup, qint64 now)
{
    return lastAutoBackup <= 0 || now - lastAutoBackup >= IntervalMs;
}

QByteArray CloudBackup::settingsForArchive() const
{
    // Without the token and the keys, and without this device's keyring listing; written by
    // the store itself, so 6.0 stays a Double.
    return m_settings.secrets().exportSettingsJson(false);
}

Result<QCborMap> CloudBackup::settingsToApply(const QByteArray &archived) const
{
    const auto parsed = Json::parseOrdered(archived);
    if (!parsed)
        return parsed.error();
    if (!parsed->isMap())
        return Result<QCborMap>::failure(QStringLiteral("Settings.json 不是 JSON 对象"));
    QCborMap map = parsed->toMap();
    for (const QString &key : LocalKeys)
        map.remove(key);
    if (map.value(ConfigsKey).isString()) {
        namespace S = SettingsSecrets;
        const QString archivedConfigs = map.value(ConfigsKey).toString();
        // This device's keys win; the keys an older archive holds stay where it has none.
        QMap<QString, QString> keys = S::secretsIn(ConfigsKey, archivedConfigs);
        const QMap<QString, QString> mine
            = S::secretsIn(ConfigsKey, m_settings.aiProviderConfigs());
        for (auto it = mine.cbegin(); it != mine.cend(); ++it)
            if (!it.value().isEmpty())
                keys.insert(it.key(), it.value());
        map.insert(ConfigsKey, S::filled(ConfigsKey, S::withoutApiKeys(archivedConfigs), keys));
    }
    return map;
}

QCoro::Task<Result<QString>> CloudBackup::pack(BackupArchive::Progress progress)
{
    const QString archive = BackupArchive::archivePath(BackupArchive::temporaryFolder());
    const QString root = m_paths.root();
    const QByteArray settings = settingsForArchive();
    const auto report = onThreadOf(this, std::move(progress));
    QFuture<Result<>> packing = Async::onWorker([root, settings, archive, report] {
        return BackupArchive::pack(root, settings, archive, report);
    });
    const Result<> packed = co_await packing;
    if (!packed)
        co_return packed.error();
    co_return archive;
}

QCoro::Task<QJsonObject> CloudBackup::uploadVerified(
    const QString &archive, AccountClient::Progress progress)
{
    const qint64 size = QFileInfo(archive).size();
    QJsonObject result = co_await m_client.uploadBackup(archive, std::move(progress));
    if (!result.value(QStringLiteral("ok")).toBool())
        co_return result;
    // The server must list what it stored with the archive's size.
    const QJsonObject listed = co_await m_client.listBackups();
    const QJsonArray files = listed.value(QStringLiteral("files")).toArray();
    const QString file = result.value(QStringLiteral("file")).toString();
    for (const QJsonValue &entry : files) {
        const QJsonObject descriptor = entry.toObject();
        if (descriptor.value(QStringLiteral("name")).toString() == file
            && qint64(descriptor.value(QStringLiteral("size")).toDouble(-1)) == size)
            co_return result;
    }
    Log::line(QStringLiteral("备份校验失败: ") + file);
    // A revoked token keeps its code, so the caller logs out.
    if (listed.value(QStringLiteral("code")).toString() == QLatin1String("REVOKED"))
        co_return listed;
    if (!listed.value(QStringLiteral("ok")).toBool())
        co_return AccountClient::failure(
            QStringLiteral("备份校验失败：") + listed.value(QStringLiteral("error")).toString());
    co_return AccountClient::failure(
        QStringLiteral("备份校验失败：服务器上的备份大小与上传的不一致"));
}

QCoro::Task<QJsonObject> CloudBackup::runBackup(
    bool force, BackupArchive::Progress packing, AccountClient::Progress uploading)
{
    const auto skipped = [](const QString &why) {
        return QJsonObject { { QStringLiteral("ok"), false }, { QStringLiteral("skipped"), true },
            { QStringLiteral("error"), why } };
    };
    if (!m_client.loggedIn())
        co_return skipped(QStringLiteral("未登录"));
    if (!force && !m_settings.autoBackup())
        co_return skipped(QStringLiteral("未开启自动备份"));
    if (!force && !isDue(m_settings.lastAutoBackup(), nowMs()))
        co_return skipped(QStringLiteral("未到备份间隔"));

    const auto archive = co_await pack(std::move(packing));
    if (!archive)
        co_return AccountClient::failure(archive.error().text);
    const QJsonObject uploaded = co_await uploadVerified(*archive, std::move(uploading));
    QFile::remove(*archive);
    if (uploaded.value(QStringLiteral("ok")).toBool()) {
        co_await setLastBackupNow();
        co_return QJsonObject { { QStringLiteral("ok"), true },
            { QStringLiteral("size"), uploaded.value(QStringLiteral("size")).toDouble(0) },
            { QStringLiteral("file"), uploaded.value(QStringLiteral("file")) } };
    }
    const QString error = uploaded.value(QStringLiteral("error")).toString();
    co_return QJsonObject { { QStringLiteral("ok"), false },
        { QStringLiteral("error"), error.isEmpty() ? QStringLiteral("上传失败") : error },
        { QStringLiteral("code"), uploaded.value(QStringLiteral("code")) } };
}

QCoro::Task<> CloudBackup::setLastBackupNow()
{
    co_await m_settings.setAndStore(QStringLiteral("lastAutoBackup"), nowMs());
    Q_EMIT infoChanged();
}

QCoro::Task<> CloudBackup::autoBackupAtStart(int delayMs)
{
    // The application may be closed during the pause or the backup: nothing of it may be
    // touched after it is gone.
    const QPointer<CloudBackup> self(this);
    co_await Async::pause(delayMs);
    if (!self || !m_settings.autoBackup() || !m_client.loggedIn()
        || !isDue(m_settings.lastAutoBackup(), nowMs()))
        co_return;
    const QJsonObject result = co_await runBackup(false);
    if (!self)
        co_return;
    if (result.value(QStringLiteral("ok")).toBool()) {
        m_ui.toast(QStringLiteral("自动备份完成（")
            + megabytes(result.value(QStringLiteral("size")).toDouble(), 1)
            + QStringLiteral(" MB）"));
        co_return;
    }
    if (result.value(QStringLiteral("skipped")).toBool())
        co_return;
    if (co_await m_client.handleRevoked(result))
        Log::line(QStringLiteral("自动备份: 登录已失效"));
    else
        Log::line(
            QStringLiteral("自动备份失败: ") + result.value(QStringLiteral("error")).toString());
}

QCoro::Task<Result<int>> CloudBackup::restoreArchive(
    const QString &archive, BackupArchive::Progress progress)
{
    const QString root = m_paths.root();
    const auto limits = BackupArchive::Limits::forArchive(QFileInfo(archive).size());
    const auto report = onThreadOf(this, std::move(progress));
    QFuture<Result<BackupArchive::Restored>> restoring
        = Async::onWorker([archive, root, limits, report] {
              return BackupArchive::restore(archive, root, limits, report);
          });
    const auto restored = co_await restoring;
    if (!restored)
        co_return restored.error();
    if (restored->hadSettings) {
        const Result<QCborMap> ready = settingsToApply(restored->settingsJson);
        const Result<> applied = ready
            ? m_settings.store()->applySettings(*ready, SettingsStore::ApplyMode::Restore)
            : Result<>(ready.error());
        if (!applied) {
            Log::line(QStringLiteral("恢复设置失败: ") + applied.error().text);
            // The settings file then stays in the data folder, as it came.
            QFile kept(root + QStringLiteral("/Settings.json"));
            if (kept.open(QIODevice::WriteOnly | QIODevice::Truncate))
                kept.write(restored->settingsJson);
        }
        // The keys this device had went back into the store with the provider entries.
        co_await m_settings.secrets().moveStoredSecrets();
    }
    co_return restored->entries;
}

QCoro::Task<> CloudBackup::reload()
{
    if (!m_client.loggedIn())
        co_return;
    QPointer<CloudBackup> self(this);
    m_loading = true;
    Q_EMIT infoChanged();
    const QJsonObject result = co_await m_client.listBackups();
    if (!self)
        co_return;
    m_loading = false;
    if (result.value(QStringLiteral("ok")).toBool()) {
        const QJsonArray files = result.value(QStringLiteral("files")).toArray();
        Log::line(QStringLiteral("备份列表: %1 条").arg(files.size()));
        m_error.clear();
        m_current = files.isEmpty() ? QJsonObject() : files.first().toObject();
    } else {
        m_error = result.value(QStringLiteral("error")).toString();
        if (m_error.isEmpty())
            m_error = QStringLiteral("获取备份列表失败");
        Log::line(QStringLiteral("备份列表读取失败: ") + m_error);
        m_current = {};
    }
    Q_EMIT infoChanged();
}

QString CloudBackup::timeText(const QJsonObject &descriptor)
{
    QString time = descriptor.value(QStringLiteral("time")).toString();
    time.replace(QLatin1Char('T'), QLatin1Char(' '));
    const int dot = time.indexOf(QLatin1Char('.'));
    return dot < 0 ? time : time.left(dot);
}

QVariantList CloudBackup::backupRows(const QJsonArray &files)
{
    QVariantList rows;
    for (const QJsonValue &entry : files) {
        const QJsonObject d = entry.toObject();
        const QString name = d.value(QStringLiteral("name")).toString();
        QVariantMap row;
        row.insert(QStringLiteral("name"), name.isEmpty() ? QStringLiteral("-") : name);
        row.insert(QStringLiteral("detail"),
            megabytes(d.value(QStringLiteral("size")).toDouble(), 2) + QStringLiteral(" MB · ")
                + timeText(d));
        rows.append(row);
    }
    return rows;
}

QString CloudBackup::megabytes(double bytes, int decimals)
{
    return QString::number(bytes / 1024 / 1024, 'f', decimals);
}

QString CloudBackup::statusText() const
{
    if (m_loading)
        return QStringLiteral("正在读取服务器备份信息…");
    if (m_current.isEmpty())
        return m_error.isEmpty() ? QStringLiteral("点击备份 / 恢复备份")
                                 : QStringLiteral("备份列表读取失败，请点刷新重试");
    return QStringLiteral("已有备份：") + timeText(m_current) + QStringLiteral(" · ")
        + megabytes(m_current.value(QStringLiteral("size")).toDouble(), 1) + QStringLiteral(" MB");
}

QString CloudBackup::backupRowText() const
{
    if (hasBackup())
        return QStringLiteral("上传并替换上一次备份（") + statusText() + QStringLiteral("）");
    return QStringLiteral("上传应用数据到服务器（不含离线资源）");
}

QString CloudBackup::restoreRowText() const
{
    if (m_loading)
        return QStringLiteral("正在读取服务器备份信息…");
    if (hasBackup())
        return QStringLiteral("从服务器下载备份并恢复数据（") + statusText() + QStringLiteral("）");
    if (!m_error.isEmpty())
        return QStringLiteral("读取失败：") + m_error;
    return QStringLiteral("服务器上还没有备份");
}

QString CloudBackup::refreshRowText() const
{
    if (!m_error.isEmpty() && !m_loading)
        return QStringLiteral("上次读取失败：") + m_error;
    return statusText();
}

QString CloudBackup::autoRowText() const
{
    const qint64 last = m_settings.lastAutoBackup();
    if (last > 0)
        return QStringLiteral("上次自动备份：")
            + QDateTime::fromMSecsSinceEpoch(last).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return QStringLiteral("开启后每天首次启动自动备份一次");
}
