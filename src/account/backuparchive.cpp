#include "account/backuparchive.h"

#include "base/beneathdir.h"
#include "base/fd.h"
#include "base/json.h"
#include "base/log.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTemporaryDir>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <quazip/quazipnewinfo.h>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace BackupArchive {

namespace {

constexpr qint64 ChunkBytes = 256 * 1024;

/// Pictures are compressed already; deflating them again costs time and saves nothing.
bool isStoredAsIs(const QString &path)
{
    static const QStringList kinds { QStringLiteral("png"), QStringLiteral("jpg"),
        QStringLiteral("jpeg"), QStringLiteral("webp"), QStringLiteral("gif") };
    return kinds.contains(QFileInfo(path).suffix().toLower());
}

bool isUnderResources(const QString &relative)
{
    return relative.startsWith(QLatin1String("Resources/"))
        || relative.startsWith(QLatin1String("Resources\\"));
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

Result<> addFile(QuaZip &zip, const QString &path, const QString &name, QByteArray &buffer)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return Result<>::failure(in.errorString());
    const bool stored = isStoredAsIs(name);
    QuaZipFile out(&zip);
    QuaZipNewInfo info(name, path);
    if (!out.open(QIODevice::WriteOnly, info, nullptr, 0, stored ? 0 : Z_DEFLATED,
            stored ? 0 : Z_DEFAULT_COMPRESSION))
        return Result<>::failure(QStringLiteral("zip 错误 %1").arg(out.getZipError()));
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            out.close();
            return Result<>::failure(in.errorString());
        }
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n) {
            out.close();
            return Result<>::failure(QStringLiteral("zip 错误 %1").arg(out.getZipError()));
        }
    }
    out.close();
    if (out.getZipError() != ZIP_OK)
        return Result<>::failure(QStringLiteral("zip 错误 %1").arg(out.getZipError()));
    return Result<>::success();
}

Result<> addBytes(QuaZip &zip, const QString &name, const QByteArray &bytes)
{
    QuaZipFile out(&zip);
    QuaZipNewInfo info(name);
    info.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!out.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, Z_DEFAULT_COMPRESSION))
        return Result<>::failure(QStringLiteral("zip 错误 %1").arg(out.getZipError()));
    const bool written = out.write(bytes) == bytes.size();
    out.close();
    if (!written || out.getZipError() != ZIP_OK)
        return Result<>::failure(QStringLiteral("zip 错误 %1").arg(out.getZipError()));
    return Result<>::success();
}

/// The unix file type of an entry, 0 when the archive does not say.
unsigned entryType(const QuaZipFileInfo64 &info)
{
    return (info.externalAttr >> 16) & S_IFMT;
}

QString parentOf(const QString &relative)
{
    const int slash = relative.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relative.left(slash);
}

QString nameOf(const QString &relative)
{
    return relative.section(QLatin1Char('/'), -1);
}

Fd openFolderPath(const QString &path)
{
    return Fd(::open(QFile::encodeName(path).constData(), O_DIRECTORY | O_PATH | O_CLOEXEC));
}

/// A folder below `root` (any folder of the data folder; "" is the root itself).
Fd openBelow(const BeneathDir &root, const QString &rootPath, const QString &relative)
{
    if (relative.isEmpty())
        return openFolderPath(rootPath);
    auto handle = root.open(relative, O_DIRECTORY | O_PATH);
    return handle.status == BeneathDir::Status::Ok ? std::move(handle.fd) : Fd();
}

