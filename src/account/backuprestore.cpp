// Restoring a backup archive over the data folder: the archive is checked as a whole,
// unpacked into a private folder beside the data folder (by several threads when it holds
// many entries), and only then moved into place, file by file, with a way back.
#include "account/backuparchive.h"

#include "account/backuparchivedetail.h"
#include "account/privatefolder.h"
#include "base/beneathdir.h"
#include "base/fd.h"
#include "base/log.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <quazip/quazip.h>
#include <quazip/unzip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace BackupArchive {

using namespace Detail;

namespace {

/// Room a restore leaves on the disk besides what it unpacks.
constexpr qint64 SpareDiskBytes = 64LL * 1024 * 1024;
/// Archives with fewer entries are unpacked by one thread; more go to several, each with
/// its own reader, since with small files most of the time is spent making files.
constexpr int EntriesPerThread = 2000;
constexpr int MaxThreads = 4;

const QString Damaged = QStringLiteral("备份文件已损坏或不完整");

/// One entry of an archive's directory, as a restore needs it.
struct EntryInfo {
    QString name;
    quint64 size = 0; ///< bytes it declares once unpacked
    unsigned type = 0; ///< the unix file type, 0 when the archive does not say
    unz64_file_pos position {}; ///< where a reader finds it
};

/// The bytes of the archive, mapped when the file allows: every reader is then a buffer
/// over the same memory, and the zip reader's many small seeks and reads cost no system
/// calls (for 20,000 small pictures, most of the time).
class ArchiveBytes
{
public:
    explicit ArchiveBytes(const QString &path)
        : m_file(path)
    {
    }
    bool open()
    {
        if (!m_file.open(QIODevice::ReadOnly))
            return false;
        const qint64 size = m_file.size();
        if (const uchar *mapped = size > 0 ? m_file.map(0, size) : nullptr)
            m_bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), size);
        return true;
    }
    QString errorString() const { return m_file.errorString(); }
    /// A device of its own for one reader.
    std::unique_ptr<QIODevice> device() const
    {
        if (m_bytes.isNull())
            return std::make_unique<QFile>(m_file.fileName());
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(m_bytes);
        return buffer;
    }

private:
    QFile m_file;
    QByteArray m_bytes;
};

/// One reader of the archive (a zip reader is not to be shared between threads).
struct Reader {
    explicit Reader(const ArchiveBytes &bytes)
        : device(bytes.device())
        , zip(device.get())
    {
        zip.setUtf8Enabled(true);
    }
    bool open() { return zip.open(QuaZip::mdUnzip); }
    unzFile unz() { return zip.getUnzFile(); }

    std::unique_ptr<QIODevice> device;
    QuaZip zip;
};

/// The archive's directory, read straight from the zip reader (its Qt layer makes a date
/// and a name map for every entry, which costs more than unpacking a small picture).
Result<QList<EntryInfo>> readDirectory(unzFile zip)
{
    unz_global_info64 global {};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK)
        return Result<QList<EntryInfo>>::failure(Damaged);
    QList<EntryInfo> entries;
    entries.reserve(qsizetype(qMin<ZPOS64_T>(global.number_entry, 1000000)));
    QByteArray name(0x10000, Qt::Uninitialized);
    int status = unzGoToFirstFile(zip);
    while (status == UNZ_OK) {
        unz_file_info64 info {};
        EntryInfo entry;
        if (unzGetCurrentFileInfo64(
                zip, &info, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0)
                != UNZ_OK
            || unzGetFilePos64(zip, &entry.position) != UNZ_OK)
            return Result<QList<EntryInfo>>::failure(Damaged);
        entry.name = QString::fromUtf8(name.constData(), qsizetype(info.size_filename));
        entry.size = quint64(info.uncompressed_size);
        entry.type = unsigned(info.external_fa >> 16) & S_IFMT;
        entries.append(std::move(entry));
        status = unzGoToNextFile(zip);
    }
    if (status != UNZ_END_OF_LIST_OF_FILE || quint64(entries.size()) != global.number_entry)
        return Result<QList<EntryInfo>>::failure(Damaged);
    return entries;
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
Result<qint64> checkDirectory(const QList<EntryInfo> &entries, const Limits &limits)
{
    if (entries.size() > limits.maxEntries)
        return Result<qint64>::failure(
            QStringLiteral("备份文件条目过多（%1）").arg(entries.size()));
    qint64 declared = 0;
    for (const EntryInfo &entry : entries) {
        const QString &name = entry.name;
        const bool folder = name.endsWith(QLatin1Char('/'));
        const QString relative = folder ? name.chopped(1) : name;
        if (!isSafeEntryName(relative))
            return Result<qint64>::failure(QStringLiteral("备份文件含有不安全的条目：") + name);
        if ((entry.type != 0 && entry.type != S_IFREG && entry.type != S_IFDIR)
            || (entry.type == S_IFDIR && !folder))
            return Result<qint64>::failure(QStringLiteral("备份文件含有链接或特殊条目：") + name);
        if (entry.size > quint64(limits.maxBytes - declared))
            return Result<qint64>::failure(QStringLiteral("备份文件解压后过大"));
        declared += qint64(entry.size);
    }
    return declared;
}

