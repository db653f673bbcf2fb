#include "account/cloudbackup.h"

#include "account/privatefolder.h"
#include "account/workerprogress.h"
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

const QString ConfigsKey = QStringLiteral("aiProviderConfigs");
/// Settings of this device that a restore leaves as they are: the login, the keys' old
/// home, the device identity and where the keyring keeps what.
const QStringList LocalKeys { QStringLiteral("accountToken"), QStringLiteral("accountUsername"),
    QStringLiteral("accountEmail"), QStringLiteral("aiProviderApiKey"), QStringLiteral("deviceId"),
    QStringLiteral("deviceName"), SettingsSecrets::markerKey() };

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QJsonObject skipped(const QString &why)
{
    return QJsonObject { { QStringLiteral("ok"), false }, { QStringLiteral("skipped"), true },
        { QStringLiteral("error"), why } };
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
        // This device's keys win; the keys an older archive holds stay where it has none. A
        // key the keyring holds stays there: the file gets "" for it, as it has now.
        QMap<QString, QString> keys = S::secretsIn(ConfigsKey, archivedConfigs);
        const QMap<QString, QString> mine
            = S::secretsIn(ConfigsKey, m_settings.aiProviderConfigs());
        for (auto it = mine.cbegin(); it != mine.cend(); ++it) {
            if (it.value().isEmpty())
                continue;
            keys.insert(it.key(), m_settings.secrets().isListed(it.key()) ? QString() : it.value());
        }
        map.insert(ConfigsKey, S::filled(ConfigsKey, S::withoutApiKeys(archivedConfigs), keys));
    }
    return map;
}

QString CloudBackup::temporaryPrefix()
{
    return QStringLiteral("wrenlet-backup-");
}

QCoro::Task<Result<CloudBackup::Archive>> CloudBackup::pack(BackupArchive::Progress progress)
{
    const QString root = m_paths.root();
    const Error held { QStringLiteral("正在恢复备份，暂不备份"), HeldByRestore };
    if (DataFolderHold::holds(root))
        co_return held;
    auto made = PrivateFolder::create(BackupArchive::temporaryFolder(), temporaryPrefix());
    if (!made)
        co_return made.error();
    const std::shared_ptr<PrivateFolder> folder = std::move(made).value();
    const QString archive = BackupArchive::archivePath(folder->path());
    const QByteArray settings = settingsForArchive();
    WorkerProgress reports(this, std::move(progress));
    const quint64 holdsBefore = DataFolderHold::taken();
    // The worker keeps the folder while it writes into it.
    QFuture<Result<BackupArchive::Packed>> packing = Async::onWorker(
        [root, settings, archive, report = reports.reporter(), folder, read = m_packReader] {
            return BackupArchive::pack(root, settings, archive, report, {}, read);
        });
    const Result<BackupArchive::Packed> packed = co_await packing;
    reports.finish();
    if (!packed)
        co_return packed.error();
    // A restore begun meanwhile may have replaced files half way through the walk: such an
    // archive is a backup of no state the folder ever had.
    if (DataFolderHold::taken() != holdsBefore)
        co_return held;
    for (const QString &file : packed->leftOut)
        Log::line(QStringLiteral("未备份（无法读取）: ") + file);
    co_return Archive { folder, archive, packed->leftOut };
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
    const QString file = result.value(QStringLiteral("file")).toString();
    if (listed.value(QStringLiteral("ok")).toBool()) {
        const QJsonArray files = listed.value(QStringLiteral("files")).toArray();
        for (const QJsonValue &entry : files) {
            const QJsonObject descriptor = entry.toObject();
            if (descriptor.value(QStringLiteral("name")).toString() == file
                && qint64(descriptor.value(QStringLiteral("size")).toDouble(-1)) == size)
                co_return result;
        }
        Log::line(QStringLiteral("备份校验失败: ") + file);
        co_return AccountClient::failure(
            QStringLiteral("备份校验失败：服务器上的备份大小与上传的不一致"));
    }
    // The upload went through; only the check could not be made.
    Log::line(
        QStringLiteral("备份校验未完成: ") + listed.value(QStringLiteral("error")).toString());
    result.insert(QStringLiteral("verified"), false);
    co_await m_client.handleRevoked(listed);
    co_return result;
}

QCoro::Task<QJsonObject> CloudBackup::runBackup(
    bool force, BackupArchive::Progress packing, AccountClient::Progress uploading)
{
    if (!m_client.loggedIn())
        co_return skipped(QStringLiteral("未登录"));
    if (!force && !m_settings.autoBackup())
        co_return skipped(QStringLiteral("未开启自动备份"));
    if (!force && !isDue(m_settings.lastAutoBackup(), nowMs()))
        co_return skipped(QStringLiteral("未到备份间隔"));

    Result<Archive> archive = co_await pack(std::move(packing));
    if (!archive) {
        if (archive.error().code == HeldByRestore)
            co_return skipped(archive.error().text);
        co_return AccountClient::failure(archive.error().text);
    }
    if (uploading)
        uploading(0, 0);
    const QJsonObject uploaded = co_await uploadVerified(archive->path, std::move(uploading));
    const QStringList leftOut = archive->leftOut;
    archive = Error {}; // the archive and its folder go now
    if (uploaded.value(QStringLiteral("ok")).toBool()) {
        co_await setLastBackupNow();
        QJsonObject done { { QStringLiteral("ok"), true },
            { QStringLiteral("size"), uploaded.value(QStringLiteral("size")).toDouble(0) },
            { QStringLiteral("file"), uploaded.value(QStringLiteral("file")) } };
        if (uploaded.contains(QStringLiteral("verified")))
            done.insert(QStringLiteral("verified"), uploaded.value(QStringLiteral("verified")));
        if (!leftOut.isEmpty())
            done.insert(QStringLiteral("leftOut"), QJsonArray::fromStringList(leftOut));
        co_return done;
    }
    const QString error = uploaded.value(QStringLiteral("error")).toString();
    QJsonObject failed = uploaded;
    failed.insert(QStringLiteral("error"), error.isEmpty() ? QStringLiteral("上传失败") : error);
    co_return failed;
}

QCoro::Task<> CloudBackup::setLastBackupNow()
{
    co_await m_settings.setAndStore(Setting::LastAutoBackup, nowMs());
    Q_EMIT infoChanged();
}

QString CloudBackup::leftOutText(const QJsonObject &result)
{
    const QJsonArray leftOut = result.value(QStringLiteral("leftOut")).toArray();
    if (leftOut.isEmpty())
        return {};
    QStringList names;
    for (const QJsonValue &name : leftOut) {
        if (names.size() == 3)
            break;
        names.append(name.toString());
    }
    QString text = QStringLiteral("；%1 个文件无法读取，未备份：").arg(leftOut.size())
        + names.join(QStringLiteral("、"));
    if (leftOut.size() > names.size())
        text += QStringLiteral(" 等");
    return text;
}

QString CloudBackup::uploadedText(const QJsonObject &result, const QString &done)
{
    const bool verified = result.value(QStringLiteral("verified")).toBool(true);
    return (verified ? done : QStringLiteral("备份已上传，校验未完成")) + leftOutText(result);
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
        m_ui.toast(uploadedText(result,
            QStringLiteral("自动备份完成（")
                + megabytes(result.value(QStringLiteral("size")).toDouble(), 1)
                + QStringLiteral(" MB）")));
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
