#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

/// Low-level, blocking building blocks for replacing a file so that a reader (or the next
/// start after a crash) sees either the old or the new complete content. They never touch
/// the event loop and are safe to call from a worker thread.
namespace DurableFile {

/// Creates `tmpPath` afresh (an old file of that name is removed first, so the new one
/// gets `mode` from the start), writes all of `bytes`, and makes them durable with
/// fdatasync. Returns an empty string on success, else the error text. A failed sync is
/// never retried on the same file: Linux may drop the unwritten pages and then report
/// success on the second call.
QString writeNew(const QString &tmpPath, const QByteArray &bytes, mode_t mode = 0644);

/// Renames `from` over `to` in one atomic step. When the platform refuses, nothing is
/// removed: `to` keeps its old content. Returns an empty string or the error text.
QString renameOver(const QString &from, const QString &to);

/// Creates `path`, which must not exist yet (an existing file or link is never replaced:
/// the error's code is then EEXIST), writes `bytes` and makes them durable. The file is
/// private to the user; a half-written one is removed. The error's code is the errno.
Result<> createExclusive(const QString &path, const QByteArray &bytes);

/// fsync of a folder, so that a rename inside it survives a power loss. Errors are
/// returned as text; callers that cannot do anything about them may ignore them.
QString syncFolder(const QString &folder);

/// Creates `folder` with all missing parents. Returns an empty string or the error text.
QString makePath(const QString &folder);

/// The three steps together: write `tmpPath`, rename it over `target`, sync the folder.
/// On failure the temporary file is removed. Returns an empty string or the error text.
QString replace(
    const QString &target, const QString &tmpPath, const QByteArray &bytes, mode_t mode = 0644);

} // namespace DurableFile
