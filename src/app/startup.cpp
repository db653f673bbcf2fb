#include "app/startup.h"

#include "base/durablefile.h"
#include "base/filetree.h"
#include "base/log.h"
#include "storage/storefiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace Startup {

Result<DataPaths> resolveDataRoot()
{
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        return Result<DataPaths>::failure(QStringLiteral("环境变量 HOME 未设置，无法确定数据目录"));
    return DataPaths::forHome(home);
}

namespace {

/// The seed text a store file holds when start-up (or the first load) made it and nobody
/// has written it since; nothing for every other file.
std::optional<QByteArray> seedText(const QString &relative)
{
    if (relative == DataNames::ChatTiles + QLatin1Char('/') + DataNames::ChatTilesGroups)
        return seedChatList();
    if (relative == DataNames::Users + QLatin1Char('/') + DataNames::DiyJson
        || relative == DataNames::Users + QLatin1Char('/') + DataNames::UsuallyJson)
        return QByteArray("[]");
    if (relative == DataNames::Users + QLatin1Char('/') + DataNames::NickNameJson)
        return QByteArray();
    return std::nullopt;
}

/// Moves the staged files into a `DataRoot` that an earlier, failed start already made.
/// A staged file goes in where the `DataRoot` has no such file or only its untouched seed;
/// anything the user made since is kept. Returns "" or the first error.
QString mergeStaged(const QString &staging, const QString &root)
{
    QDirIterator it(
        staging, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString relative = QDir(staging).relativeFilePath(from);
        const QString to = QDir(root).filePath(relative);
        if (QFileInfo::exists(to) || QFileInfo(to).isSymLink()) {
            const std::optional<QByteArray> seed = seedText(relative);
            const Result<QByteArray> current = StoreFiles::readFile(to);
            if (!seed || !current || *current != *seed) {
                Log::line(QStringLiteral("数据迁移: 保留新数据目录中已有的文件 ") + relative);
                continue;
            }
        }
        if (const QString e = DurableFile::makePath(QFileInfo(to).absolutePath()); !e.isEmpty())
            return e;
        if (const QString e = DurableFile::renameOver(from, to); !e.isEmpty())
            return e;
    }
    return {};
}

} // namespace

QString migrationPendingMarker(const DataPaths &paths)
{
    return paths.root() + QStringLiteral(".migrate");
}

void migrateLegacyFolder(const QString &home, const DataPaths &paths)
{
    const QString legacy = QDir(home).filePath(QStringLiteral(".wrenlet"));
    const QString root = paths.root();
    const QString marker = migrationPendingMarker(paths);
    // A `DataRoot` made by a start whose migration failed does not count as migrated.
    const bool retry = QFileInfo::exists(marker);
    if ((QFileInfo::exists(root) && !retry) || !QFileInfo(legacy).isDir()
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
        // A file that cannot be read costs only itself; the rest still moves.
        for (const QString &skipped : report.errors)
            Log::line(QStringLiteral("数据迁移: 文件无法复制，已跳过: ") + skipped);
        if (const QString e = DurableFile::makePath(staging); !e.isEmpty())
            error = e;
        else if (!QFileInfo::exists(root))
            error = DurableFile::renameOver(staging, root);
        else
            error = mergeStaged(staging, root);
        if (error.isEmpty()) {
            if (QFileInfo::exists(staging))
                QDir(staging).removeRecursively();
            QFile::remove(marker);
            DurableFile::syncFolder(home);
            Log::line(QStringLiteral("数据迁移: 完成，共 ") + QString::number(report.copied)
                + QStringLiteral(" 个文件（离线资源未迁移，首次使用会自动重新同步）"));
            return;
        }
    }
    Log::line(QStringLiteral("数据迁移: 失败（本次跳过，下次启动重试）: ") + error);
    if (QFileInfo::exists(staging))
        QDir(staging).removeRecursively();
    // Start-up goes on and makes an empty `DataRoot`; the marker makes the next start try
    // again all the same.
    if (!QFileInfo::exists(marker) && !DurableFile::createExclusive(marker, QByteArray()))
        Log::line(QStringLiteral("数据迁移: 无法记录待重试的迁移: ") + marker);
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

    // Each missing folder is built with its seed files under a hidden staging name and then
    // renamed into place, so a start that dies half-way leaves the folder either complete
    // or absent (and the next start builds it again), never present without its seeds.
    QString error;
    QString staging;
    const auto seed = [&](const QString &file, const QByteArray &text) {
        const QString target = staging + QLatin1Char('/') + file;
        const QString e = DurableFile::replace(target, target + QStringLiteral(".tmp"), text);
        if (!e.isEmpty())
            error = e;
        return e.isEmpty();
    };

    for (const QString &name : DataPaths::fixedFolders()) {
        const QString folder = paths.folder(name);
        if (QFileInfo(folder).isDir())
            continue;
        staging = paths.folder(QLatin1Char('.') + name + QStringLiteral(".new"));
        QDir(staging).removeRecursively(); // what a start that died here left
        if (!QDir().mkpath(staging))
            return Result<>::failure(QStringLiteral("无法创建数据目录 ") + folder);
        bool ok = true;
        if (name == DataNames::ChatTiles) {
            ok = seed(DataNames::ChatTilesGroups, seedChatList());
        } else if (name == DataNames::Users) {
            ok = seed(DataNames::DiyJson, "[]") && seed(DataNames::UsuallyJson, "[]");
        } else if (name == DataNames::Resources) {
            ok = QDir().mkpath(staging + QStringLiteral("/Avatars"))
                && QDir().mkpath(staging + QStringLiteral("/Emotions"));
            if (!ok)
                error = QStringLiteral("无法创建数据目录 ") + folder;
        }
        if (ok && !DurableFile::renameOver(staging, folder).isEmpty()) {
            // Something else (a file) holds the folder's name.
            error = QStringLiteral("无法创建数据目录 ") + folder;
            ok = false;
        }
        if (!ok) {
            QDir(staging).removeRecursively();
            return Result<>::failure(error);
        }
        DurableFile::syncFolder(paths.root());
    }
    return {};
}

} // namespace Startup
