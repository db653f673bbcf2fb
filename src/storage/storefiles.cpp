#include "storage/storefiles.h"

#include "base/durablefile.h"
#include "base/fd.h"
#include "base/log.h"
#include "storage/datafolderhold.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cerrno>
#include <sys/stat.h>

namespace StoreFiles {

Result<QJsonValue> decodeStoreText(const QByteArray &text)
{
    // A byte-order mark in front of UTF-8 text is no damage.
    const QByteArray trimmed = (text.startsWith("\xEF\xBB\xBF") ? text.mid(3) : text).trimmed();
    if (trimmed.isEmpty())
        return QJsonValue(QJsonObject());
    const char first = trimmed.front();
    QJsonParseError error {};
    if (first == '{' || first == '[') {
        const QJsonDocument doc = QJsonDocument::fromJson(trimmed, &error);
        if (error.error != QJsonParseError::NoError)
            return Error { error.errorString() + QStringLiteral(" (offset %1)").arg(error.offset) };
        return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }
    // A scalar document: wrap it so the parser accepts it.
    const QJsonDocument doc = QJsonDocument::fromJson('[' + trimmed + ']', &error);
    if (error.error != QJsonParseError::NoError)
        return Error { error.errorString() };
    if (doc.array().size() != 1)
        return Error { QStringLiteral("invalid JSON") };
    return doc.array().first();
}

Result<QByteArray> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error { file.errorString() };
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Error { file.errorString() };
    return bytes;
}

bool deleteStoreFile(const DataPaths &paths, const QString &folder, const QString &file)
{
    return deleteFile(paths.storePath(folder, file));
}

bool deleteFile(const QString &path)
{
    if (!QFile::exists(path))
        return true;
    return QFile::remove(path);
}

QString corruptCopyName(const QString &path, int n)
{
    const QString first = path + QStringLiteral(".corrupt");
    return n <= 1 ? first : first + QLatin1Char('.') + QString::number(n);
}

QString pictureUrl(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    QUrl url = QUrl::fromLocalFile(path);
    url.setQuery(
        QStringLiteral("v=%1-%2").arg(info.lastModified().toMSecsSinceEpoch()).arg(info.size()));
    return url.toString();
}

QString uniqueFilePath(const QString &folder, const QString &fileName)
{
    const QFileInfo info(fileName);
    const QString stem = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QString path = folder + QLatin1Char('/') + fileName;
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder + QLatin1Char('/') + stem + QLatin1Char('_') + QString::number(n) + suffix;
    return path;
}

Result<QString> keepCorruptCopy(const QString &path, const QByteArray &bytes)
{
    const DataFolderHold::Writing pass(path);
    if (!pass)
        return DataFolderHold::refusal(path);
    constexpr int MaxCopies = 1000;
    for (int n = 1; n <= MaxCopies; ++n) {
        const QString copy = corruptCopyName(path, n);
        const Result<> created = DurableFile::createExclusive(copy, bytes);
        if (created)
            return copy;
        if (created.error().code != EEXIST)
            return created.error();
    }
    return Result<QString>::failure(QStringLiteral("已有过多 .corrupt 副本: ") + path);
}

Result<QString> setAsideCorrupt(const QString &path)
{
    const Result<QByteArray> bytes = readFile(path);
    if (!bytes)
        return bytes.error();
    return keepCorruptCopy(path, *bytes);
}

Result<std::optional<QByteArray>> readIfExists(const QString &path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT)
            return std::optional<QByteArray>();
        return Result<std::optional<QByteArray>>::failure(
            QStringLiteral("%1: %2").arg(path, FdIo::errnoText(errno)), errno);
    }
    Result<QByteArray> bytes = readFile(path);
    if (!bytes)
        return bytes.error();
    return std::optional<QByteArray>(std::move(bytes).value());
}

} // namespace StoreFiles
