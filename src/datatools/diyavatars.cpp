#include "datatools/diyavatars.h"

#include "base/filetree.h"
#include "base/json.h"

#include <QCborArray>
#include <QCborMap>

namespace DiyAvatars {

namespace {

const QString AvatarKey = QStringLiteral("avatar");

/// The avatar text of a record; a missing or non-text avatar reads as "".
QString avatarOf(const QCborMap &record)
{
    const QCborValue value = record.value(AvatarKey);
    return value.isString() ? value.toString() : QString();
}

bool matches(const QString &avatar, const std::optional<QString> &prefix)
{
    if (prefix)
        return !prefix->isEmpty() && avatar.startsWith(*prefix);
    return avatar.contains(QLatin1String("PictureCache/DIY/"))
        || avatar.contains(QLatin1String("PictureCache\\DIY\\"));
}

QString lastComponent(const QString &path)
{
    const qsizetype cut
        = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

} // namespace

std::optional<QByteArray> rewrite(const QByteArray &diyJson, const std::optional<QString> &prefix)
{
    const Result<QCborValue> parsed = Json::parseOrdered(diyJson);
    if (!parsed || !parsed->isArray())
        return std::nullopt;
    QCborArray records = parsed->toArray();
    bool changed = false;
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (!records.at(i).isMap())
            return std::nullopt;
        QCborMap record = records.at(i).toMap();
        const QString avatar = avatarOf(record);
        if (!matches(avatar, prefix))
            continue;
        const QString name = lastComponent(avatar);
        if (name.isEmpty())
            continue;
        record.insert(AvatarKey, Prefix + name);
        records[i] = record;
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    return Json::compact(QCborValue(records));
}

QStringList localPictureNames(const QByteArray &diyJson)
{
    const QCborValue parsed = Json::parseOrdered(diyJson).valueOr(QCborValue());
    QStringList names;
    if (!parsed.isArray())
        return names;
    const QCborArray records = parsed.toArray();
    for (const QCborValue &element : records) {
        if (!element.isMap())
            continue;
        const QString avatar = avatarOf(element.toMap());
        QString name;
        if (avatar.startsWith(OlderPrefix))
            name = avatar.mid(OlderPrefix.size());
        else if (avatar.startsWith(Prefix))
            name = avatar.mid(Prefix.size());
        if (FileTree::isPlainName(name) && !names.contains(name))
            names.append(name);
    }
    return names;
}

} // namespace DiyAvatars