/// Unpacks every entry into `staging`, checking each; the archive's Settings.json is
/// unpacked too.
Result<int> unpack(
    const QString &archive, const QString &staging, const Limits &limits, const Progress &progress)
{
    QuaZip zip(archive);
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdUnzip))
        return Result<int>::failure(QStringLiteral("备份文件已损坏或不完整"));
    const int count = zip.getEntriesCount();
    if (count < 0)
        return Result<int>::failure(QStringLiteral("备份文件已损坏或不完整"));
    if (count > limits.maxEntries)
        return Result<int>::failure(QStringLiteral("备份文件条目过多（%1）").arg(count));
    const BeneathDir into(staging);
    if (!into.isOpen())
        return Result<int>::failure(errnoText(into.openError()));
    QByteArray buffer(ChunkBytes, Qt::Uninitialized);
    qint64 written = 0;
    int index = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info))
            return Result<int>::failure(QStringLiteral("备份文件已损坏或不完整"));
        const QString name = info.name;
        const bool folder = name.endsWith(QLatin1Char('/'));
        const QString relative = folder ? name.chopped(1) : name;
        const unsigned type = entryType(info);
        if (!isSafeEntryName(relative))
            return Result<int>::failure(QStringLiteral("备份文件含有不安全的条目：") + name);
        if ((type != 0 && type != S_IFREG && type != S_IFDIR) || (type == S_IFDIR && !folder))
            return Result<int>::failure(QStringLiteral("备份文件含有链接或特殊条目：") + name);
        if (folder) {
            if (into.makeFolders(relative, 0755, BeneathDir::Links::Refused).status
                != BeneathDir::Status::Ok)
                return Result<int>::failure(QStringLiteral("无法创建文件夹：") + relative);
        } else {
            if (info.uncompressedSize > quint64(limits.maxBytes - written))
                return Result<int>::failure(QStringLiteral("备份文件解压后过大"));
            const QString parent = parentOf(relative);
            if (!parent.isEmpty()
                && into.makeFolders(parent, 0755, BeneathDir::Links::Refused).status
                    != BeneathDir::Status::Ok)
                return Result<int>::failure(QStringLiteral("无法创建文件夹：") + parent);
            auto target = into.open(
                relative, O_WRONLY | O_CREAT | O_TRUNC, 0644, BeneathDir::Links::Refused);
            if (target.status != BeneathDir::Status::Ok)
                return Result<int>::failure(QStringLiteral("无法写入 ") + relative
                    + QStringLiteral("：") + errnoText(target.error));
            QuaZipFile in(&zip);
            if (!in.open(QIODevice::ReadOnly))
                return Result<int>::failure(QStringLiteral("备份文件已损坏：") + name);
            for (;;) {
                const qint64 n = in.read(buffer.data(), buffer.size());
                if (n < 0) {
                    in.close();
                    return Result<int>::failure(QStringLiteral("备份文件已损坏：") + name);
                }
                if (n == 0)
                    break;
                written += n;
                if (written > limits.maxBytes) {
                    in.close();
                    return Result<int>::failure(QStringLiteral("备份文件解压后过大"));
                }
                if (const int error = FdIo::writeAll(target.fd.get(), buffer.left(n)); error) {
                    in.close();
                    return Result<int>::failure(errnoText(error));
                }
            }
            in.close();
            // Closing checks the entry's checksum: a damaged entry fails here.
            if (in.getZipError() != UNZ_OK)
                return Result<int>::failure(QStringLiteral("备份文件已损坏：") + name);
            if (const int error = target.fd.close(); error)
                return Result<int>::failure(errnoText(error));
        }
        ++index;
        if (progress)
            progress(index, count);
    }
    if (zip.getZipError() != UNZ_OK || index != count)
        return Result<int>::failure(QStringLiteral("备份文件已损坏或不完整"));
    zip.close();
    return index;
}

/// Every JSON file of the unpacked tree must parse (an empty file reads as "{}").
Result<> checkJson(const QString &staging)
{
    QDirIterator it(staging, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return Result<>::failure(file.errorString());
        const QByteArray text = file.readAll();
        // Qt's own reader is the fast check; a top-level value that is no object or array
        // (which it refuses) gets the full reader.
        QJsonParseError error;
        QJsonDocument::fromJson(text, &error);
        if (error.error != QJsonParseError::NoError && !text.trimmed().isEmpty()
            && !Json::parseOrdered(text))
            return Result<>::failure(QStringLiteral("备份中的文件不是有效的 JSON：")
                + QDir(staging).relativeFilePath(path));
    }
    return Result<>::success();
}

/// One file moved into the data folder, and what it replaced.
struct Moved {
    QString relative;
    bool replaced = false;
    QString keptAs; ///< name of the replaced file in the holding folder
};

