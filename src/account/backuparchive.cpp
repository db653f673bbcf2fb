#include "account/backuparchive.h"

#include "account/privatefolder.h"
#include "base/beneathdir.h"
#include "base/fd.h"
#include "base/log.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <quazip/quazipnewinfo.h>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace BackupArchive {

namespace {

constexpr qint64 ChunkBytes = 256 * 1024;
/// Files up to this size are read whole before their entry is begun, so a read that fails
/// never leaves an entry cut short; larger ones are streamed, and a failure part way starts
/// the archive again without them.
constexpr qint64 WholeReadBytes = 4 * ChunkBytes;
/// Room a restore leaves on the disk besides what it unpacks.
constexpr qint64 SpareDiskBytes = 64LL * 1024 * 1024;

const QString SettingsEntry = QStringLiteral("Settings.json");

/// Pictures are compressed already; deflating them again costs time and saves nothing.
bool isStoredAsIs(const QString &path)
{
    static const QStringList kinds { QStringLiteral("png"), QStringLiteral("jpg"),
        QStringLiteral("jpeg"), QStringLiteral("webp"), QStringLiteral("gif") };
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && path.lastIndexOf(QLatin1Char('/')) < dot
        && kinds.contains(path.mid(dot + 1).toLower());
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

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1024 / 1024, 'f', 1);
}

QString zipError(int code)
{
    return QStringLiteral("zip 错误 %1").arg(code);
}

/// Makes `path` anew as an empty file only its owner may read.
bool createPrivateFile(const QString &path)
{
    QFile::remove(path);
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

/// One file of the data folder to pack.
struct Candidate {
    QString relative;
    qint64 size = 0;
};

/// What adding one file came to.
struct Added {
    enum Kind {
        Done,
        Unreadable, ///< nothing of it went in
        CutShort, ///< its entry was begun and could not be finished: the archive is spoilt
        ZipFailed, ///< the archive itself could not be written
    } kind
        = Done;
    QString error;
};

qint64 readChunk(const ReadChunk &read, QFile &in, const QString &relative, char *into, qint64 max)
{
    return read ? read(in, relative, into, max) : in.read(into, max);
}

Added addFile(QuaZip &zip, const QString &path, const QString &relative, qint64 size,
    QByteArray &buffer, const ReadChunk &read)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return { Added::Unreadable, in.errorString() };
    QByteArray whole;
    const bool small = size <= WholeReadBytes;
    if (small) {
        // Read to the end as it is now (a file may have grown since it was listed).
        whole.reserve(size);
        for (;;) {
            const qint64 n = readChunk(read, in, relative, buffer.data(), buffer.size());
            if (n < 0)
                return { Added::Unreadable, in.errorString() };
            if (n == 0)
                break;
            whole.append(buffer.constData(), n);
        }
    }
    const bool stored = isStoredAsIs(relative);
    QuaZipFile out(&zip);
    QuaZipNewInfo info(relative, path);
    if (!out.open(QIODevice::WriteOnly, info, nullptr, 0, stored ? 0 : Z_DEFLATED,
            stored ? 0 : Z_DEFAULT_COMPRESSION))
        return { Added::ZipFailed, zipError(out.getZipError()) };
    if (small) {
        if (out.write(whole) != whole.size()) {
            out.close();
            return { Added::ZipFailed, zipError(out.getZipError()) };
        }
    } else {
        for (;;) {
            const qint64 n = readChunk(read, in, relative, buffer.data(), buffer.size());
            if (n < 0) {
                out.close();
                return { Added::CutShort, in.errorString() };
            }
            if (n == 0)
                break;
            if (out.write(buffer.constData(), n) != n) {
                out.close();
                return { Added::ZipFailed, zipError(out.getZipError()) };
            }
        }
    }
    out.close();
    if (out.getZipError() != ZIP_OK)
        return { Added::ZipFailed, zipError(out.getZipError()) };
    return {};
}

