#include "base/filetree.h"

#include "base/beneathdir.h"
#include "base/filetreedetail.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileTree {

namespace Detail {

QString errorText(const QString &path, int error)
{
    return path + QStringLiteral(": ") + FdIo::errnoText(error);
}

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace Detail

using Detail::errorText;
using Detail::joined;

namespace {

QStringList components(const QString &below, bool *ok)
{
    QStringList parts = below.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    *ok = std::none_of(parts.cbegin(), parts.cend(), [](const QString &part) {
        return part == QLatin1String(".") || part == QLatin1String("..");
    });
    return parts;
}

void removeBelow(
    int folderFd, const QString &folderPath, Removal what, QStringList *errors, int depth)
{
    const Result<std::vector<QByteArray>> names = FdIo::listNames(folderFd);
    if (!names) {
        errors->append(errorText(folderPath, names.error().code));
        return;
    }
    for (const QByteArray &name : *names) {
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
            if (!sub.valid() || depth > Detail::MaxDepth) {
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

Result<Fd> openFolder(const Place &place, bool create, mode_t mode)
{
    bool ok = false;
    components(place.below, &ok);
    if (!ok || place.base.isEmpty())
        return Error { errorText(place.path(), EINVAL), EINVAL };
    std::optional<BeneathDir> base;
    base.emplace(place.base);
    if (!base->isOpen() && base->openError() == ENOENT && create) {
        QDir().mkpath(place.base);
        base.emplace(place.base);
    }
    if (!base->isOpen())
        return Error { errorText(place.base, base->openError()), base->openError() };
    // Nothing below the base is followed when it is a link: a link reads as no folder.
    BeneathDir::Handle folder = create
        ? base->makeFolders(place.below, mode, BeneathDir::Links::Refused)
        : base->open(place.below, O_RDONLY | O_DIRECTORY, 0, BeneathDir::Links::Refused);
    if (folder.status != BeneathDir::Status::Ok) {
        const int error = folder.error ? folder.error : ENOTDIR;
        return Error { errorText(place.path(), error), error };
    }
    return std::move(folder.fd);
}

bool isFolder(const Place &place)
{
    return openFolder(place).ok();
}

bool isRegularFile(const Place &folder, const QString &name)
{
    if (!isPlainName(name))
        return false;
    const Result<Fd> opened = openFolder(folder);
    struct stat st {
    };
    return opened
        && ::fstatat(opened->get(), QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW)
        == 0
        && S_ISREG(st.st_mode);
}

std::optional<QByteArray> readRegularFile(const Place &folder, const QString &name)
{
    if (!isPlainName(name))
        return std::nullopt;
    const Result<Fd> opened = openFolder(folder);
    if (!opened)
        return std::nullopt;
    const Fd in(::openat(opened->get(), QFile::encodeName(name).constData(),
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {
    };
    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    Result<QByteArray> bytes = FdIo::readAll(in.get());
    if (!bytes)
        return std::nullopt;
    return std::move(bytes).value();
}

Result<> writeFile(const Place &folder, const QString &name, const QByteArray &bytes, mode_t mode)
{
    const QString path = joined(folder.path(), name);
    if (!isPlainName(name))
        return Result<>::failure(errorText(path, EINVAL), EINVAL);
    const Result<Fd> opened = openFolder(folder, true, 0700);
    if (!opened)
        return opened.error();
    const int dir = opened->get();
    ::unlinkat(dir, Detail::TempName, 0);
    Fd out(::openat(
        dir, Detail::TempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out.valid()) {
        const int error = errno;
        return Result<>::failure(errorText(path, error), error);
    }
    int error = FdIo::writeAll(out.get(), bytes);
    if (const int closed = out.close(); error == 0)
        error = closed;
    if (error == 0
        && ::renameat(dir, Detail::TempName, dir, QFile::encodeName(name).constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlinkat(dir, Detail::TempName, 0);
        return Result<>::failure(errorText(path, error), error);
    }
    return Result<>::success();
}

Result<> syncFileSystem(const Place &place)
{
    const Result<Fd> opened = openFolder(place);
    if (!opened)
        return opened.error();
    if (::syncfs(opened->get()) != 0) {
        const int error = errno;
        return Result<>::failure(errorText(place.path(), error), error);
    }
    return Result<>::success();
}

Result<> makeFolder(const Place &place, mode_t mode)
{
    const Result<Fd> opened = openFolder(place, true, mode);
    if (!opened)
        return opened.error();
    return Result<>::success();
}

QStringList removeContents(const Place &place, Removal what)
{
    QStringList errors;
    const Result<Fd> opened = openFolder(place);
    if (!opened) {
        if (opened.error().code != ENOENT)
            errors.append(opened.error().text);
        return errors;
    }
    removeBelow(opened->get(), place.path(), what, &errors, 0);
    return errors;
}

QStringList removeFolder(const Place &place)
{
    bool ok = false;
    QStringList parts = components(place.below, &ok);
    if (!ok || parts.isEmpty())
        return { errorText(place.path(), EINVAL) };
    const QString last = parts.takeLast();
    const Result<Fd> parent = openFolder(Place { place.base, parts.join(QLatin1Char('/')) });
    if (!parent)
        return parent.error().code == ENOENT ? QStringList() : QStringList { parent.error().text };
    const QByteArray name = QFile::encodeName(last);
    struct stat st {
    };
    if (::fstatat(parent->get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? QStringList() : QStringList { errorText(place.path(), errno) };
    QStringList errors;
    if (S_ISDIR(st.st_mode)) {
        const Fd folder(::openat(
            parent->get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid())
            return { errorText(place.path(), errno) };
        removeBelow(folder.get(), place.path(), Removal::Everything, &errors, 0);
    }
    // Anything else in the folder's place (a symbolic link) is removed itself, never followed.
    const int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
    if (::unlinkat(parent->get(), name.constData(), flags) != 0 && errno != ENOENT)
        errors.append(errorText(place.path(), errno));
    return errors;
}

} // namespace FileTree
