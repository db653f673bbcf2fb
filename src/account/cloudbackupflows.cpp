// The backup dialog's rows: manual backup, the automatic-backup switch, refreshing the
// information and restoring from the server.
#include "account/cloudbackup.h"

#include "account/privatefolder.h"
#include "base/async.h"
#include "base/interaction.h"
#include "storage/appsettings.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>

namespace {

/// The progress of packing (the first 30 %) and uploading (the rest).
struct BackupProgress {
    Interaction &ui;
    QString title;

    void packing(int done, int count) const
    {
        ui.showProgress(title, QStringLiteral("正在打包数据... (%1/%2)").arg(done).arg(count),
            count > 0 ? double(done) / count * 0.3 : 0.0);
    }
    void uploading(qint64 sent, qint64 total) const
    {
        ui.showProgress(title, QStringLiteral("正在上传数据..."),
            total > 0 ? 0.3 + double(sent) / double(total) * 0.7 : 0.3);
    }
};

} // namespace

void CloudBackup::startReload()
{
    Async::start(reload(), QStringLiteral("读取备份信息"));
}

void CloudBackup::startManualBackup()
{
    Async::start(manualBackup(), QStringLiteral("备份"));
}

void CloudBackup::startSetAutoBackup(bool on)
{
    Async::start(setAutoBackup(on), QStringLiteral("自动备份开关"));
}

void CloudBackup::startRefresh()
{
    Async::start(refresh(), QStringLiteral("刷新备份信息"));
}

void CloudBackup::startRestore()
{
    Async::start(restoreFromServer(), QStringLiteral("恢复备份"));
}

QCoro::Task<> CloudBackup::manualBackup()
{
    Q_EMIT closeDialog();
    if (!m_client.loggedIn()) {
        m_ui.toast(QStringLiteral("请先注册 / 登录账号"));
        co_return;
    }
    QString text = QStringLiteral("将把应用数据（聊天记录/学生/图片/设置等）打包上传到服务器。\n\n"
                                  "离线资源（头像/差分等可重新下载的内容）已默认排除。\n");
    if (hasBackup())
        text
            += QStringLiteral("\n注意：每个账号只有 1 个备份额度，本次备份会删除并替换上一次备份（")
            + statusText() + QStringLiteral("）。");
    text += QStringLiteral("是否继续？");
    if (!co_await m_ui.confirm(QStringLiteral("备份"), text))
        co_return;

    const BackupProgress progress { m_ui, QStringLiteral("备份") };
    m_ui.showProgress(progress.title, QStringLiteral("正在打包数据..."), 0);
    const BackupArchive::Progress packing
        = [progress](int done, int count) { progress.packing(done, count); };
    const AccountClient::Progress uploading
        = [progress](qint64 sent, qint64 total) { progress.uploading(sent, total); };
    // The archive and its private folder are gone by the time this returns.
    const Result<QJsonObject> attempted = co_await packAndUpload(packing, uploading);
    m_ui.hideProgress();
    if (!attempted) {
        m_ui.toast(QStringLiteral("备份失败：") + attempted.error().text);
        co_return;
    }
    const QJsonObject result = *attempted;
    if (result.value(QStringLiteral("ok")).toBool()) {
        const double size = result.value(QStringLiteral("size")).toDouble();
        m_ui.toast(uploadedText(result,
            QStringLiteral("备份成功（已替换上一次备份）：") + QString::number(size / 1024, 'f', 0)
                + QStringLiteral(" KB")));
        co_await setLastBackupNow();
        co_await reload();
        co_return;
    }
    if (co_await m_client.handleRevoked(result)) {
        Q_EMIT infoChanged();
        co_return;
    }
    const QString error = result.value(QStringLiteral("error")).toString();
    m_ui.toast(error.isEmpty() ? QStringLiteral("备份失败") : error);
}

QCoro::Task<> CloudBackup::setAutoBackup(bool on)
{
    co_await m_settings.setAndStore(Setting::AutoBackup, on);
    Q_EMIT infoChanged();
    if (!on) {
        m_ui.toast(QStringLiteral("已关闭自动备份"));
        co_return;
    }
    m_ui.toast(QStringLiteral("已开启自动备份，正在备份一次…"));
    Q_EMIT closeDialog();
    const BackupProgress progress { m_ui, QStringLiteral("自动备份") };
    m_ui.showProgress(progress.title, QStringLiteral("正在打包数据..."), 0);
    const BackupArchive::Progress packing
        = [progress](int done, int count) { progress.packing(done, count); };
    const AccountClient::Progress uploading
        = [progress](qint64 sent, qint64 total) { progress.uploading(sent, total); };
    const QJsonObject result = co_await runBackup(true, packing, uploading);
    m_ui.hideProgress();
    if (result.value(QStringLiteral("ok")).toBool()) {
        m_ui.toast(uploadedText(result,
            QStringLiteral("备份完成（")
                + megabytes(result.value(QStringLiteral("size")).toDouble(), 1)
                + QStringLiteral(" MB）")));
        co_await reload();
        co_return;
    }
    if (co_await m_client.handleRevoked(result)) {
        Q_EMIT infoChanged();
        co_return;
    }
    m_ui.toast(QStringLiteral("备份失败：") + result.value(QStringLiteral("error")).toString());
}

