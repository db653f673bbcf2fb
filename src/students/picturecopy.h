#pragma once

#include <QString>

#include <QCoroTask>

/// Copies of pictures the user picked, made off the user-interface thread.
namespace PictureCopy {

/// The name a picked file is kept under: the text after the last "/" of its path; "" when
/// that is no usable file name ("", "." or "..").
QString keptName(const QString &pickedPath);

/// Copies the bytes of `source` to `target` (replacing it atomically and flushing to
/// disk; missing folders are created). Completes with "" or the error text.
QCoro::Task<QString> copy(QString source, QString target);

} // namespace PictureCopy
