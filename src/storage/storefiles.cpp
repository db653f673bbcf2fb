#include "storage/storefiles.h"

#include "base/log.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace StoreFiles {

Result<QJsonValue> decodeStoreText(const QByteArray &text)
{
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QJsonValue(QJsonObject());
    const char first = trimmed.front();
    QJsonParseError error {};
    if (first == '{' || first == '[') {
        const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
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

QCoro::Task<Result<>> saveStoreFile(SafeWriter &writer, const DataPaths &paths,
    const QString &folder, const QString &file, QByteArray text)
{
    return writer.write(paths.storePath(folder, file), std::move(text));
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

void setAsideCorrupt(const QString &path)
{
    const QString copy = path + QStringLiteral(".corrupt");
    QFile::remove(copy);
    QFile::copy(path, copy);
}

void setAsideCorruptChatList(const QString &path, const QString &error)
{
    setAsideCorrupt(path);
    Log::line(QStringLiteral("聊天列表解析失败(已备份为 .corrupt): ") + error);
}

} // namespace StoreFiles