QCoro::Task<> CloudBackup::refresh()
{
    Q_EMIT closeDialog();
    m_ui.showProgress(
        QStringLiteral("刷新备份信息"), QStringLiteral("正在读取服务器备份列表..."), 0);
    co_await reload();
    m_ui.hideProgress();
    if (!m_error.isEmpty())
        m_ui.toast(QStringLiteral("读取失败：") + m_error);
    else if (!hasBackup())
        m_ui.toast(QStringLiteral("服务器上还没有备份"));
    else
        m_ui.toast(QStringLiteral("已找到服务器备份"));
}

QCoro::Task<> CloudBackup::restoreFromServer()
{
    Q_EMIT closeDialog();
    if (!m_client.loggedIn()) {
        m_ui.toast(QStringLiteral("请先注册 / 登录账号"));
        co_return;
    }
    QJsonObject listed;
    {
        const BusyGuard busy(m_ui);
        listed = co_await m_client.listBackups();
    }
    if (!listed.value(QStringLiteral("ok")).toBool()) {
        const QString error = listed.value(QStringLiteral("error")).toString();
        m_ui.toast(error.isEmpty() ? QStringLiteral("获取备份列表失败") : error);
        co_return;
    }
    const QJsonArray files = listed.value(QStringLiteral("files")).toArray();
    if (files.isEmpty()) {
        m_current = {};
        Q_EMIT infoChanged();
        m_ui.toast(QStringLiteral("服务器上还没有备份"));
        co_return;
    }
    QJsonObject chosen = files.first().toObject();
    if (files.size() > 1) {
        QVariantMap params;
        params.insert(QStringLiteral("title"), QStringLiteral("选择要恢复的备份"));
        params.insert(QStringLiteral("items"), backupRows(files));
        const QVariant answer = co_await m_ui.request(QStringLiteral("choose"), params);
        bool isIndex = false;
        const int index = answer.toInt(&isIndex);
        if (!answer.isValid() || answer.isNull() || !isIndex || index < 0 || index >= files.size())
            co_return;
        chosen = files.at(index).toObject();
    }
    const QString question = QStringLiteral("将用服务器上的备份（") + timeText(chosen)
        + QStringLiteral(" · ") + megabytes(chosen.value(QStringLiteral("size")).toDouble(), 1)
        + QStringLiteral(" MB）覆盖当前应用数据（同名文件被替换），恢复后需重启应用。是否继续？");
    if (!co_await m_ui.confirm(QStringLiteral("恢复备份"), question))
        co_return;

    // What would still write into the files to be replaced ends first; from then on nothing
    // else writes to the data folder until the restore has ended.
    if (m_beforeRestore) {
        QCoro::Task<> ending = m_beforeRestore();
        co_await std::move(ending);
    }
    auto hold = std::make_shared<DataFolderHold::Lock>(heldPaths());
    const QString title = QStringLiteral("恢复备份");
    m_ui.showProgress(title, QStringLiteral("正在下载备份..."), 0);
    const Result<> attempted
        = co_await downloadAndRestore(chosen.value(QStringLiteral("name")).toString(), hold);
    hold->end(DataFolderHold::Outcome::Kept); // when it failed before the files moved
    m_ui.hideProgress();
    if (!attempted) {
        m_ui.toast(QStringLiteral("恢复失败：") + attempted.error().text);
        co_return;
    }
    m_ui.toast(QStringLiteral("恢复完成，请重启应用生效"));
}

QCoro::Task<Result<QJsonObject>> CloudBackup::packAndUpload(
    BackupArchive::Progress packing, AccountClient::Progress uploading)
{
    Result<Archive> packed = co_await pack(std::move(packing));
    if (!packed)
        co_return packed.error();
    uploading(0, 0);
    QJsonObject result = co_await uploadVerified(packed->path, std::move(uploading));
    if (!packed->leftOut.isEmpty())
        result.insert(QStringLiteral("leftOut"), QJsonArray::fromStringList(packed->leftOut));
    co_return result;
}

QCoro::Task<Result<>> CloudBackup::downloadAndRestore(
    QString name, std::shared_ptr<DataFolderHold::Lock> hold)
{
    const QString title = QStringLiteral("恢复备份");
    const QString downloading = QStringLiteral("正在下载备份...");
    const QString restoring = QStringLiteral("正在恢复数据...");
    Interaction *ui = &m_ui;
    const AccountClient::Progress received = [ui, title, downloading](qint64 got, qint64 total) {
        ui->showProgress(title, downloading, total > 0 ? double(got) / double(total) * 0.6 : 0.0);
    };
    // The downloaded archive lives in a folder of our own and goes with it.
    auto made = PrivateFolder::create(BackupArchive::temporaryFolder(), temporaryPrefix());
    if (!made)
        co_return made.error();
    const std::unique_ptr<PrivateFolder> folder = std::move(made).value();
    const QJsonObject got = co_await m_client.downloadBackup(name, folder->path(), received);
    if (!got.value(QStringLiteral("ok")).toBool())
        co_return Result<>::failure(got.value(QStringLiteral("error")).toString());
    m_ui.showProgress(title, restoring, 0.6);
    const BackupArchive::Progress unpacking = [ui, title, restoring](int done, int count) {
        ui->showProgress(title, restoring, 0.6 + (count > 0 ? double(done) / count * 0.4 : 0.0));
    };
    const auto restored
        = co_await restoreHeld(got.value(QStringLiteral("path")).toString(), unpacking, hold);
    if (!restored)
        co_return restored.error();
    co_return Result<>::success();
}
