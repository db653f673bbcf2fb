#pragma once

#include "base/result.h"
#include "storage/datapaths.h"

#include <QJsonValue>
#include <QString>

#include <optional>

/// The small helpers every JSON store uses.
namespace StoreFiles {

/// Parses JSON text. An empty text (nothing but white space) decodes as "{}", so an empty
/// file never raises a parse error; a top-level scalar is accepted as well. The caller
/// checks for the kind it expects and treats another kind as empty.
Result<QJsonValue> decodeStoreText(const QByteArray &text);

/// Reads a whole file; the error is the file's error text.
Result<QByteArray> readFile(const QString &path);

/// Deletes a store file if it exists; a missing file is no error.
bool deleteStoreFile(const DataPaths &paths, const QString &folder, const QString &file);

/// Deletes any file if it exists; a missing file is no error.
bool deleteFile(const QString &path);

/// The name of the `n`-th copy of a damaged `path`: "<path>.corrupt" for the first, then
/// "<path>.corrupt.2", "<path>.corrupt.3" and so on.
QString corruptCopyName(const QString &path, int n);

/// Keeps `bytes`, the content of `path` that could not be read, beside it under the first
/// free numbered ".corrupt" name (earlier copies are never replaced). The copy's path, or
/// the error when no copy could be made: the caller must then not write over `path`.
Result<QString> keepCorruptCopy(const QString &path, const QByteArray &bytes);

/// `keepCorruptCopy` of the file as it is on disk now.
Result<QString> setAsideCorrupt(const QString &path);

/// Reads a store file that may be missing: nothing when it does not exist, its bytes, or
/// the error when it exists but cannot be read (a permission or I/O error is never taken
/// for a missing file, so the caller never writes an empty store over it).
Result<std::optional<QByteArray>> readIfExists(const QString &path);

/// The file address of the picture at `path`, "" when there is none. It carries the file's
/// time and size, so a view shows a replaced picture anew rather than the one its picture
/// cache keeps under the same address.
QString pictureUrl(const QString &path);

/// A path in `folder` for a file called `fileName` that names no existing file: the name
/// itself when it is free, else the name with "_2", "_3"… before its suffix.
QString uniqueFilePath(const QString &folder, const QString &fileName);

} // namespace StoreFiles
