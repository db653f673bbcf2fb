#include "students/picturecopy.h"

#include "storage/safewriter.h"
#include "storage/storefiles.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <QCoroFuture>

#include <memory>

namespace PictureCopy {

QString keptName(const QString &pickedPath)
{
    const QString name = pickedPath.mid(pickedPath.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return name;
}

QCoro::Task<QString> copy(QString source, QString target)
{
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, source, target] {
        QByteArray bytes;
        QString error;
        if (!StoreFiles::readFile(source, &bytes, &error)) {
            promise->addResult(error.isEmpty() ? QStringLiteral("无法读取 ") + source : error);
        } else {
            const WriteResult written = SafeWriter::writeOnce(target, bytes);
            promise->addResult(written.error);
        }
        promise->finish();
    });
    co_return co_await future;
}

} // namespace PictureCopy
