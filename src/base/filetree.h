#pragma once

#include "base/fd.h"
#include "base/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

/// Blocking copy and removal of folder trees, for worker threads. Nothing here touches the
/// event loop or the log; every function reports what it did as a value.
///
/// Folders handed in from outside (an imported folder) are hostile input, so:
/// - a `Place` is a trusted base folder (chosen by the user or our own `DataRoot`, reached
///   the ordinary way) and a relative path below it whose components are never followed
///   when they are symbolic links; writes therefore never leave the base;
/// - inside a tree only real folders and regular files are visited (lstat semantics); a
///   symbolic link, a pipe or a device is neither copied nor followed nor opened;
/// - a folder is never copied into itself: the destination folder is skipped when it
///   turns up inside the source.
namespace FileTree {

/// A folder: `base`, reached normally, and `below`, a relative path ("" for the base
/// itself) whose components must be real folders.
struct Place {
    QString base;
    QString below;

    /// The absolute path, for messages.
    QString path() const;
    /// The place of a sub-folder (`name` may hold several components separated by "/").
    Place child(const QString &name) const;
};

/// What a copy did. `errors` holds one text per file (or folder) that failed, in order.
struct Report {
    int copied = 0;
    int failed = 0;
    bool sourceMissing = false;
    QStringList errors;

    void add(const Report &other);
};

struct CopyOptions {
    /// Creates missing components of the destination's `below` with this mode (the
    /// process umask applies); other new folders get 0777 & ~umask.
    mode_t createMode = 0777;
    /// Counts a file whose destination already has the same size and modification time
    /// as copied without writing it again.
    bool skipUnchanged = false;
    /// Entries directly in the source folder that are left out, by name.
    QStringList skipNames;
};

/// Copies the tree of `source` into `destination` (created with its missing parents).
/// Regular files replace files of the same name (through a temporary sibling and a
/// rename, so a reader sees the old or the new file); folders are merged; files only at
/// the destination stay. Modification times are kept. A file that cannot be copied is
/// counted as failed and skipped. A missing source sets `sourceMissing` and copies nothing.
Report copyTree(const Place &source, const Place &destination, const CopyOptions &options = {});

/// Copies one regular file `name` of `sourceFolder` into `destinationFolder` (created when
/// missing), under the same name. `name` must be a plain file name.
Report copyFile(const Place &sourceFolder, const QString &name, const Place &destinationFolder,
    const CopyOptions &options = {});

/// Opens `place` as a folder: its base the ordinary way, each component below it beneath the
/// base without following any link. With `create`, missing folders are made (the base with
/// its parents; those below it with `mode`). The error's code is the errno.
Result<Fd> openFolder(const Place &place, bool create = false, mode_t mode = 0777);

/// True when `place` is a real folder (no component below its base is a link).
bool isFolder(const Place &place);

/// True when `name` in `folder` is a regular file (not a link to one).
bool isRegularFile(const Place &folder, const QString &name);

/// The bytes of the regular file `name` in `folder`; nothing when it is missing, not a
/// regular file or unreadable.
std::optional<QByteArray> readRegularFile(const Place &folder, const QString &name);

/// Replaces the file `name` in `folder` (created when missing, private to the user) with
/// `bytes` through a temporary sibling and a rename; the new file gets `mode` (umask
/// applies).
Result<> writeFile(const Place &folder, const QString &name, const QByteArray &bytes, mode_t mode);

/// Writes out everything cached for the file system that holds `place` (after a copy that
/// replaced the user's data).
Result<> syncFileSystem(const Place &place);

/// Creates `place` (its `below` components) when missing.
Result<> makeFolder(const Place &place, mode_t mode = 0777);

/// What to remove inside a folder.
enum class Removal {
    Everything, ///< files and sub-folders with their contents
    FilesOnly, ///< regular files directly inside; sub-folders and other entries stay
};

/// Removes entries of `place` (the folder itself stays); symbolic links met inside are
/// removed, never followed. A missing folder is no error. Returns the error texts.
QStringList removeContents(const Place &place, Removal what);

/// Removes `place` with everything in it; a missing folder is no error.
QStringList removeFolder(const Place &place);

/// True for a name that stays inside its folder: not empty, no "/", not "." or "..".
bool isPlainName(const QString &name);

} // namespace FileTree
