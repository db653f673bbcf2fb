#include "storage/storefiles.h"

#include "base/log.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace StoreFiles {

Decoded decodeStoreText(const QByteArray &text)
{
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return { QJsonObject(), {} };
    const char first = trimmed.front();
    QJsonParseError error {};
    if (first == '{' || first == '[') {
        const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
        if (error.error != QJsonParseError::NoError)
            return { {}, error.errorString() + QStringLiteral(" (offset %1)").arg(error.offset) };
        return { doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()), {} };
    }
    // A scalar document: wrap it so the parser accepts it.
    const QJsonDocument doc = QJsonDocument::fromJson('[' + trimmed + ']', &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        return { {},
            error.error != QJsonParseError::NoError ? error.errorString()
                                                    : QStringLiteral("invalid JSON") };
    return { doc.array().first(), {} };
}

bool readFile(const QString &path, QByteArray *bytes, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    *bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

QCoro::Task<WriteResult> saveStoreFile(SafeWriter &writer, const DataPaths &paths,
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
