/*
 * Copies a folder tree or a single file between places and sums up the outcome in a `Report`.
 * `copyTree` opens both ends and starts `Copier`, whose `copyFolder` and `enterFolder` call each
 * other down the tree while `copyOne` handles the files; `copyFile` uses `copyOne` alone. Work
 * below the two opened folders goes through descriptors and single names, not full paths, which
 * serve for messages. A failed entry is recorded and its siblings are still copied. When a folder
 * cannot be made or opened at the destination, `failFolder` walks the source side to record the
 * files that were lost.
 */
#include "base/filetree.h"

#include "base/filetreedetail.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The copies of FileTree: a walk over real folders and regular files only, each file
// written through a temporary sibling and a rename.

namespace FileTree {

using Detail::errorText;
using Detail::joined;
using Detail::MaxDepth;
using Detail::TempName;

namespace {

// Device and inode together identify a folder whatever path led to it, which a comparison of path
// texts could not do.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Identity &) const = default;
};

Identity identityOf(int fd)
{
    struct stat st {
    };
    if (::fstat(fd, &st) != 0)
        return {};
    return { st.st_dev, st.st_ino };
}

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Carries the report and the copy buffer across the whole walk, so the buffer is allocated at most
// once. The options are held by reference and must outlive the object.
class Copier
{
public:
    Copier(const CopyOptions &options, Identity destination)
        : m_options(options)
        , m_destination(destination)
    {
    }

    Report report;

