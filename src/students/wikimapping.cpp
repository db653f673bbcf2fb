#include "students/wikimapping.h"

#include "storage/serviceaddresses.h"
#include "students/estudent.h"

#include <initializer_list>

namespace {

QString text(const QJsonObject &object, const char *key)
{
    return jsonText(object.value(QLatin1String(key)));
}

QString firstNonEmpty(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const QString value = text(object, key);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

bool absent(const QJsonValue &v)
{
    return v.isUndefined() || v.isNull();
}

/// The name map of one name part ("family_name" or "given_name").
QJsonObject names(const QJsonObject &d, const QByteArray &part)
{
    const QByteArray plain = part;
    const QByteArray cn = part + "_cn";
    const QByteArray jp = part + "_jp";
    const QByteArray kr = part + "_kr";
    const QByteArray en = part + "_en";
    const QByteArray tw = part + "_zh_tw";
    QJsonObject out;
    out.insert(QStringLiteral("nm"),
        firstNonEmpty(d,
            { plain.constData(), cn.constData(), jp.constData(), kr.constData(), en.constData(),
                tw.constData() }));
    out.insert(QStringLiteral("cn"), firstNonEmpty(d, { plain.constData(), cn.constData() }));
    out.insert(QStringLiteral("en"), text(d, en.constData()));
    out.insert(QStringLiteral("kr"), text(d, kr.constData()));
    out.insert(QStringLiteral("jp"), text(d, jp.constData()));
    out.insert(QStringLiteral("tw"), text(d, tw.constData()));
    return out;
}

} // namespace

namespace WikiMapping {

int attackIndex(const QString &attribute)
{
    static const QStringList names { QStringLiteral("Explosive"), QStringLiteral("Piercing"),
        QStringLiteral("Mystic"), QStringLiteral("Sonic") };
    const qsizetype i = names.indexOf(attribute);
    return i < 0 ? 4 : int(i);
}

int armourIndex(const QString &attribute)
{
    static const QStringList names { QStringLiteral("Light"), QStringLiteral("Heavy"),
        QStringLiteral("Special"), QStringLiteral("Elastic") };
    const qsizetype i = names.indexOf(attribute);
    return i < 0 ? 4 : int(i);
}

QJsonArray keptImages(const QJsonValue &images, const ServiceAddresses &services)
{
    QJsonArray kept;
    if (!images.isArray())
        return kept;
    for (const QJsonValue &image : images.toArray()) {
        const QString address = jsonText(image);
        if (!address.isEmpty() && !services.isMirrorAddress(address))
            kept.append(address);
    }
    return kept;
}

QJsonObject mapDetail(const QJsonObject &d, qint64 localId, const ServiceAddresses &services,
    const QString &fallbackAvatar)
{
    QJsonObject out;
    out.insert(QStringLiteral("id"), localId);
    const QJsonValue wikiId = d.value(QLatin1String("id"));
    out.insert(QStringLiteral("kivoId"), wikiId.isUndefined() ? QJsonValue() : wikiId);

    QJsonArray skins;
    for (const QJsonValue &element : d.value(QLatin1String("skin_list")).toArray()) {
        if (!element.isObject())
            continue;
        const QJsonObject skin = element.toObject();
        const QString avatar = text(skin, "avatar");
        if (avatar.isEmpty() || services.isMirrorAddress(avatar))
            continue;
        const QJsonValue skinId = skin.value(QLatin1String("id"));
        QJsonObject entry;
        entry.insert(QStringLiteral("kivoId"), skinId.isUndefined() ? QJsonValue() : skinId);
        entry.insert(QStringLiteral("avatar"), avatar);
        entry.insert(QStringLiteral("skin"), text(skin, "skin"));
        entry.insert(QStringLiteral("skin_cn"), text(skin, "skin_cn"));
        skins.append(entry);
    }
    out.insert(QStringLiteral("skinList"), skins);
    out.insert(QStringLiteral("familyName"), names(d, "family_name"));
    out.insert(QStringLiteral("givenName"), names(d, "given_name"));

    const QString avatar = text(d, "avatar");
    out.insert(QStringLiteral("avatar"),
        avatar.isEmpty() || services.isMirrorAddress(avatar) ? fallbackAvatar : avatar);
    out.insert(
        QStringLiteral("introduction"), firstNonEmpty(d, { "introduction_cn", "introduction" }));

    const QString signature = text(d, "wrenlet_signature");
    out.insert(
        QStringLiteral("mosign"), signature.isEmpty() ? QJsonArray() : QJsonArray { signature });

    const QJsonValue birthdayValue = d.value(QLatin1String("birthday"));
    const QString birthday
        = absent(birthdayValue) ? QStringLiteral("00-00") : jsonText(birthdayValue);
    const QStringList parts = birthday.split(QLatin1Char('-'));
    QJsonObject date;
    date.insert(QStringLiteral("month"), parts.at(0));
    date.insert(QStringLiteral("day"), parts.size() > 1 ? parts.at(1) : QStringLiteral("00"));
    out.insert(QStringLiteral("birthday"), date);

    const QJsonValue installed = d.value(QLatin1String("is_install"));
    out.insert(QStringLiteral("release"), installed.isBool() && installed.toBool() ? 0 : 4);

    const QJsonValue school = d.value(QLatin1String("school"));
    out.insert(QStringLiteral("school"), absent(school) ? QJsonValue(-1) : school);
    out.insert(QStringLiteral("weaponType"), text(d, "weapon_type"));

    const QJsonArray datas = d.value(QLatin1String("character_datas")).toArray();
    const QJsonObject first = datas.isEmpty() ? QJsonObject() : datas.first().toObject();
    const QJsonValue rarity = first.value(QLatin1String("rarity"));
    QJsonObject character;
    character.insert(QStringLiteral("bullet"), attackIndex(text(first, "attack_attribute")));
    character.insert(QStringLiteral("defence"), armourIndex(text(first, "defensive_attributes")));
    character.insert(QStringLiteral("rarity"), absent(rarity) ? QJsonValue(0) : rarity);
    character.insert(QStringLiteral("type"), text(first, "type"));
    character.insert(QStringLiteral("position"), text(first, "battlefield_position"));
    character.insert(QStringLiteral("jobtitle"), text(first, "team_position"));
    out.insert(QStringLiteral("characterData"), character);

    QJsonArray gallery;
    for (const QJsonValue &element : d.value(QLatin1String("gallery")).toArray()) {
        if (!element.isObject())
            continue;
        const QJsonObject group = element.toObject();
        const QJsonArray images = keptImages(group.value(QLatin1String("images")), services);
        if (images.isEmpty())
            continue;
        QJsonObject kept;
        kept.insert(QStringLiteral("title"), text(group, "title"));
        kept.insert(QStringLiteral("images"), images);
        gallery.append(kept);
    }
    out.insert(QStringLiteral("gallery"), gallery);
    return out;
}

} // namespace WikiMapping