/// Makes every folder the entries need in `staging`, before any thread writes a file.
Result<> makeStagingFolders(const BeneathDir &into, const QList<EntryInfo> &entries)
{
    QSet<QString> folders;
    for (const EntryInfo &entry : entries) {
        const bool folder = entry.name.endsWith(QLatin1Char('/'));
        const QString relative = folder ? entry.name.chopped(1) : parentOf(entry.name);
        if (!relative.isEmpty())
            folders.insert(relative);
    }
    for (const QString &folder : std::as_const(folders)) {
        if (into.makeFolders(folder, 0755, BeneathDir::Links::Refused).status
            != BeneathDir::Status::Ok)
            return Result<>::failure(QStringLiteral("无法创建文件夹：") + folder);
    }
    return Result<>::success();
}

/// What the threads of one unpack share.
struct UnpackShared {
    const QList<EntryInfo> &entries;
    const BeneathDir &into;
    QString staging;
    qint64 maxBytes;
    std::atomic<qint64> written { 0 };
    std::atomic<int> done { 0 };
    std::atomic<bool> stop { false };
};

/// Unpacks the entries [from, to) with `reader`; the files written go to `files`. Between
/// entries, `between` runs (the first thread reports progress there).
Result<> unpackRange(Reader &reader, UnpackShared &shared, int from, int to, QStringList *files,
    const std::function<void()> &between)
{
    unzFile zip = reader.unz();
    QByteArray buffer(ChunkBytes, Qt::Uninitialized);
    // The folder the last file went into: the files of one folder follow each other.
    QString folderName;
    Fd folder;
    for (int index = from; index < to && !shared.stop; ++index) {
        const EntryInfo &entry = shared.entries.at(index);
        const QString &name = entry.name;
        if (!name.endsWith(QLatin1Char('/'))) {
            const QString parent = parentOf(name);
            if (!folder.valid() || parent != folderName) {
                // Folders of our own private folder, made without following any link.
                folder = parent.isEmpty()
                    ? openFolderPath(shared.staging)
                    : shared.into.open(parent, O_DIRECTORY | O_PATH, 0, BeneathDir::Links::Refused)
                          .fd;
                if (!folder.valid())
                    return Result<>::failure(QStringLiteral("无法创建文件夹：") + parent);
                folderName = parent;
            }
            Fd target(::openat(folder.get(), QFile::encodeName(nameOf(name)).constData(),
                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (!target.valid())
                return Result<>::failure(
                    QStringLiteral("无法写入 ") + name + QStringLiteral("：") + errnoText(errno));
            unz64_file_pos position = entry.position;
            if (unzGoToFilePos64(zip, &position) != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK)
                return Result<>::failure(QStringLiteral("备份文件已损坏：") + name);
            quint64 entryBytes = 0;
            for (;;) {
                const int n = unzReadCurrentFile(zip, buffer.data(), unsigned(buffer.size()));
                if (n < 0) {
                    unzCloseCurrentFile(zip);
                    return Result<>::failure(QStringLiteral("备份文件已损坏：") + name);
                }
                if (n == 0)
                    break;
                entryBytes += quint64(n);
                // An entry unpacking to more than it says is a bomb in disguise.
                if (entryBytes > entry.size || (shared.written += n) > shared.maxBytes) {
                    unzCloseCurrentFile(zip);
                    return Result<>::failure(QStringLiteral("备份文件解压后过大：") + name);
                }
                if (const int error = FdIo::writeAll(target.get(), buffer.left(n)); error) {
                    unzCloseCurrentFile(zip);
                    return Result<>::failure(errnoText(error));
                }
            }
            // Closing checks the entry's checksum: a damaged entry fails here.
            if (unzCloseCurrentFile(zip) != UNZ_OK || entryBytes != entry.size)
                return Result<>::failure(QStringLiteral("备份文件已损坏：") + name);
            if (const int error = target.close(); error)
                return Result<>::failure(errnoText(error));
            files->append(name);
        }
        ++shared.done;
        if (between)
            between();
    }
    return Result<>::success();
}

/// Unpacks every entry into `staging` (a folder of our own, which nobody else can reach),
/// checking that each unpacks to what it declares; the archive's Settings.json is unpacked
/// too. The files written go to `files`; `progress` is called on the calling thread.
Result<int> unpack(const ArchiveBytes &bytes, const QList<EntryInfo> &entries,
    const QString &staging, const Limits &limits, const Progress &progress, QStringList *files)
{
    const int count = int(entries.size());
    const BeneathDir into(staging);
    if (!into.isOpen())
        return Result<int>::failure(errnoText(into.openError()));
    if (const Result<> made = makeStagingFolders(into, entries); !made)
        return made.error();
    UnpackShared shared { entries, into, staging, limits.maxBytes };

    const int threads
        = qBound(1, qMin(count / EntriesPerThread, QThread::idealThreadCount()), MaxThreads);
    struct Part {
        int from = 0;
        int to = 0;
        std::unique_ptr<Reader> reader;
        QStringList files;
        Result<> result;
    };
    std::vector<Part> parts(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        Part &part = parts[size_t(t)];
        part.from = int(qint64(count) * t / threads);
        part.to = int(qint64(count) * (t + 1) / threads);
        part.reader = std::make_unique<Reader>(bytes);
        if (!part.reader->open())
            return Result<int>::failure(Damaged);
    }
    const auto run = [&shared](Part &part, const std::function<void()> &between) {
        part.result = unpackRange(*part.reader, shared, part.from, part.to, &part.files, between);
        if (!part.result)
            shared.stop = true;
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back([&run, &parts, t] { run(parts[size_t(t)], {}); });
    // Progress is told from this thread only, as the whole unpack moves on.
    int told = 0;
    run(parts[0], [&] {
        const int done = shared.done;
        if (progress && done > told) {
            told = done;
            progress(done, count);
        }
    });
    for (std::thread &helper : helpers)
        helper.join();
    for (Part &part : parts) {
        if (!part.result)
            return part.result.error();
        files->append(part.files);
    }
    if (progress && told < count)
        progress(count, count);
    return count;
}

/// One file or folder moved into the data folder, and what it replaced.
struct Moved {
    QString relative;
    bool folder = false; ///< a whole folder the data folder did not have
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

/// Moves the unpacked `files` (relative to `staging`) over the data folder, keeping every
/// file it replaces in `holding`; on a failure, puts everything back. A folder the data
/// folder does not have yet moves in whole, with one rename (a new device takes all its
/// folders so); into a folder it has, files move one by one. The number of files placed.
Result<int> moveIntoPlace(
    QStringList files, const QString &staging, const QString &dataRoot, const QString &holding)
{
    // In order, so the files of a folder follow each other (and those below a folder that
    // moved whole too); an entry named twice moves once.
    files.sort();
    files.erase(std::unique(files.begin(), files.end()), files.end());

    const BeneathDir data(dataRoot);
    if (!data.isOpen())
        return Result<int>::failure(errnoText(data.openError()));
    const Fd holdFd = openFolderPath(holding);
    if (!holdFd.valid())
        return Result<int>::failure(errnoText(errno));

    std::vector<Moved> done;
    QSet<QString> present; // folders of the data folder known to be there
    QString wholeFolder; // the last folder that moved in whole
    FolderPair folder;
    // Puts back what was moved; false when some file could not be put back.
    const auto rollBack = [&] {
        folder = {};
        bool whole = true;
        for (auto moved = done.rbegin(); moved != done.rend(); ++moved) {
            const QString parent = parentOf(moved->relative);
            const Fd into = openBelow(data, dataRoot, parent);
            const QByteArray name = QFile::encodeName(nameOf(moved->relative));
            if (moved->folder) {
                const Fd back = openFolderPath(staging + QLatin1Char('/') + parent);
                if (::renameat(into.get(), name.constData(), back.get(), name.constData()) != 0)
                    QDir(dataRoot + QLatin1Char('/') + moved->relative).removeRecursively();
                continue;
            }
            ::unlinkat(into.get(), name.constData(), 0);
            if (moved->replaced
                && ::renameat(holdFd.get(), moved->keptAs.toLatin1().constData(), into.get(),
                       name.constData())
                    != 0)
                whole = false;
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
    // The first folder on the way to `parent` that the data folder does not have, "" when
    // it has them all; nothing on an error.
    const auto firstMissing = [&](const QString &parent) -> std::optional<QString> {
        QString prefix;
        for (const QString &part : parent.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            prefix = prefix.isEmpty() ? part : prefix + QLatin1Char('/') + part;
            if (present.contains(prefix))
                continue;
            const auto probe = data.open(prefix, O_DIRECTORY | O_PATH);
            if (probe.status == BeneathDir::Status::NotFound)
                return prefix;
            if (probe.status != BeneathDir::Status::Ok)
                return std::nullopt;
            present.insert(prefix);
        }
        return QString();
    };

    for (const QString &relative : std::as_const(files)) {
        if (!wholeFolder.isEmpty() && relative.startsWith(wholeFolder)
            && relative.at(wholeFolder.size()) == QLatin1Char('/'))
            continue; // it came with its folder
        const QString parent = parentOf(relative);
        if (!folder.valid || folder.relative != parent) {
            folder = {};
            const std::optional<QString> missing = firstMissing(parent);
            if (!missing)
                return fail(QStringLiteral("无法写入数据文件夹：") + parent);
            if (!missing->isEmpty()) {
                // Its parent is there: the folder moves in with everything below it.
                const QString above = parentOf(*missing);
                const Fd into = openBelow(data, dataRoot, above);
                const Fd from = openFolderPath(staging + QLatin1Char('/') + above);
                const QByteArray name = QFile::encodeName(nameOf(*missing));
                if (!into.valid() || !from.valid()
                    || ::renameat2(from.get(), name.constData(), into.get(), name.constData(),
                           RENAME_NOREPLACE)
                        != 0)
                    return fail(QStringLiteral("无法写入数据文件夹：") + *missing);
                done.push_back({ *missing, true, false, {} });
                wholeFolder = *missing;
                continue;
            }
            folder.relative = parent;
            folder.target = openBelow(data, dataRoot, parent);
            folder.source = openFolderPath(staging + QLatin1Char('/') + parent);
            if (!folder.target.valid() || !folder.source.valid())
                return fail(QStringLiteral("无法写入数据文件夹：") + parent);
            folder.valid = true;
        }
        const QByteArray name = QFile::encodeName(nameOf(relative));
        Moved moved { relative, false, false, QString::number(done.size()) };
        // Most files are new: one rename that refuses to replace settles them.
        if (::renameat2(folder.source.get(), name.constData(), folder.target.get(),
                name.constData(), RENAME_NOREPLACE)
            == 0) {
            done.push_back(std::move(moved));
            continue;
        }
        if (errno != EEXIST && errno != EINVAL && errno != ENOSYS)
            return fail(relative + QStringLiteral("：") + errnoText(errno));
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
    // The restored files are on disk before the user is told (syncfs needs a descriptor
    // that is open for real, not a path handle).
    const Fd root(
        ::open(QFile::encodeName(dataRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid() || ::syncfs(root.get()) != 0)
        Log::line(QStringLiteral("恢复后同步磁盘失败: ") + errnoText(errno));
    return int(files.size());
}

} // namespace

Result<Restored> restore(
    const QString &archive, const QString &dataRoot, const Limits &limits, const Progress &progress)
{
    ArchiveBytes bytes(archive);
    if (!bytes.open())
        return Result<Restored>::failure(
            QStringLiteral("无法读取备份文件：") + bytes.errorString());
    Result<QList<EntryInfo>> entries = Error {};
    {
        Reader reader(bytes);
        if (!reader.open())
            return Result<Restored>::failure(Damaged);
        entries = readDirectory(reader.unz());
    }
    if (!entries)
        return entries.error();
    const Result<qint64> declared = checkDirectory(*entries, limits);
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

    QStringList files;
    const auto unpacked = unpack(bytes, *entries, staging, limits, progress, &files);
    if (!unpacked)
        return unpacked.error();

    Restored restored;
    restored.entries = *unpacked;
    const QString settingsPath = staging + QLatin1Char('/') + settingsEntry();
    if (files.contains(settingsEntry())) {
        QFile settings(settingsPath);
        if (!settings.open(QIODevice::ReadOnly))
            return Result<Restored>::failure(settings.errorString());
        restored.settingsJson = settings.readAll();
        restored.hadSettings = true;
        settings.close();
        QFile::remove(settingsPath);
        files.removeAll(settingsEntry());
    }
    // A data folder that is not there yet (a first start) is made to take the files.
    if (!QDir().mkpath(dataRoot))
        return Result<Restored>::failure(QStringLiteral("无法创建数据文件夹：") + dataRoot);
    const auto moved = moveIntoPlace(std::move(files), staging, dataRoot, holding);
    if (!moved) {
        if (moved.error().code == 1)
            (*work)->keep();
        return moved.error();
    }
    restored.files = *moved;
    return restored;
}

} // namespace BackupArchive