Result<> addBytes(QuaZip &zip, const QString &name, const QByteArray &bytes)
{
    QuaZipFile out(&zip);
    QuaZipNewInfo info(name);
    info.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!out.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, Z_DEFAULT_COMPRESSION))
        return Result<>::failure(zipError(out.getZipError()));
    const bool written = out.write(bytes) == bytes.size();
    out.close();
    if (!written || out.getZipError() != ZIP_OK)
        return Result<>::failure(zipError(out.getZipError()));
    return Result<>::success();
}

/// Every file the pack takes, with the names it must leave out noted in `leftOut`.
QList<Candidate> listFiles(const QString &dataRoot, bool withSettings, QStringList *leftOut)
{
    QList<Candidate> files;
    const QDir root(dataRoot);
    QDirIterator it(
        dataRoot, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || !info.isFile())
            continue;
        const QString relative = root.relativeFilePath(path);
        if (isUnderResources(relative))
            continue;
        if (withSettings && relative == SettingsEntry) {
            // The settings of this run take the name; the file is a leftover of a restore
            // whose settings could not be applied.
            Log::line(QStringLiteral("打包跳过: ") + path + QStringLiteral(" (与设置快照同名)"));
            continue;
        }
        if (!isSafeEntryName(relative)) {
            Log::line(
                QStringLiteral("打包跳过: ") + path + QStringLiteral(" (文件名无法用于恢复)"));
            leftOut->append(relative);
            continue;
        }
        files.append({ relative, info.size() });
    }
    return files;
}

/// One pass of writing the archive; `excluded` grows when a file fails part way, and the
/// pass then ends early with `restart` set.
Result<> writeArchive(const QString &dataRoot, const QList<Candidate> &files,
    const QByteArray &settingsJson, const QString &archive, const Progress &progress,
    const ReadChunk &read, QSet<int> *excluded, int *reported, bool *restart)
{
    *restart = false;
    if (!createPrivateFile(archive))
        return Result<>::failure(QStringLiteral("无法创建备份文件：") + archive);
    QuaZip zip(archive);
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdCreate))
        return Result<>::failure(
            QStringLiteral("无法创建备份文件（%1）").arg(zipError(zip.getZipError())));
    QByteArray buffer(ChunkBytes, Qt::Uninitialized);
    const QDir root(dataRoot);
    const int count = int(files.size());
    for (int i = 0; i < count; ++i) {
        if (!excluded->contains(i)) {
            const Candidate &file = files.at(i);
            const QString path = root.filePath(file.relative);
            const Added added = addFile(zip, path, file.relative, file.size, buffer, read);
            if (added.kind != Added::Done) {
                Log::line(QStringLiteral("打包跳过: ") + path + QStringLiteral(" (") + added.error
                    + QStringLiteral(")"));
            }
            if (added.kind == Added::ZipFailed) {
                zip.close();
                return Result<>::failure(QStringLiteral("无法写入备份文件（%1）").arg(added.error));
            }
            if (added.kind == Added::Unreadable || added.kind == Added::CutShort)
                excluded->insert(i);
            if (added.kind == Added::CutShort) {
                zip.close();
                *restart = true;
                return Result<>::success();
            }
        }
        // A pass begun again reports nothing until it is past where the last one was.
        if (progress && i + 1 > *reported) {
            *reported = i + 1;
            progress(i + 1, count);
        }
    }
    if (!settingsJson.isEmpty()) {
        if (const auto added = addBytes(zip, SettingsEntry, settingsJson); !added)
            Log::line(QStringLiteral("设置导出失败: ") + added.error().text);
    }
    zip.close();
    if (zip.getZipError() != ZIP_OK)
        return Result<>::failure(
            QStringLiteral("无法写入备份文件（%1）").arg(zipError(zip.getZipError())));
    return Result<>::success();
}

/// The unix file type of an entry, 0 when the archive does not say.
unsigned entryType(const QuaZipFileInfo64 &info)
{
    return (info.externalAttr >> 16) & S_IFMT;
}

