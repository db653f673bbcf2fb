#include "ai/imagetagstore.h"

#include "ai/aitoolresult.h"
#include "base/json.h"
#include "storage/safewriter.h"
#include "storage/storefiles.h"

#include <QDir>
#include <QFileInfo>

namespace {
const QString ImageTagsKey = QStringLiteral("imageTags");
}

void ImageTagStore::setLabel(const QString &tag, const QString &label)
{
    if (!m_labels.contains(tag))
        m_order.append(tag);
    m_labels.insert(tag, label);
}

void ImageTagStore::replaceAll(const QCborMap &labels)
{
    clear();
    for (auto it = labels.cbegin(); it != labels.cend(); ++it) {
        QCborMap one;
        one.insert(QStringLiteral("v"), it.value());
        setLabel(it.key().toString(), AiToolResult::argumentText(one, QStringLiteral("v")));
    }
}

void ImageTagStore::clear()
{
    m_labels.clear();
    m_order.clear();
}

QCborMap ImageTagStore::toMap() const
{
    QCborMap map;
    for (const QString &tag : m_order)
        map.insert(tag, m_labels.value(tag));
    return map;
}

bool ImageTagStore::saveAll() const
{
    return save(toMap());
}

bool ImageTagStore::saveOne(const QString &tag, const QString &label) const
{
    QCborMap one;
    one.insert(tag, label);
    return save(one);
}

bool ImageTagStore::save(const QCborMap &additions) const
{
    if (m_file.isEmpty())
        return false;
    QCborMap document;
    const bool exists = QFileInfo::exists(m_file);
    if (exists) {
        const QByteArray text = StoreFiles::readFile(m_file).valueOr(QByteArray());
        const QCborValue parsed = Json::parseOrdered(text).valueOr(QCborValue());
        if (parsed.isMap())
            document = parsed.toMap();
    }
    const QCborValue stored = document.value(ImageTagsKey);
    QCborMap tags = stored.isMap() ? stored.toMap() : QCborMap();
    for (auto it = additions.cbegin(); it != additions.cend(); ++it)
        tags.insert(it.key(), it.value());
    document.insert(ImageTagsKey, tags);
    if (!exists)
        for (auto it = m_newFileMembers.cbegin(); it != m_newFileMembers.cend(); ++it)
            document.insert(it.key(), it.value());
    if (!QDir().mkpath(QFileInfo(m_file).absolutePath()))
        return false;
    return SafeWriter::writeOnce(m_file, Json::compact(QCborValue(document))).ok();
}
