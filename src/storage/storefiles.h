#pragma once

#include "storage/datapaths.h"
#include "storage/safewriter.h"

#include <QJsonValue>
#include <QString>

/// The small helpers every JSON store uses.
namespace StoreFiles {

/// Outcome of decoding a store text: the value, or the parse error.
struct Decoded {
    QJsonValue value;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

/// Parses JSON text. An empty text (nothing but white space) decodes as "{}", so an empty
/// file never raises a parse error; a top-level scalar is accepted as well. The caller
/// checks for the kind it expects and treats another kind as empty.
Decoded decodeStoreText(const QByteArray &text);

/// Reads a whole file. Returns false with `error` set when it cannot be read.
bool readFile(const QString &path, QByteArray *bytes, QString *error = nullptr);

/// Saves a store file (`DataRoot`/folder/file) through the safe writer.
QCoro::Task<WriteResult> saveStoreFile(SafeWriter &writer, const DataPaths &paths,
    const QString &folder, const QString &file, QByteArray text);

/// Deletes a store file if it exists; a missing file is no error.
bool deleteStoreFile(const DataPaths &paths, const QString &folder, const QString &file);

/// Deletes any file if it exists; a missing file is no error.
bool deleteFile(const QString &path);

/// Keeps a file that failed to parse: copies it to "<path>.corrupt" (replacing an older
/// copy; a failed copy is ignored).
void setAsideCorrupt(const QString &path);
/// `setAsideCorrupt` for the chat list, with its log line.
void setAsideCorruptChatList(const QString &path, const QString &error);

} // namespace StoreFiles
