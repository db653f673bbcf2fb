#include "account/backuparchive.h"

#include "account/backuparchivedetail.h"
#include "base/log.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <zlib.h>

#include <cstring>

namespace BackupArchive {

using namespace Detail;

namespace {

/// Files up to this size are read whole before their entry is begun, so a read that fails
/// never leaves an entry cut short; larger ones are streamed, and a failure part way starts
/// the archive again without them.
constexpr qint64 WholeReadBytes = 4 * ChunkBytes;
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
        if (withSettings && relative == settingsEntry()) {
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
        if (const auto added = addBytes(zip, settingsEntry(), settingsJson); !added)
            Log::line(QStringLiteral("设置导出失败: ") + added.error().text);
    }
    zip.close();
    if (zip.getZipError() != ZIP_OK)
        return Result<>::failure(
            QStringLiteral("无法写入备份文件（%1）").arg(zipError(zip.getZipError())));
    return Result<>::success();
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

} // namespace BackupArchive