QString parentOf(const QString &relative)
{
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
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

/// Checks the archive's directory as a whole before anything is written: names, kinds,
/// the number of entries and the bytes they declare. The bytes declared, on success.
Result<qint64> checkDirectory(const QList<QuaZipFileInfo64> &infos, const Limits &limits)
{
    if (infos.size() > limits.maxEntries)
        return Result<qint64>::failure(QStringLiteral("备份文件条目过多（%1）").arg(infos.size()));
    qint64 declared = 0;
    for (const QuaZipFileInfo64 &info : infos) {
        const QString &name = info.name;
        const bool folder = name.endsWith(QLatin1Char('/'));
        const QString relative = folder ? name.chopped(1) : name;
        const unsigned type = entryType(info);
        if (!isSafeEntryName(relative))
            return Result<qint64>::failure(QStringLiteral("备份文件含有不安全的条目：") + name);
        if ((type != 0 && type != S_IFREG && type != S_IFDIR) || (type == S_IFDIR && !folder))
            return Result<qint64>::failure(QStringLiteral("备份文件含有链接或特殊条目：") + name);
        if (info.uncompressedSize > quint64(limits.maxBytes - declared))
            return Result<qint64>::failure(QStringLiteral("备份文件解压后过大"));
        declared += qint64(info.uncompressedSize);
    }
    return declared;
}

/// Unpacks every entry into `staging`, checking that each unpacks to what it declares;
/// the archive's Settings.json is unpacked too.
Result<int> unpack(
    QuaZip &zip, const QString &staging, const Limits &limits, const Progress &progress)
{
    const int count = zip.getEntriesCount();
    const BeneathDir into(staging);
    if (!into.isOpen())
        return Result<int>::failure(errnoText(into.openError()));
    QByteArray buffer(ChunkBytes, Qt::Uninitialized);
    qint64 written = 0;
    int index = 0;
    QSet<QString> made; // folders of the staging tree made so far
    const auto makeFolder = [&](const QString &relative) {
        if (relative.isEmpty() || made.contains(relative))
            return true;
        if (into.makeFolders(relative, 0755, BeneathDir::Links::Refused).status
            != BeneathDir::Status::Ok)
            return false;
        made.insert(relative);
        return true;
    };
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info))
            return Result<int>::failure(QStringLiteral("备份文件已损坏或不完整"));
        const QString name = info.name;
        if (name.endsWith(QLatin1Char('/'))) {
            if (!makeFolder(name.chopped(1)))
                return Result<int>::failure(QStringLiteral("无法创建文件夹：") + name);
        } else {
            const QString parent = parentOf(name);
            if (!makeFolder(parent))
                return Result<int>::failure(QStringLiteral("无法创建文件夹：") + parent);
            auto target
                = into.open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644, BeneathDir::Links::Refused);
            if (target.status != BeneathDir::Status::Ok)
                return Result<int>::failure(QStringLiteral("无法写入 ") + name
                    + QStringLiteral("：") + errnoText(target.error));
            QuaZipFile in(&zip);
            if (!in.open(QIODevice::ReadOnly))
                return Result<int>::failure(QStringLiteral("备份文件已损坏：") + name);
            const qint64 declared = qint64(info.uncompressedSize);
            qint64 entryBytes = 0;
            for (;;) {
                const qint64 n = in.read(buffer.data(), buffer.size());
                if (n < 0) {
                    in.close();
                    return Result<int>::failure(QStringLiteral("备份文件已损坏：") + name);
                }
                if (n == 0)
                    break;
                entryBytes += n;
                written += n;
                // An entry unpacking to more than it says is a bomb in disguise.
                if (entryBytes > declared || written > limits.maxBytes) {
                    in.close();
                    return Result<int>::failure(QStringLiteral("备份文件解压后过大：") + name);
                }
                if (const int error = FdIo::writeAll(target.fd.get(), buffer.left(n)); error) {
                    in.close();
                    return Result<int>::failure(errnoText(error));
                }
            }
            in.close();
            // Closing checks the entry's checksum: a damaged entry fails here.
            if (in.getZipError() != UNZ_OK || entryBytes != declared)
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
    return index;
}

/// One file moved into the data folder, and what it replaced.
struct Moved {
    QString relative;
    bool replaced = false;
    QString keptAs; ///< name of the replaced file in the holding folder
};

/// The folder a file goes into and the folder it comes from, kept while files of the
/// same folder follow each other.
struct FolderPair {
    QString relative;
    Fd target;
    Fd source;
    bool valid = false;
};