/// Moves the unpacked files over the data folder one by one, keeping every file it
/// replaces in `holding`; on a failure, puts everything back.
Result<int> moveIntoPlace(const QString &staging, const QString &dataRoot, const QString &holding)
{
    QStringList files;
    QDirIterator it(staging, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(staging).relativeFilePath(it.next()));
    files.sort();

    const BeneathDir data(dataRoot);
    if (!data.isOpen())
        return Result<int>::failure(errnoText(data.openError()));
    const Fd holdFd = openFolderPath(holding);
    if (!holdFd.valid())
        return Result<int>::failure(errnoText(errno));

    std::vector<Moved> done;
    QStringList createdFolders;
    // Puts back what was moved; false when some file could not be put back.
    const auto rollBack = [&] {
        bool whole = true;
        for (auto moved = done.rbegin(); moved != done.rend(); ++moved) {
            const Fd parent = openBelow(data, dataRoot, parentOf(moved->relative));
            const QByteArray name = QFile::encodeName(nameOf(moved->relative));
            ::unlinkat(parent.get(), name.constData(), 0);
            if (moved->replaced
                && ::renameat(holdFd.get(), moved->keptAs.toLatin1().constData(), parent.get(),
                       name.constData())
                    != 0)
                whole = false;
        }
        for (auto folder = createdFolders.rbegin(); folder != createdFolders.rend(); ++folder) {
            const Fd parent = openBelow(data, dataRoot, parentOf(*folder));
            ::unlinkat(parent.get(), QFile::encodeName(nameOf(*folder)).constData(), AT_REMOVEDIR);
        }
        return whole;
    };
    // Code 1: some replaced files could not be put back and are still in `holding`.
    const auto fail = [&](const QString &text) {
        if (rollBack())
            return Result<int>::failure(text);
        return Result<int>::failure(
            text + QStringLiteral("（被替换的文件保存在 ") + holding + QStringLiteral("）"), 1);
    };

    for (const QString &relative : std::as_const(files)) {
        const QString parent = parentOf(relative);
        // Note the folders this restore creates, so a failure can take them away again.
        QString prefix;
        for (const QString &part : parent.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            prefix = prefix.isEmpty() ? part : prefix + QLatin1Char('/') + part;
            if (createdFolders.contains(prefix))
                continue;
            const auto probe = data.open(prefix, O_DIRECTORY | O_PATH);
            if (probe.status == BeneathDir::Status::NotFound) {
                createdFolders.append(prefix);
            } else if (probe.status != BeneathDir::Status::Ok) {
                return fail(QStringLiteral("无法写入数据文件夹：") + prefix);
            }
        }
        Fd parentFd;
        if (parent.isEmpty()) {
            parentFd = openFolderPath(dataRoot);
        } else {
            auto made = data.makeFolders(parent, 0755);
            if (made.status == BeneathDir::Status::Ok)
                parentFd = std::move(made.fd);
        }
        const Fd fromFd = openFolderPath(staging + QLatin1Char('/') + parent);
        if (!parentFd.valid() || !fromFd.valid())
            return fail(QStringLiteral("无法写入数据文件夹：") + parent);
        const QByteArray name = QFile::encodeName(nameOf(relative));
        Moved moved { relative, false, QString::number(done.size()) };
        struct stat st {
        };
        if (::fstatat(parentFd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode))
                return fail(QStringLiteral("数据文件夹中已有同名文件夹：") + relative);
            if (::renameat(parentFd.get(), name.constData(), holdFd.get(),
                    moved.keptAs.toLatin1().constData())
                != 0)
                return fail(relative + QStringLiteral("：") + errnoText(errno));
            moved.replaced = true;
        }
        if (::renameat(fromFd.get(), name.constData(), parentFd.get(), name.constData()) != 0) {
            const QString error = errnoText(errno);
            if (moved.replaced)
                ::renameat(holdFd.get(), moved.keptAs.toLatin1().constData(), parentFd.get(),
                    name.constData());
            return fail(relative + QStringLiteral("：") + error);
        }
        done.push_back(std::move(moved));
    }
    // The restored files are on disk before the user is told to restart.
    const Fd root = openFolderPath(dataRoot);
    if (root.valid())
        ::syncfs(root.get());
    return int(done.size());
}

} // namespace

