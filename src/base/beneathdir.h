#pragma once

#include "base/fd.h"

#include <QByteArray>
#include <QString>

/// A folder that files are reached beneath, and only beneath.
///
/// The folder is opened once; every later access resolves its relative path from that
/// handle so that no step can leave the folder: not an absolute path, not "..", not a
/// symbolic link (in any component) that points outside, not a link swapped in between a
/// check and the use. Links that stay inside keep working.
///
/// With `Links::Refused` no symbolic link is followed at all, not even one that stays
/// inside: a link where a folder or file is expected reads as missing (ENOTDIR). Data
/// folders handed in from outside are opened that way.
///
/// Where the kernel offers it, resolution is `openat2` with RESOLVE_BENEATH and
/// RESOLVE_NO_MAGICLINKS (and RESOLVE_NO_SYMLINKS for refused links). Otherwise the path
/// is walked one component at a time with `openat(..., O_NOFOLLOW)`; a link met on the way
/// is read and its target walked the same way from the link's folder, ".." going back up
/// only along the folders already opened, never above the root.
class BeneathDir
{
public:
    /// Whether symbolic links below the root are followed (when they stay inside).
    enum class Links { StayInside, Refused };

    /// How a path ended.
    enum class Status {
        Ok,
        NotFound, ///< a component is missing (or is not a folder where one is needed)
        Escapes, ///< the path or a link in it leads out of the folder
        Failed, ///< any other error; `error` holds errno
    };

    struct Handle {
        Status status = Status::Failed;
        Fd fd;
        int error = 0; ///< errno of a failure
    };

    /// Opens `root` (following links in the root's own path: that is the user's choice).
    explicit BeneathDir(const QString &root);
    BeneathDir(const BeneathDir &) = delete;
    BeneathDir &operator=(const BeneathDir &) = delete;

    /// False when the root could not be opened (`openError` says why).
    bool isOpen() const { return m_root.valid(); }
    int openError() const { return m_openError; }

    /// Opens `relative` beneath the root with open(2) `flags` (O_CLOEXEC is added).
    Handle open(const QString &relative, int flags, unsigned mode = 0,
        Links links = Links::StayInside) const;
    /// Creates the folder `relative` and its missing parents (with `mode`), each beneath the
    /// root, and opens it.
    Handle makeFolders(
        const QString &relative, unsigned mode = 0755, Links links = Links::StayInside) const;

    /// Whether the kernel resolves beneath a folder itself (checked once per process).
    static bool kernelResolvesBeneath();
    /// Tests: forces the component walk even where the kernel could resolve.
    static void setForceComponentWalk(bool force);

private:
    Handle openWithKernel(const QByteArray &path, int flags, unsigned mode, Links links) const;
    Handle openByWalking(const QByteArray &path, int flags, unsigned mode, Links links) const;

    Fd m_root;
    int m_openError = 0;
};