/// Moves the unpacked files over the data folder one by one, keeping every file it
/// replaces in `holding`; on a failure, puts everything back.
Result<int> moveIntoPlace(const QString &staging, const QString &dataRoot, const QString &holding)
{
    QStringList files;
    QDirIterator it(staging, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    const QDir stagingDir(staging);
    while (it.hasNext())
        files.append(stagingDir.relativeFilePath(it.next()));
    files.sort();

    const BeneathDir data(dataRoot);
    if (!data.isOpen())
        return Result<int>::failure(errnoText(data.openError()));
    const Fd holdFd = openFolderPath(holding);
    if (!holdFd.valid())
        return Result<int>::failure(errnoText(errno));

    std::vector<Moved> done;
    done.reserve(size_t(files.size()));
    QStringList createdFolders;
    QSet<QString> knownFolders; // folders of the data folder that exist or were made
    FolderPair folder;
    // Puts back what was moved; false when some file could not be put back.
    const auto rollBack = [&] {
        folder = {};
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
        for (auto made = createdFolders.rbegin(); made != createdFolders.rend(); ++made) {
            const Fd parent = openBelow(data, dataRoot, parentOf(*made));
            ::unlinkat(parent.get(), QFile::encodeName(nameOf(*made)).constData(), AT_REMOVEDIR);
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
        if (!folder.valid || folder.relative != parent) {
            // Note the folders this restore creates, so a failure can take them away again.
            QString prefix;
            for (const QString &part : parent.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
                prefix = prefix.isEmpty() ? part : prefix + QLatin1Char('/') + part;
                if (knownFolders.contains(prefix))
                    continue;
                const auto probe = data.open(prefix, O_DIRECTORY | O_PATH);
                if (probe.status == BeneathDir::Status::NotFound) {
                    createdFolders.append(prefix);
                } else if (probe.status != BeneathDir::Status::Ok) {
                    return fail(QStringLiteral("无法写入数据文件夹：") + prefix);
                }
                knownFolders.insert(prefix);
            }
            folder = {};
            folder.relative = parent;
            if (parent.isEmpty()) {
                folder.target = openFolderPath(dataRoot);
            } else {
                auto made = data.makeFolders(parent, 0755);
                if (made.status == BeneathDir::Status::Ok)
                    folder.target = std::move(made.fd);
            }
            folder.source = openFolderPath(staging + QLatin1Char('/') + parent);
            if (!folder.target.valid() || !folder.source.valid())
                return fail(QStringLiteral("无法写入数据文件夹：") + parent);
            folder.valid = true;
        }
        const QByteArray name = QFile::encodeName(nameOf(relative));
        Moved moved { relative, false, QString::number(done.size()) };
        struct stat st {
        };
        if (::fstatat(folder.target.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode))
                return fail(QStringLiteral("数据文件夹中已有同名文件夹：") + relative);
            if (::renameat(folder.target.get(), name.constData(), holdFd.get(),
                    moved.keptAs.toLatin1().constData())
                != 0)
                return fail(relative + QStringLiteral("：") + errnoText(errno));
            moved.replaced = true;
        }
        if (::renameat(folder.source.get(), name.constData(), folder.target.get(), name.constData())
            != 0) {
            const QString error = errnoText(errno);
            if (moved.replaced)
                ::renameat(holdFd.get(), moved.keptAs.toLatin1().constData(), folder.target.get(),
                    name.constData());
            return fail(relative + QStringLiteral("：") + error);
        }
        done.push_back(std::move(moved));
    }
    // The restored files are on disk before the user is told.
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

QString restoreWorkPrefix(const QString &dataRoot)
{
    return QLatin1Char('.') + QFileInfo(dataRoot).fileName() + QStringLiteral(".restore-");
}

Result<Packed> pack(const QString &dataRoot, const QByteArray &settingsJson, const QString &archive,
    const Progress &progress, const Limits &limits, const ReadChunk &read)
{
    Packed packed;
    QStringList misnamed;
    const QList<Candidate> files = listFiles(dataRoot, !settingsJson.isEmpty(), &misnamed);
    // What a restore would refuse is refused here, before anything is uploaded.
    const qsizetype entries = files.size() + (settingsJson.isEmpty() ? 0 : 1);
    if (entries > limits.maxEntries)
        return Result<Packed>::failure(
            QStringLiteral("数据文件过多（%1 个，一个备份最多 %2 个），无法备份")
                .arg(files.size())
                .arg(limits.maxEntries - 1));
    qint64 bytes = settingsJson.size();
    for (const Candidate &file : files)
        bytes += file.size;
    if (bytes > limits.maxBytes)
        return Result<Packed>::failure(
            QStringLiteral("数据过大（%1 MB，一个备份最多 %2 MB），无法备份")
                .arg(megabytes(bytes), megabytes(limits.maxBytes)));

    QSet<int> excluded;
    int reported = 0;
    // A file that fails part way has spoilt the archive: it is written again without it.
    for (bool restart = true; restart;) {
        const Result<> written = writeArchive(
            dataRoot, files, settingsJson, archive, progress, read, &excluded, &reported, &restart);
        if (!written) {
            QFile::remove(archive);
            return written.error();
        }
    }
    packed.leftOut = misnamed;
    for (int i = 0; i < files.size(); ++i) {
        if (excluded.contains(i)) {
            packed.leftOut.append(files.at(i).relative);
        } else {
            ++packed.files;
            packed.bytes += files.at(i).size;
        }
    }
    return packed;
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
    QuaZip zip(archive);
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdUnzip))
        return Result<Restored>::failure(QStringLiteral("备份文件已损坏或不完整"));
    const QList<QuaZipFileInfo64> infos = zip.getFileInfoList64();
    if (zip.getZipError() != UNZ_OK || infos.size() != zip.getEntriesCount())
        return Result<Restored>::failure(QStringLiteral("备份文件已损坏或不完整"));
    const Result<qint64> declared = checkDirectory(infos, limits);
    if (!declared)
        return declared.error();

    const QString beside = QFileInfo(dataRoot).absolutePath();
    QDir().mkpath(beside);
    struct statvfs disk {
    };
    if (::statvfs(QFile::encodeName(beside).constData(), &disk) == 0) {
        const qint64 room = qint64(disk.f_bavail) * qint64(disk.f_frsize);
        if (*declared + SpareDiskBytes > room)
            return Result<Restored>::failure(
                QStringLiteral("磁盘空间不足，无法恢复（需要约 %1 MB）")
                    .arg(megabytes(*declared + SpareDiskBytes)));
    }

    // The work folder is private and beside the data folder, so files move in by rename.
    auto work = PrivateFolder::create(beside, restoreWorkPrefix(dataRoot));
    if (!work)
        return Result<Restored>::failure(QStringLiteral("无法创建恢复用的临时文件夹"));
    const QString staging = (*work)->filePath(QStringLiteral("files"));
    const QString holding = (*work)->filePath(QStringLiteral("replaced"));
    if (!QDir().mkdir(staging) || !QDir().mkdir(holding))
        return Result<Restored>::failure(QStringLiteral("无法创建恢复用的临时文件夹"));

    const auto unpacked = unpack(zip, staging, limits, progress);
    zip.close();
    if (!unpacked)
        return unpacked.error();

    Restored restored;
    restored.entries = *unpacked;
    const QString settingsPath = staging + QLatin1Char('/') + SettingsEntry;
    if (QFileInfo(settingsPath).isFile()) {
        QFile settings(settingsPath);
        if (!settings.open(QIODevice::ReadOnly))
            return Result<Restored>::failure(settings.errorString());
        restored.settingsJson = settings.readAll();
        restored.hadSettings = true;
        settings.close();
        QFile::remove(settingsPath);
    }
    // A data folder that is not there yet (a first start) is made to take the files.
    if (!QDir().mkpath(dataRoot))
        return Result<Restored>::failure(QStringLiteral("无法创建数据文件夹：") + dataRoot);
    const auto moved = moveIntoPlace(staging, dataRoot, holding);
    if (!moved) {
        if (moved.error().code == 1)
            (*work)->keep();
        return moved.error();
    }
    restored.files = *moved;
    return restored;
}

} // namespace BackupArchive
