#include "base/filetree.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileTree {

namespace {

/// Name of the temporary sibling a file is written to before it is renamed into place.
/// Copies run one after another, so one name per folder is enough.
constexpr const char *TempName = ".wrenlet-copy.tmp";

/// Deeper folders than this are not entered: each level holds two open descriptors.
constexpr int MaxDepth = 128;

constexpr size_t BufferSize = 1 << 20;

/// An owned file descriptor.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    /// Closes now and reports the error of close.
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd = -1;
};

QString errorText(const QString &path, int err)
{
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
}

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QStringList components(const QString &below, bool *ok)
{
    const QStringList parts = below.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    *ok = std::none_of(parts.cbegin(), parts.cend(), [](const QString &part) {
        return part == QLatin1String(".") || part == QLatin1String("..");
    });
    return parts;
}

struct Opened {
    Fd fd;
    int err = 0; ///< errno of the failure, 0 on success
    QString error;
};

/// Opens a place: its base the ordinary way, each component below it without following
/// symbolic links. With `create`, missing folders are made (the base with its parents).
Opened openPlace(const Place &place, bool create, mode_t mode = 0777)
{
    Opened result;
    bool ok = false;
    const QStringList parts = components(place.below, &ok);
    if (!ok || place.base.isEmpty()) {
        result.err = EINVAL;
        result.error = errorText(place.path(), EINVAL);
        return result;
    }
    const QByteArray base = QFile::encodeName(place.base);
    Fd fd(::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() && errno == ENOENT && create) {
        QDir().mkpath(place.base);
        fd = Fd(::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!fd.valid()) {
        result.err = errno;
        result.error = errorText(place.base, result.err);
        return result;
    }
    QString reached = place.base;
    for (const QString &part : parts) {
        reached = joined(reached, part);
        const QByteArray name = QFile::encodeName(part);
        if (create && ::mkdirat(fd.get(), name.constData(), mode) != 0 && errno != EEXIST) {
            result.err = errno;
            result.error = errorText(reached, result.err);
            return result;
        }
        Fd next(
            ::openat(fd.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            result.err = errno;
            result.error = errorText(reached, result.err);
            return result;
        }
        fd = std::move(next);
    }
    result.fd = std::move(fd);
    return result;
}

/// Names in a folder, "." and ".." left out, sorted so that the order is stable.
bool listNames(int folderFd, std::vector<QByteArray> *names, int *err)
{
    const int copy = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        *err = errno;
        return false;
    }
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        *err = errno;
        ::close(copy);
        return false;
    }
    ::rewinddir(dir);
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->emplace_back(entry->d_name);
        errno = 0;
    }
    *err = errno;
    ::closedir(dir);
    std::sort(names->begin(), names->end());
    return *err == 0;
}

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Identity &) const = default;
};

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/// Copies the bytes of `in` to `out`: in the kernel where it can, else through a buffer.
int copyBytes(int in, int out, std::vector<char> &buffer)
{
    bool kernelCopy = true;
    off_t written = 0;
    for (;;) {
        if (kernelCopy) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, BufferSize * 16, 0);
            if (n > 0) {
                written += n;
                continue;
            }
            if (n == 0)
                return 0;
            if (errno == EINTR)
                continue;
            // Not supported between these files: go on with plain reads and writes.
            if (written == 0
                && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP
                    || errno == EPERM || errno == ETXTBSY)) {
                kernelCopy = false;
                continue;
            }
            return errno;
        }
        if (buffer.empty())
            buffer.resize(BufferSize);
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        const char *p = buffer.data();
        ssize_t left = n;
        while (left > 0) {
            const ssize_t w = ::write(out, p, size_t(left));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            p += w;
            left -= w;
        }
    }
}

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
        std::vector<QByteArray> names;
        int err = 0;
        if (!listNames(sourceFd, &names, &err)) {
            fail(errorText(sourcePath, err));
            return;
        }
        for (const QByteArray &name : names) {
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
                if (Identity { st.st_dev, st.st_ino } == m_destination)
                    continue; // the destination lies inside the source
                enterFolder(sourceFd, name, destFd, path, depth + 1);
            }
            // Symbolic links, pipes, sockets and devices are neither copied nor followed.
        }
    }

    void copyOne(int sourceFd, const QByteArray &name, int destFd, const QString &path)
    {
        Fd in(::openat(sourceFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!in.valid()) {
            fail(errorText(path, errno));
            return;
        }
        struct stat st {
        };
        if (::fstat(in.get(), &st) != 0) {
            fail(errorText(path, errno));
            return;
        }
        if (!S_ISREG(st.st_mode))
            return; // replaced by something else since it was listed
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
        Fd out(::openat(destFd, TempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
            (st.st_mode & 0666) | 0600));
        if (!out.valid()) {
            fail(errorText(path, errno));
            return;
        }
        int err = copyBytes(in.get(), out.get(), m_buffer);
        if (err == 0) {
            const timespec times[2] = { st.st_atim, st.st_mtim };
            ::futimens(out.get(), times);
        }
        if (out.close() != 0 && err == 0)
            err = errno;
        if (err == 0 && ::renameat(destFd, TempName, destFd, name.constData()) != 0)
            err = errno;
        if (err != 0) {
            ::unlinkat(destFd, TempName, 0);
            fail(errorText(path, err));
            return;
        }
        ++report.copied;
    }

    /// Counts every regular file below a folder that cannot be copied as failed.
    void failFolder(int sourceFd, const QString &sourcePath, const QString &error, int depth)
    {
        std::vector<QByteArray> names;
        int err = 0;
        if (depth > MaxDepth || !listNames(sourceFd, &names, &err)) {
            fail(error);
            return;
        }
        for (const QByteArray &name : names) {
            const QString path = joined(sourcePath, QFile::decodeName(name));
            struct stat st {
            };
            if (::fstatat(sourceFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISREG(st.st_mode)) {
                fail(path + QStringLiteral(" (") + error + QLatin1Char(')'));
            } else if (S_ISDIR(st.st_mode)) {
                Fd sub(::openat(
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
        Fd sub(
            ::openat(sourceFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.valid()) {
            fail(errorText(path, errno));
            return;
        }
        if (depth > MaxDepth) {
            fail(errorText(path, ELOOP));
            return;
        }
        if (::mkdirat(destFd, name.constData(), 0777) != 0 && errno != EEXIST) {
            failFolder(sub.get(), path, QString::fromLocal8Bit(std::strerror(errno)), depth);
            return;
        }
        Fd target(
            ::openat(destFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!target.valid()) {
            failFolder(sub.get(), path, QString::fromLocal8Bit(std::strerror(errno)), depth);
            return;
        }
        copyFolder(sub.get(), target.get(), path, depth);
    }

    void fail(const QString &error)
    {
        ++report.failed;
        report.errors.append(error);
    }

    const CopyOptions &m_options;
    Identity m_destination;
    std::vector<char> m_buffer;
};

Identity identityOf(int fd)
{
    struct stat st {
    };
    if (::fstat(fd, &st) != 0)
        return {};
    return { st.st_dev, st.st_ino };
}

void removeBelow(
    int folderFd, const QString &folderPath, Removal what, QStringList *errors, int depth)
{
    std::vector<QByteArray> names;
    int err = 0;
    if (!listNames(folderFd, &names, &err)) {
        errors->append(errorText(folderPath, err));
        return;
    }
    for (const QByteArray &name : names) {
        const QString path = joined(folderPath, QFile::decodeName(name));
        struct stat st {
        };
        if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                errors->append(errorText(path, errno));
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (what == Removal::FilesOnly)
                continue;
            Fd sub(::openat(
                folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.valid() || depth > MaxDepth) {
                errors->append(errorText(path, sub.valid() ? ELOOP : errno));
                continue;
            }
            removeBelow(sub.get(), path, Removal::Everything, errors, depth + 1);
            if (::unlinkat(folderFd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                errors->append(errorText(path, errno));
        } else if (S_ISREG(st.st_mode) || what == Removal::Everything) {
            // A symbolic link is removed itself; what it points to stays.
            if (::unlinkat(folderFd, name.constData(), 0) != 0 && errno != ENOENT)
                errors->append(errorText(path, errno));
        }
    }
}

} // namespace

QString Place::path() const
{
    return below.isEmpty() ? base : joined(base, below);
}

Place Place::child(const QString &name) const
{
    return { base, below.isEmpty() ? name : below + QLatin1Char('/') + name };
}

void Report::add(const Report &other)
{
    copied += other.copied;
    failed += other.failed;
    sourceMissing = sourceMissing || other.sourceMissing;
    errors += other.errors;
}

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..") && !name.contains(QChar(0));
}

Report copyTree(const Place &source, const Place &destination, const CopyOptions &options)
{
    Report report;
    Opened from = openPlace(source, false);
    if (!from.fd.valid()) {
        if (from.err == ENOENT || from.err == ENOTDIR) {
            report.sourceMissing = true;
        } else {
            report.errors.append(from.error);
            ++report.failed;
        }
        return report;
    }
    Opened to = openPlace(destination, true, options.createMode);
    const Identity target = to.fd.valid() ? identityOf(to.fd.get()) : Identity {};
    Copier copier(options, target);
    if (!to.fd.valid()) {
        copier.failFolder(from.fd.get(), source.path(), to.error, 0);
        return copier.report;
    }
    if (identityOf(from.fd.get()) == target) {
        report.errors.append(errorText(source.path(), EINVAL));
        ++report.failed;
        return report;
    }
    copier.copyFolder(from.fd.get(), to.fd.get(), source.path(), 0);
    return copier.report;
}

Report copyFile(const Place &sourceFolder, const QString &name, const Place &destinationFolder,
    const CopyOptions &options)
{
    Report report;
    const QString path = joined(sourceFolder.path(), name);
    if (!isPlainName(name)) {
        report.errors.append(errorText(path, EINVAL));
        ++report.failed;
        return report;
    }
    Opened from = openPlace(sourceFolder, false);
    if (!from.fd.valid()) {
        report.errors.append(from.error);
        ++report.failed;
        return report;
    }
    Opened to = openPlace(destinationFolder, true, options.createMode);
    if (!to.fd.valid()) {
        report.errors.append(to.error);
        ++report.failed;
        return report;
    }
    const QByteArray native = QFile::encodeName(name);
    struct stat st {
    };
    if (::fstatat(from.fd.get(), native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        report.errors.append(errorText(path, errno));
        ++report.failed;
        return report;
    }
    if (!S_ISREG(st.st_mode))
        return report;
    Copier copier(options, identityOf(to.fd.get()));
    copier.copyOne(from.fd.get(), native, to.fd.get(), path);
    return copier.report;
}

bool isFolder(const Place &place)
{
    return openPlace(place, false).fd.valid();
}

bool isRegularFile(const Place &folder, const QString &name)
{
    if (!isPlainName(name))
        return false;
    const Opened opened = openPlace(folder, false);
    struct stat st {
    };
    return opened.fd.valid()
        && ::fstatat(opened.fd.get(), QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW)
        == 0
        && S_ISREG(st.st_mode);
}

std::optional<QByteArray> readRegularFile(const Place &folder, const QString &name)
{
    if (!isPlainName(name))
        return std::nullopt;
    const Opened opened = openPlace(folder, false);
    if (!opened.fd.valid())
        return std::nullopt;
    Fd in(::openat(opened.fd.get(), QFile::encodeName(name).constData(),
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {
    };
    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(in.get(), chunk, sizeof chunk);
        if (n == 0)
            return bytes;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        bytes.append(chunk, n);
    }
}

QString writeFile(const Place &folder, const QString &name, const QByteArray &bytes, mode_t mode)
{
    const QString path = joined(folder.path(), name);
    if (!isPlainName(name))
        return errorText(path, EINVAL);
    const Opened opened = openPlace(folder, true, 0700);
    if (!opened.fd.valid())
        return opened.error;
    const int dir = opened.fd.get();
    ::unlinkat(dir, TempName, 0);
    Fd out(::openat(dir, TempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out.valid())
        return errorText(path, errno);
    int err = 0;
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0 && err == 0) {
        const ssize_t n = ::write(out.get(), p, size_t(left));
        if (n < 0) {
            if (errno != EINTR)
                err = errno;
            continue;
        }
        p += n;
        left -= n;
    }
    if (out.close() != 0 && err == 0)
        err = errno;
    if (err == 0 && ::renameat(dir, TempName, dir, QFile::encodeName(name).constData()) != 0)
        err = errno;
    if (err != 0) {
        ::unlinkat(dir, TempName, 0);
        return errorText(path, err);
    }
    return {};
}

QString syncFileSystem(const Place &place)
{
    const Opened opened = openPlace(place, false);
    if (!opened.fd.valid())
        return opened.error;
    return ::syncfs(opened.fd.get()) == 0 ? QString() : errorText(place.path(), errno);
}

QString makeFolder(const Place &place, mode_t mode)
{
    const Opened opened = openPlace(place, true, mode);
    return opened.fd.valid() ? QString() : opened.error;
}

QStringList removeContents(const Place &place, Removal what)
{
    QStringList errors;
    const Opened opened = openPlace(place, false);
    if (!opened.fd.valid()) {
        if (opened.err != ENOENT)
            errors.append(opened.error);
        return errors;
    }
    removeBelow(opened.fd.get(), place.path(), what, &errors, 0);
    return errors;
}

QStringList removeFolder(const Place &place)
{
    bool ok = false;
    QStringList parts = components(place.below, &ok);
    if (!ok || parts.isEmpty())
        return { errorText(place.path(), EINVAL) };
    const QString last = parts.takeLast();
    const Opened parent = openPlace(Place { place.base, parts.join(QLatin1Char('/')) }, false);
    if (!parent.fd.valid())
        return parent.err == ENOENT ? QStringList() : QStringList { parent.error };
    const QByteArray name = QFile::encodeName(last);
    struct stat st {
    };
    if (::fstatat(parent.fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? QStringList() : QStringList { errorText(place.path(), errno) };
    QStringList errors;
    if (S_ISDIR(st.st_mode)) {
        Fd folder(::openat(
            parent.fd.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid())
            return { errorText(place.path(), errno) };
        removeBelow(folder.get(), place.path(), Removal::Everything, &errors, 0);
    }
    // Anything else in the folder's place (a symbolic link) is removed itself, never followed.
    const int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
    if (::unlinkat(parent.fd.get(), name.constData(), flags) != 0 && errno != ENOENT)
        errors.append(errorText(place.path(), errno));
    return errors;
}

} // namespace FileTree
