/*
 * Reduces a picked path to a bare file name and copies picture bytes on a worker, so the awaiting
 * coroutine is suspended rather than blocked during disk work.
 */
#include "students/picturecopy.h"

#include "base/async.h"
#include "storage/safewriter.h"
#include "storage/storefiles.h"

#include <QFuture>

#include <QCoroFuture>

namespace PictureCopy {

QString keptName(const QString &pickedPath)
{
    // Without a "/" lastIndexOf() gives -1, so mid(0) keeps the whole text; "a/b/" leaves an empty
    // name.
    const QString name = pickedPath.mid(pickedPath.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return name;
}

QCoro::Task<QString> copy(QString source, QString target)
{
    QFuture<QString> copying = Async::onWorker([source, target] {
        const Result<QByteArray> bytes = StoreFiles::readFile(source);
        if (!bytes)
            return bytes.error().text.isEmpty() ? QStringLiteral("无法读取 ") + source
                                                : bytes.error().text;
        return SafeWriter::writeOnce(target, *bytes).error().text;
    });
    co_return co_await copying;
}

} // namespace PictureCopy
