#pragma once

#include "storage/datapaths.h"
#include "storage/safewriter.h"

#include <QJsonValue>
#include <QString>

/// The small helpers every JSON store uses.
namespace StoreFiles {

/// Parses JSON text. An empty text (nothing but white space) decodes as "{}", so an empty
/// file never raises a parse error; a top-level scalar is accepted as well. The caller
/// checks for the kind it expects and treats another kind as empty.
Result<QJsonValue> decodeStoreText(const QByteArray &text);

/// Reads a whole file; the error is the file's error text.
Result<QByteArray> readFile(const QString &path);

/// Saves a store file (`DataRoot`/folder/file) through the safe writer.
QCoro::Task<Result<>> saveStoreFile(SafeWriter &writer, const DataPaths &paths,
    const QString &folder, const QString &file, QByteArray text);

/// Deletes a store file if it exists; a missing file is no error.
bool deleteStoreFile(const DataPaths &paths, const QString &folder, const QString &file);

/// Deletes any file if it exists; a missing file is no error.
bool deleteFile(const QString &path);

/// Keeps a file that failed to parse: copies it to "<path>.corrupt" (replacing an older
/// copy; a failed copy is ignored).
void setAsideCorrupt(const QString &path);
/// Keeps a damaged file beside it without replacing an earlier copy: "<path>.corrupt",
/// else "<path>.corrupt.2", ".3" and so on. Returns the copy's path ("" when it failed).
QString keepCorruptCopy(const QString &path);

/// A path in `folder` for a file called `fileName` that names no existing file: the name
/// itself when it is free, else the name with "_2", "_3"… before its suffix.
QString uniqueFilePath(const QString &folder, const QString &fileName);

/// `setAsideCorrupt` for the chat list, with its log line.
void setAsideCorruptChatList(const QString &path, const QString &error);

} // namespace StoreFiles
