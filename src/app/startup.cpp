#include "app/startup.h"

#include "base/durablefile.h"
#include "base/filetree.h"
#include "base/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Startup {

Result<DataPaths> resolveDataRoot()
{
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        return Result<DataPaths>::failure(QStringLiteral("环境变量 HOME 未设置，无法确定数据目录"));
    return DataPaths::forHome(home);
}

void migrateLegacyFolder(const QString &home, const DataPaths &paths)
{
    const QString legacy = QDir(home).filePath(QStringLiteral(".wrenlet"));
    const QString root = paths.root();
    if (QFileInfo::exists(root) || !QFileInfo(legacy).isDir()
        || !QFileInfo(legacy + QStringLiteral("/AIChat")).isDir())
        return;

    const QString staging = root + QStringLiteral(".tmp");
    QString error;
    if (QFileInfo::exists(staging) && !QDir(staging).removeRecursively()) {
        error = QStringLiteral("无法删除残留的临时目录 ") + staging;
    } else {
        Log::line(QStringLiteral("数据迁移: 检测到旧版共用数据目录，开始迁移 ") + legacy
            + QStringLiteral(" -> ") + root);
        // Everything under "Resources" is left out: the next sync fetches it again.
        FileTree::CopyOptions options;
        options.skipNames = QStringList { QStringLiteral("Resources") };
        const FileTree::Report report = FileTree::copyTree(
            FileTree::Place { legacy, {} }, FileTree::Place { staging, {} }, options);
        const qint64 copied = report.failed == 0 ? report.copied : -1;
        if (!report.errors.isEmpty())
            error = report.errors.first();
        if (copied >= 0) {
            if (!QDir().mkpath(staging))
                error = QStringLiteral("无法创建目录 ") + staging;
            else if (const QString renameError = DurableFile::renameOver(staging, root);
                     !renameError.isEmpty())
                error = renameError;
            else {
                DurableFile::syncFolder(home);
                Log::line(QStringLiteral("数据迁移: 完成，共 ") + QString::number(copied)
                    + QStringLiteral(" 个文件（离线资源未迁移，首次使用会自动重新同步）"));
                return;
            }
        }
    }
    Log::line(QStringLiteral("数据迁移: 失败（本次跳过，下次启动重试）: ") + error);
    if (QFileInfo::exists(staging))
        QDir(staging).removeRecursively();
}

QByteArray seedChatList()
{
    return QStringLiteral(R"([{"groupName":"默认分组","chatTiles":[]}])").toUtf8();
}

Result<> prepareFolders(const DataPaths &paths)
{
    Log::line(QStringLiteral("Custom sensei avatar exists: ")
        + (QFileInfo::exists(paths.senseiAvatarFile()) ? QStringLiteral("true")
                                                       : QStringLiteral("false")));

    QString error;
    const auto seed = [&](const QString &folder, const QString &file, const QByteArray &text) {
        const QString target = paths.storePath(folder, file);
        const QString e = DurableFile::replace(target, target + QStringLiteral(".tmp"), text);
        if (!e.isEmpty())
            error = e;
        return e.isEmpty();
    };

    for (const QString &name : DataPaths::fixedFolders()) {
        const QString folder = paths.folder(name);
        if (QFileInfo(folder).isDir())
            continue;
        if (!QDir().mkpath(folder))
            return Result<>::failure(QStringLiteral("无法创建数据目录 ") + folder);
        bool ok = true;
        if (name == DataNames::ChatTiles) {
            ok = seed(name, DataNames::ChatTilesGroups, seedChatList());
        } else if (name == DataNames::Users) {
            ok = seed(name, DataNames::DiyJson, "[]") && seed(name, DataNames::UsuallyJson, "[]");
        } else if (name == DataNames::Resources) {
            ok = QDir().mkpath(folder + QStringLiteral("/Avatars"))
                && QDir().mkpath(folder + QStringLiteral("/Emotions"));
            if (!ok)
                error = QStringLiteral("无法创建数据目录 ") + folder;
        }
        if (!ok)
            return Result<>::failure(error);
    }
    return {};
}

} // namespace Startup
