/*
 * Replaces and creates files with plain system calls so that complete content is on disk before it
 * gets its final name. `replace` ties the steps together: make the folder, write and sync the
 * temporary file, rename it, sync the folder. The order matters, since a rename before the data
 * sync could leave the new name with incomplete content after a crash. The steps hand back an
 * empty string for success, which `replace` uses to skip the rest after the first error;
 * `createExclusive` returns a `Result` carrying the errno instead.
 */
#include "base/durablefile.h"

#include "base/fd.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
QString errnoText(const char *what, const QString &path, int err)
{
    return QStringLiteral("%1 %2: %3").arg(QString::fromLatin1(what), path, FdIo::errnoText(err));
}
} // namespace

namespace DurableFile {

QString writeNew(const QString &tmpPath, const QByteArray &bytes, mode_t mode)
{
    const QByteArray native = QFile::encodeName(tmpPath);
    if (::unlink(native.constData()) != 0 && errno != ENOENT)
        return errnoText("unlink", tmpPath, errno);
    // O_EXCL makes the open fail if the name has reappeared since the unlink, instead of writing
    // into someone else's file.
    Fd fd(::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd.valid())
        return errnoText("open", tmpPath, errno);
    if (const int error = FdIo::writeAll(fd.get(), bytes))
        return errnoText("write", tmpPath, error);
    if (::fdatasync(fd.get()) != 0)
        return errnoText("fdatasync", tmpPath, errno);
    // Closed explicitly because the destructor would drop an error that `close` reports.
    if (const int error = fd.close())
        return errnoText("close", tmpPath, error);
    return {};
}

QString renameOver(const QString &from, const QString &to)
{
    // rename(2) replaces the target atomically. When it refuses, the target is left as it
    // is: removing it first and renaming again could lose the old and the new content.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return {};
    return errnoText("rename", to, errno);
}

Result<> createExclusive(const QString &path, const QByteArray &bytes)
{
    Fd fd(::open(QFile::encodeName(path).constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return Result<>::failure(errnoText("open", path, errno), errno);
    int error = FdIo::writeAll(fd.get(), bytes);
    if (!error && ::fdatasync(fd.get()) != 0)
        error = errno;
    if (!error)
        error = fd.close();
    // A failed open has already returned, so the file removed here is one that this call created.
    if (error) {
        ::unlink(QFile::encodeName(path).constData());
        return Result<>::failure(errnoText("write", path, error), error);
    }
    return {};
}

QString syncFolder(const QString &folder)
{
    const Fd fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return errnoText("open", folder, errno);
    if (::fsync(fd.get()) != 0)
        return errnoText("fsync", folder, errno);
    return {};
}

QString makePath(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return {};
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create folder %1").arg(folder);
    return {};
}

// Only the target's folder is created, so `tmpPath` must lie in a folder that exists by then. It
// must also be on the same file system, as rename(2) fails with EXDEV across two.
QString replace(const QString &target, const QString &tmpPath, const QByteArray &bytes, mode_t mode)
{
    const QString folder = QFileInfo(target).absolutePath();
    QString error = makePath(folder);
    if (error.isEmpty())
        error = writeNew(tmpPath, bytes, mode);
    if (error.isEmpty())
        error = renameOver(tmpPath, target);
    if (!error.isEmpty()) {
        ::unlink(QFile::encodeName(tmpPath).constData());
        return error;
    }
    // The result is not passed on: the target already has its new content, and an error would tell
    // the caller that the replacement had not happened.
    syncFolder(folder);
    return {};
}

} // namespace DurableFile
