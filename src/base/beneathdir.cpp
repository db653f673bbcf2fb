/*
 * Resolves relative paths from one root descriptor so that the result cannot lie outside that
 * folder. `open` turns away paths that are absolute or contain a NUL, then hands the rest either
 * to `openat2` or to a walk that opens one component after another; both report through the same
 * `Handle` statuses. The walk keeps a stack of opened folders, so ".." means stepping back along
 * it rather than asking the file system. `makeFolders` is built on `open` and goes through it
 * again for each prefix. The only state that changes after construction is the process-wide switch
 * that forces the walk.
 */
#include "base/beneathdir.h"

#include <QFile>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <deque>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Atomic because `open` reads it on each call, possibly on a different thread from the one that
// sets it.
std::atomic<bool> forceWalk { false };
constexpr int MaxLinks = 40; // the kernel's own limit for one lookup
constexpr int MaxRaceRetries = 16;

BeneathDir::Handle failure(BeneathDir::Status status, int error = 0)
{
    return { status, Fd(), error };
}

// EXDEV is how `openat2` reports a path leaving the root; the walk passes the same code for an
// absolute link target. ENOTDIR counts as missing, like ENOENT, which is what lets `makeFolders`
// treat both alike.
BeneathDir::Status statusOf(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return BeneathDir::Status::NotFound;
    case EXDEV:
    case ELOOP:
        return BeneathDir::Status::Escapes;
    default:
        return BeneathDir::Status::Failed;
    }
}

/// A link where a folder or file is expected, when links are refused: it reads as missing.
BeneathDir::Handle refusedLink()
{
    return failure(BeneathDir::Status::NotFound, ENOTDIR);
}

// Calls by number, passing the size of the structure, which tells the kernel which revision of
// `open_how` it is given.
long openat2Call(int dirfd, const char *path, open_how *how)
{
    return syscall(SYS_openat2, dirfd, path, how, sizeof(open_how));
}

/// The folders walked so far, the root first.
class FolderChain
{
public:
    // Works on a duplicate, so destroying the chain closes its own descriptors and leaves the root
    // of the `BeneathDir` open.
    explicit FolderChain(int root) { m_fds.emplace_back(::dup(root)); }

    bool valid() const { return m_fds.front().valid(); }
    int top() const { return m_fds.back().get(); }
    void push(Fd fd) { m_fds.push_back(std::move(fd)); }
    /// Goes to the parent; false at the root.
    bool pop()
    {
        // The root entry is never removed. This keeps `front` and `back` valid and turns a ".." at
        // the root into an escape.
        if (m_fds.size() == 1)
            return false;
        m_fds.pop_back();
        return true;
    }

private:
    std::vector<Fd> m_fds;
};

// Splits a path and drops the parts that do not move: "a//./b" becomes "a", "b". ".." is kept,
// because the walk has to act on it.
std::deque<QByteArray> componentsOf(const QByteArray &path)
{
    std::deque<QByteArray> parts;
    for (const QByteArray &part : path.split('/'))
        if (!part.isEmpty() && part != ".")
            parts.push_back(part);
    return parts;
}

// Tells whether nothing but empty and "." parts remain. Spliced link targets are not filtered by
// `componentsOf`, so for a target "sub/." the walk must still see "sub" as the last real component
// and open it with the caller's flags.
bool onlyDots(const std::deque<QByteArray> &parts)
{
    for (const QByteArray &p : parts)
        if (!p.isEmpty() && p != ".")
            return false;
    return true;
}