QString temporaryFolder()
{
    const QString tmp = qEnvironmentVariable("TMPDIR");
    return tmp.isEmpty() ? QStringLiteral("/tmp") : tmp;
}

QString archivePath(const QString &folder)
{
    return folder + QStringLiteral("/wrenlet_")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"))
        + QStringLiteral(".zip");
}

Result<> pack(const QString &dataRoot, const QByteArray &settingsJson, const QString &archive,
    const Progress &progress)
{
    QFile::remove(archive);
    QStringList files;
    const QDir root(dataRoot);
    QDirIterator it(
        dataRoot, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || !info.isFile())
            continue;
        const QString relative = root.relativeFilePath(path);
        if (!isUnderResources(relative))
            files.append(relative);
    }

    QuaZip zip(archive);
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdCreate))
        return Result<>::failure(
            QStringLiteral("无法创建备份文件（zip 错误 %1）").arg(zip.getZipError()));
    QByteArray buffer(ChunkBytes, Qt::Uninitialized);
    for (int i = 0; i < files.size(); ++i) {
        const QString path = root.filePath(files[i]);
        if (const auto added = addFile(zip, path, files[i], buffer); !added)
            Log::line(QStringLiteral("打包跳过: ") + path + QStringLiteral(" (")
                + added.error().text + QStringLiteral(")"));
        if (progress)
            progress(i + 1, int(files.size()));
    }
    if (!settingsJson.isEmpty()) {
        if (const auto added = addBytes(zip, QStringLiteral("Settings.json"), settingsJson); !added)
            Log::line(QStringLiteral("设置导出失败: ") + added.error().text);
    }
    zip.close();
    if (zip.getZipError() != ZIP_OK) {
        QFile::remove(archive);
        return Result<>::failure(
            QStringLiteral("无法写入备份文件（zip 错误 %1）").arg(zip.getZipError()));
    }
    return Result<>::success();
}

Limits Limits::forArchive(qint64 archiveBytes)
{
    return Limits { 64ll * 1024 * 1024 + 100 * qMax<qint64>(archiveBytes, 0), 8000 };
}

bool isSafeEntryName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QChar(0)) || name.size() > 1024)
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

Result<Restored> restore(
    const QString &archive, const QString &dataRoot, const Limits &limits, const Progress &progress)
{
    const QFileInfo rootInfo(dataRoot);
    const QString beside = rootInfo.absolutePath();
    QTemporaryDir staging(
        beside + QStringLiteral("/.") + rootInfo.fileName() + QStringLiteral(".restore-XXXXXX"));
    QTemporaryDir holding(
        beside + QStringLiteral("/.") + rootInfo.fileName() + QStringLiteral(".replaced-XXXXXX"));
    if (!staging.isValid() || !holding.isValid())
        return Result<Restored>::failure(QStringLiteral("无法创建恢复用的临时文件夹"));

    const auto unpacked = unpack(archive, staging.path(), limits, progress);
    if (!unpacked)
        return unpacked.error();
    if (const auto json = checkJson(staging.path()); !json)
        return json.error();

    Restored restored;
    restored.entries = *unpacked;
    const QString settingsPath = staging.path() + QStringLiteral("/Settings.json");
    if (QFileInfo(settingsPath).isFile()) {
        QFile settings(settingsPath);
        if (!settings.open(QIODevice::ReadOnly))
            return Result<Restored>::failure(settings.errorString());
        restored.settingsJson = settings.readAll();
        restored.hadSettings = true;
        settings.close();
        QFile::remove(settingsPath);
    }
    const auto moved = moveIntoPlace(staging.path(), dataRoot, holding.path());
    if (!moved) {
        if (moved.error().code == 1)
            holding.setAutoRemove(false);
        return moved.error();
    }
    restored.files = *moved;
    return restored;
}

} // namespace BackupArchive
