#include "app/startup.h"

#include "base/log.h"
#include "base/durablefile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

bool isUnderResources(const QString &relative)
{
    return relative == QLatin1String("Resources") || relative.startsWith(QLatin1String("Resources/"))
        || relative.startsWith(QLatin1String("Resources\\"));
}

/// Copies the legacy tree into `staging`; returns the number of files or sets `error`.
qint64 copyTree(const QString &legacy, const QString &staging, QString *error)
{
    qint64 copied = 0;
    QDir legacyDir(legacy);
    QDirIterator it(legacy, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = legacyDir.relativeFilePath(info.filePath());
        if (isUnderResources(relative))
            continue;
        const QString target = staging + QLatin1Char('/') + relative;
        if (info.isSymLink())
            continue; // symbolic links are neither followed nor copied
        if (info.isDir()) {
            if (!QDir().mkpath(target)) {
                *error = QStringLiteral("无法创建目录 ") + target;
                return -1;
            }
        } else if (info.isFile()) {
            if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
                *error = QStringLiteral("无法创建目录 ") + QFileInfo(target).absolutePath();
                return -1;
            }
            QFile source(info.filePath());
            if (!source.copy(target)) {
                *error = source.errorString() + QStringLiteral(": ") + info.filePath();
                return -1;
            }
            ++copied;
        }
    }
    return copied;
}

} // namespace

namespace Startup {

bool resolveDataRoot(DataPaths *paths, QString *error)
{
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) {
        *error = QStringLiteral("环境变量 HOME 未设置，无法确定数据目录");
        return false;
    }
    *paths = DataPaths::forHome(home);
    return true;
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
        const qint64 copied = copyTree(legacy, staging, &error);
        if (copied >= 0) {
            if (!QDir().mkpath(staging))
                error = QStringLiteral("无法创建目录 ") + staging;
            else if (const QString renameError = DurableFile::renameOver(staging, root); !renameError.isEmpty())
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

bool prepareFolders(const DataPaths &paths, QString *error)
{
    Log::line(QStringLiteral("Custom sensei avatar exists: ")
              + (QFileInfo::exists(paths.senseiAvatarFile()) ? QStringLiteral("true") : QStringLiteral("false")));

    const auto seed = [&](const QString &folder, const QString &file, const QByteArray &text) {
        const QString target = paths.storePath(folder, file);
        const QString e = DurableFile::replace(target, target + QStringLiteral(".tmp"), text);
        if (!e.isEmpty())
            *error = e;
        return e.isEmpty();
    };

    for (const QString &name : DataPaths::fixedFolders()) {
        const QString folder = paths.folder(name);
        if (QFileInfo(folder).isDir())
            continue;
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("无法创建数据目录 ") + folder;
            return false;
        }
        bool ok = true;
        if (name == DataNames::ChatTiles) {
            ok = seed(name, DataNames::ChatTilesGroups, seedChatList());
        } else if (name == DataNames::Users) {
            ok = seed(name, DataNames::DiyJson, "[]") && seed(name, DataNames::UsuallyJson, "[]");
        } else if (name == DataNames::Resources) {
            ok = QDir().mkpath(folder + QStringLiteral("/Avatars"))
                && QDir().mkpath(folder + QStringLiteral("/Emotions"));
            if (!ok)
                *error = QStringLiteral("无法创建数据目录 ") + folder;
        }
        if (!ok)
            return false;
    }
    return true;
}

} // namespace Startup