/// The target of `name` in `dirfd` when it is a symbolic link.
std::optional<QByteArray> linkTarget(int dirfd, const QByteArray &name)
{
    struct stat st {
    };
    if (::fstatat(dirfd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return std::nullopt;
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlinkat(dirfd, name.constData(), target.data(), target.size());
    // `readlinkat` cuts a long target silently. A completely filled buffer may therefore be a
    // truncated target and is rejected rather than followed to a wrong place.
    if (n < 0 || n >= target.size())
        return std::nullopt;
    target.truncate(n);
    return target;
}

} // namespace

BeneathDir::BeneathDir(const QString &root)
    : m_root(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (!m_root.valid())
        m_openError = errno;
}

bool BeneathDir::kernelResolvesBeneath()
{
    // Initialised once, thread-safely, by a trial call on the current folder, so a kernel or
    // sandbox that refuses `openat2` is found before any real path depends on it.
    static const bool available = [] {
        open_how how {};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = openat2Call(AT_FDCWD, ".", &how);
        if (fd < 0)
            return false; // ENOSYS on older kernels, EPERM under some sandboxes
        ::close(int(fd));
        return true;
    }();
    return available;
}

void BeneathDir::setForceComponentWalk(bool force)
{
    forceWalk = force;
}

BeneathDir::Handle BeneathDir::open(
    const QString &relative, int flags, unsigned mode, Links links) const
{
    if (!m_root.valid())
        return failure(Status::Failed, m_openError);
    const QByteArray path = QFile::encodeName(relative);
    // The system calls stop at the first NUL, so they would open a shorter path than the one asked
    // for.
    if (path.contains('\0'))
        return failure(Status::Escapes);
    if (path.startsWith('/'))
        return failure(Status::Escapes);
    if (!forceWalk && kernelResolvesBeneath())
        return openWithKernel(path.isEmpty() ? QByteArray(".") : path, flags, mode, links);
    return openByWalking(path, flags, mode, links);
}

BeneathDir::Handle BeneathDir::openWithKernel(
    const QByteArray &path, int flags, unsigned mode, Links links) const
{
    open_how how {};
    how.flags = quint64(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    if (links == Links::Refused)
        how.resolve |= RESOLVE_NO_SYMLINKS;
    // The retries are bounded so that constant renaming nearby cannot hold the caller forever;
    // after 16 rounds the result is Failed with EAGAIN.
    for (int attempt = 0; attempt < MaxRaceRetries; ++attempt) {
        const long fd = openat2Call(m_root.get(), path.constData(), &how);
        if (fd >= 0)
            return { Status::Ok, Fd(int(fd)), 0 };
        const int error = errno;
        // With RESOLVE_NO_SYMLINKS, ELOOP means that a link was met. Without this case `statusOf`
        // would call it Escapes, and the two ways of resolving would disagree.
        if (error == ELOOP && links == Links::Refused)
            return refusedLink();
        if (error != EAGAIN) // EAGAIN: a rename raced the lookup; the kernel asks to retry
            return failure(statusOf(error), error);
    }
    return failure(Status::Failed, EAGAIN);
}

// Consumes the parts from the front while `chain` holds the folders reached so far. A folder is
// pushed, ".." pops, and a link is replaced by the parts of its target. O_NOFOLLOW on each
// component means that the kernel never follows a link on its own.
BeneathDir::Handle BeneathDir::openByWalking(
    const QByteArray &path, int flags, unsigned mode, Links links) const
{
    FolderChain chain(m_root.get());
    if (!chain.valid())
        return failure(Status::Failed, errno);
    std::deque<QByteArray> parts = componentsOf(path);
    int linksMet = 0;
    while (!parts.empty()) {
        const QByteArray name = parts.front();
        parts.pop_front();
        if (name.isEmpty() || name == ".")
            continue;
        if (name == "..") {
            if (!chain.pop())
                return failure(Status::Escapes);
            continue;
        }
        // The last component gets the caller's flags and mode; the ones before it are opened
        // merely as folders to pass through.
        const bool last = onlyDots(parts);
        Fd fd(last ? ::openat(chain.top(), name.constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                   : ::openat(chain.top(), name.constData(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.valid()) {
            if (last)
                return { Status::Ok, std::move(fd), 0 };
            chain.push(std::move(fd));
            continue;
        }
        // Saved at once, because `linkTarget` makes system calls that overwrite errno.
        const int error = errno;
        if (error != ELOOP && error != ENOTDIR && error != EMLINK)
            return failure(statusOf(error), error);
        // Either a symbolic link (O_NOFOLLOW refused it) or a real non-folder.
        const std::optional<QByteArray> target = linkTarget(chain.top(), name);
        // Not a link, so the first error stands: a regular file in the middle of a path gives
        // ENOTDIR and thus NotFound.
        if (!target)
            return failure(statusOf(error), error);
        if (links == Links::Refused)
            return refusedLink();
        // Ends link cycles: a link to itself is spliced in again each round until the 41st link
        // stops the walk.
        if (++linksMet > MaxLinks)
            return failure(Status::Escapes, ELOOP);
        if (target->startsWith('/'))
            return failure(Status::Escapes, EXDEV);
        std::deque<QByteArray> spliced;
        for (const QByteArray &part : target->split('/'))
            spliced.push_back(part);
        // The link itself was never pushed, so its target continues from the folder holding it.
        // For "d/l/f" with l pointing to "../x", the remaining "f" becomes "..", "x", "f" while
        // the top is still d; ".." then goes back to the root.
        parts.insert(parts.begin(), spliced.begin(), spliced.end());
    }
    // The path named a folder already on the chain ("." or "a/.." or a link to a parent).
    Fd fd(::openat(chain.top(), ".", flags | O_CLOEXEC, mode));
    if (!fd.valid())
        return failure(statusOf(errno), errno);
    return { Status::Ok, std::move(fd), 0 };
}

// Goes through the prefixes in turn: "a/b/c" checks "a", "a/b" and "a/b/c", creating those that
// are missing. Folders made before a later failure stay.
BeneathDir::Handle BeneathDir::makeFolders(
    const QString &relative, unsigned mode, Links links) const
{
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix;
    for (const QString &part : parts) {
        const QString parent = prefix;
        prefix = prefix.isEmpty() ? part : prefix + QLatin1Char('/') + part;
        Handle folder = open(prefix, O_RDONLY | O_DIRECTORY, 0, links);
        if (folder.status == Status::Ok)
            continue;
        if (folder.status != Status::NotFound)
            return folder;
        // For the first part `parent` is empty, which `open` takes as the root itself.
        Handle base = open(parent, O_RDONLY | O_DIRECTORY, 0, links);
        if (base.status != Status::Ok)
            return base;
        // mkdirat never follows a link in its last component, and `base` was reached
        // beneath the root, so the new folder lands inside.
        if (::mkdirat(base.fd.get(), QFile::encodeName(part).constData(), mode) != 0
            && errno != EEXIST)
            return failure(statusOf(errno), errno);
        // EEXIST from `mkdirat` is accepted, as someone else may have created the name meanwhile.
        // This second open decides whether it really is a usable folder.
        folder = open(prefix, O_RDONLY | O_DIRECTORY, 0, links);
        if (folder.status != Status::Ok)
            return folder;
    }
    return open(relative, O_RDONLY | O_DIRECTORY, 0, links);
}