    void copyFolder(int sourceFd, int destFd, const QString &sourcePath, int depth)
    {
        const Result<std::vector<QByteArray>> names = FdIo::listNames(sourceFd);
        if (!names) {
            fail(errorText(sourcePath, names.error().code));
            return;
        }
        for (const QByteArray &name : *names) {
            // Skipped names apply to the top folder only; the same name deeper down is copied.
            if (depth == 0 && m_options.skipNames.contains(QFile::decodeName(name)))
                continue;
            const QString path = joined(sourcePath, QFile::decodeName(name));
            struct stat st {
            };
            if (::fstatat(sourceFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                fail(errorText(path, errno));
                continue;
            }
            if (S_ISREG(st.st_mode)) {
                copyOne(sourceFd, name, destFd, path);
            } else if (S_ISDIR(st.st_mode)) {
                // Copying "a" into "a/backup" would otherwise enter "backup" and copy the fresh
                // copies into themselves, one level deeper each time.
                if (Identity { st.st_dev, st.st_ino } == m_destination)
                    continue; // the destination lies inside the source
                enterFolder(sourceFd, name, destFd, path, depth + 1);
            }
            // Symbolic links, pipes, sockets and devices are neither copied nor followed.
        }
    }

    void copyOne(int sourceFd, const QByteArray &name, int destFd, const QString &path)
    {
        // O_NOFOLLOW and O_NONBLOCK cover a name swapped after the listing: a link is refused, and
        // a pipe does not block the open while waiting for a writer.
        const Fd in(
            ::openat(sourceFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!in.valid()) {
            fail(errorText(path, errno));
            return;
        }
        struct stat st {
        };
        // Looks at the opened file rather than the earlier listing, so type, mode and times belong
        // to the very file whose bytes are read.
        if (::fstat(in.get(), &st) != 0) {
            fail(errorText(path, errno));
            return;
        }
        if (!S_ISREG(st.st_mode))
            return; // replaced by something else since it was listed
        // Same size and same modification time, to the nanosecond, count as unchanged. Such a file
        // is still added to `copied`, so that number means files in place rather than files
        // written.
        if (m_options.skipUnchanged) {
            struct stat existing {
            };
            if (::fstatat(destFd, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG(existing.st_mode) && existing.st_size == st.st_size
                && sameTime(existing.st_mtim, st.st_mtim)) {
                ++report.copied;
                return;
            }
        }
        ::unlinkat(destFd, TempName, 0);
        // Keeps the read and write bits and lets the owner always read and write: 0755 becomes
        // 0644, and 0444 becomes 0644 too. The umask may then take bits away.
        Fd out(::openat(destFd, TempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
            (st.st_mode & 0666) | 0600));
        if (!out.valid()) {
            fail(errorText(path, errno));
            return;
        }
        int error = FdIo::copyBytes(in.get(), out.get(), m_buffer);
        // Times are set after the last write, which would otherwise move them on. The modification
        // time is what a later run with `skipUnchanged` compares.
        if (error == 0) {
            const timespec times[2] = { st.st_atim, st.st_mtim };
            ::futimens(out.get(), times);
        }
        // Closes in either case, but an earlier error is kept, as it names the actual cause.
        if (const int closed = out.close(); error == 0)
            error = closed;
        // Both names are in the same folder, so the rename swaps the finished file in atomically;
        // until then an existing file keeps its old content.
        if (error == 0 && ::renameat(destFd, TempName, destFd, name.constData()) != 0)
            error = errno;
        if (error != 0) {
            ::unlinkat(destFd, TempName, 0);
            fail(errorText(path, error));
            return;
        }
        ++report.copied;
    }

    /// Counts every regular file below a folder that cannot be copied as failed.
    void failFolder(int sourceFd, const QString &sourcePath, const QString &error, int depth)
    {
        // Below the depth limit the listing is replaced by an empty error, so a folder that is too
        // deep is recorded as one failure, just like one that cannot be listed.
        const Result<std::vector<QByteArray>> names = depth > MaxDepth
            ? Result<std::vector<QByteArray>>(Error {})
            : FdIo::listNames(sourceFd);
        if (!names) {
            fail(error);
            return;
        }
        for (const QByteArray &name : *names) {
            const QString path = joined(sourcePath, QFile::decodeName(name));
            struct stat st {
            };
            if (::fstatat(sourceFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISREG(st.st_mode)) {
                fail(path + QStringLiteral(" (") + error + QLatin1Char(')'));
            } else if (S_ISDIR(st.st_mode)) {
                const Fd sub(::openat(
                    sourceFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (sub.valid())
                    failFolder(sub.get(), path, error, depth + 1);
            }
        }
    }

private:
    void enterFolder(
        int sourceFd, const QByteArray &name, int destFd, const QString &path, int depth)
    {
        // The source folder is opened and the depth checked before `mkdirat`, so a folder that
        // cannot be entered leaves no empty counterpart at the destination.
        const Fd sub(
            ::openat(sourceFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.valid()) {
            fail(errorText(path, errno));
            return;
        }
        if (depth > MaxDepth) {
            fail(errorText(path, ELOOP));
            return;
        }
        // EEXIST is fine, since copying into an existing tree merges with it. The open that
        // follows fails if the existing name is a link or not a folder.
        if (::mkdirat(destFd, name.constData(), 0777) != 0 && errno != EEXIST) {
            failFolder(sub.get(), path, FdIo::errnoText(errno), depth);
            return;
        }
        const Fd target(
            ::openat(destFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!target.valid()) {
            failFolder(sub.get(), path, FdIo::errnoText(errno), depth);
            return;
        }
        copyFolder(sub.get(), target.get(), path, depth);
    }

    // The one place where `Copier` records a failure, which keeps the count and the list of texts
    // in step.
    void fail(const QString &error)
    {
        ++report.failed;
        report.errors.append(error);
    }

    const CopyOptions &m_options;
    Identity m_destination;
    std::vector<char> m_buffer;
};

Report failure(const QString &error)
{
    Report report;
    report.errors.append(error);
    ++report.failed;
    return report;
}

} // namespace

// Opens the source first, so a missing one returns before the destination is touched. It is
// reported through `sourceMissing` rather than as an error.
Report copyTree(const Place &source, const Place &destination, const CopyOptions &options)
{
    const Result<Fd> from = openFolder(source);
    if (!from) {
        if (from.error().code == ENOENT || from.error().code == ENOTDIR) {
            Report report;
            report.sourceMissing = true;
            return report;
        }
        return failure(from.error().text);
    }
    const Result<Fd> to = openFolder(destination, true, options.createMode);
    const Identity target = to ? identityOf(to->get()) : Identity {};
    Copier copier(options, target);
    if (!to) {
        // With no destination at all, the files of the source are each recorded as failed with the
        // destination's error.
        copier.failFolder(from->get(), source.path(), to.error().text, 0);
        return copier.report;
    }
    // Refuses to copy a folder onto itself, even when two different paths lead to it. Two
    // identities that could not be read also compare equal and end here.
    if (identityOf(from->get()) == target)
        return failure(errorText(source.path(), EINVAL));
    copier.copyFolder(from->get(), to->get(), source.path(), 0);
    return copier.report;
}

// Copies one file by name. A name that does not exist is a failure, whereas a link, folder or
// other non-regular entry yields an empty report, matching how the tree walk passes over links and
// special files.
Report copyFile(const Place &sourceFolder, const QString &name, const Place &destinationFolder,
    const CopyOptions &options)
{
    const QString path = joined(sourceFolder.path(), name);
    if (!isPlainName(name))
        return failure(errorText(path, EINVAL));
    const Result<Fd> from = openFolder(sourceFolder);
    if (!from)
        return failure(from.error().text);
    const Result<Fd> to = openFolder(destinationFolder, true, options.createMode);
    if (!to)
        return failure(to.error().text);
    const QByteArray native = QFile::encodeName(name);
    struct stat st {
    };
    if (::fstatat(from->get(), native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failure(errorText(path, errno));
    if (!S_ISREG(st.st_mode))
        return {};
    Copier copier(options, identityOf(to->get()));
    copier.copyOne(from->get(), native, to->get(), path);
    return copier.report;
}

} // namespace FileTree
