#include "students/estudent.h"

#include "base/json.h"

#include <cmath>

QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
    case QJsonValue::Array:
    case QJsonValue::Object:
        return QString::fromUtf8(Json::compact(value));
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

QString SkinEntry::avatarText() const
{
    return jsonText(avatar);
}
QString SkinEntry::skinText() const
{
    return jsonText(skin);
}
QString GalleryGroup::titleText() const
{
    return jsonText(title);
}

namespace {

bool absent(const QJsonValue &v)
{
    return v.isUndefined() || v.isNull();
}

// Members are found with constFind and read through the iterator: that avoids a value
// copy per look-up, which matters when a catalogue of several megabytes is read at start.
using Member = QJsonObject::const_iterator;

bool isAbsent(const QJsonObject &object, const Member &m)
{
    return m == object.constEnd() || m->type() == QJsonValue::Null;
}

/// The member's value; absent members give null.
QJsonValue valueOf(const QJsonObject &object, QLatin1StringView key)
{
    const Member m = object.constFind(key);
    return isAbsent(object, m) ? QJsonValue() : QJsonValue(*m);
}

QJsonValue birthdayPart(const QJsonValue &v)
{
    if (absent(v))
        return EStudent::defaultBirthdayPart();
    return v.isString() ? v : QJsonValue(jsonText(v));
}

} // namespace

int EStudent::birthdayNumber(const QJsonValue &part)
{
    bool ok = false;
    const int n = jsonText(part).toInt(&ok, 10);
    return ok ? n : 0;
}

Result<EStudent> EStudent::fromJson(const QJsonObject &object, ReadNotes *notes)
{
    EStudent s;
    ReadNotes seen;
    const Member end = object.constEnd();

    // Birthday: an object with month/day, or a "month-day" text; "1"/"1" otherwise.
    const Member birthday = object.constFind(QLatin1StringView("birthday"));
    if (birthday != end && birthday->type() == QJsonValue::Object) {
        const QJsonObject date = birthday->toObject();
        const QJsonValue month = valueOf(date, QLatin1StringView("month"));
        const QJsonValue day = valueOf(date, QLatin1StringView("day"));
        s.birthdayMonth = birthdayPart(month);
        s.birthdayDay = birthdayPart(day);
        seen.birthdayMonth = birthdayNumber(month);
        seen.birthdayDay = birthdayNumber(day);
    } else if (!isAbsent(object, birthday)) {
        const QString text = jsonText(*birthday);
        if (text.contains(QLatin1Char('-'))) {
            const QStringList parts = text.split(QLatin1Char('-'));
            if (parts.size() >= 2) {
                s.birthdayMonth = parts.at(0);
                s.birthdayDay = parts.at(1);
                seen.birthdayMonth = birthdayNumber(parts.at(0));
                seen.birthdayDay = birthdayNumber(parts.at(1));
            }
        }
    }

    const Member skins = object.constFind(QLatin1StringView("skinList"));
    if (skins != end && skins->type() == QJsonValue::Array) {
        const QJsonArray list = skins->toArray();
        s.skinList.reserve(list.size());
        for (const auto &e : list) {
            if (e.type() != QJsonValue::Object)
                continue;
            const QJsonObject o = e.toObject();
            s.skinList.append({ valueOf(o, QLatin1StringView("kivoId")),
                valueOf(o, QLatin1StringView("avatar")), valueOf(o, QLatin1StringView("skin")) });
        }
    }

    const Member gallery = object.constFind(QLatin1StringView("gallery"));
    if (gallery != end && gallery->type() == QJsonValue::Array) {
        const QJsonArray groups = gallery->toArray();
        s.gallery.reserve(groups.size());
        for (const auto &e : groups) {
            if (e.type() != QJsonValue::Object)
                continue;
            const QJsonObject o = e.toObject();
            const QJsonValue title = valueOf(o, QLatin1StringView("title"));
            const QJsonValue images = valueOf(o, QLatin1StringView("images"));
            s.gallery.append({ title.isNull() ? QJsonValue(QString()) : title,
                images.isNull() ? QJsonValue(QJsonArray()) : images });
        }
    }

    const Member mosign = object.constFind(QLatin1StringView("mosign"));
    if (mosign != end && mosign->type() == QJsonValue::Array)
        for (const auto &e : mosign->toArray())
            s.mosign.append(jsonText(e));

    Json::ObjectReader r(object);
    seen.hasId = r.member(QLatin1StringView("id")).has_value();
    r.integer(QLatin1StringView("id"), &s.id) && r.integer(QLatin1StringView("kivoId"), &s.kivoId)
        && r.object(QLatin1StringView("familyName"), &s.familyName)
        && r.object(QLatin1StringView("givenName"), &s.givenName)
        && r.text(QLatin1StringView("avatar"), &s.avatar)
        && r.text(QLatin1StringView("introduction"), &s.introduction)
        && r.integer(QLatin1StringView("school"), &s.school)
        && r.text(QLatin1StringView("weaponType"), &s.weaponType)
        && r.object(QLatin1StringView("characterData"), &s.characterData)
        && r.integer(QLatin1StringView("release"), &s.release);
    if (!r.ok())
        return r.result().error();
    if (notes)
        *notes = seen;
    return s;
}

namespace {
/// Member names of the objects nested in a record, in the order they are written.
QStringList withNestedKeys(QStringList topLevel)
{
    topLevel << QStringLiteral("skin") << QStringLiteral("skin_cn") << QStringLiteral("nm")
             << QStringLiteral("cn") << QStringLiteral("en") << QStringLiteral("kr")
             << QStringLiteral("jp") << QStringLiteral("tw") << QStringLiteral("title")
             << QStringLiteral("images") << QStringLiteral("month") << QStringLiteral("day")
             << QStringLiteral("bullet") << QStringLiteral("defence") << QStringLiteral("rarity")
             << QStringLiteral("type") << QStringLiteral("position") << QStringLiteral("jobtitle");
    return topLevel;
}
} // namespace

const QStringList &EStudent::recordKeyOrder()
{
    static const QStringList order = withNestedKeys({
        QStringLiteral("id"),
        QStringLiteral("kivoId"),
        QStringLiteral("skinList"),
        QStringLiteral("familyName"),
        QStringLiteral("givenName"),
        QStringLiteral("avatar"),
        QStringLiteral("school"),
        QStringLiteral("weaponType"),
        QStringLiteral("characterData"),
        QStringLiteral("introduction"),
        QStringLiteral("mosign"),
        QStringLiteral("gallery"),
        QStringLiteral("birthday"),
        QStringLiteral("release"),
    });
    return order;
}

const QStringList &EStudent::catalogueKeyOrder()
{
    static const QStringList order = withNestedKeys({
        QStringLiteral("id"),
        QStringLiteral("kivoId"),
        QStringLiteral("skinList"),
        QStringLiteral("familyName"),
        QStringLiteral("givenName"),
        QStringLiteral("avatar"),
        QStringLiteral("introduction"),
        QStringLiteral("mosign"),
        QStringLiteral("birthday"),
        QStringLiteral("release"),
        QStringLiteral("school"),
        QStringLiteral("weaponType"),
        QStringLiteral("characterData"),
        QStringLiteral("gallery"),
    });
    return order;
}

namespace {
QJsonArray skinsJson(const QList<SkinEntry> &skins)
{
    QJsonArray out;
    for (const SkinEntry &e : skins)
        out.append(QJsonObject { { QStringLiteral("kivoId"), e.kivoId },
            { QStringLiteral("avatar"), e.avatar }, { QStringLiteral("skin"), e.skin } });
    return out;
}

QJsonArray galleryJson(const QList<GalleryGroup> &gallery)
{
    QJsonArray out;
    for (const GalleryGroup &g : gallery)
        out.append(QJsonObject {
            { QStringLiteral("title"), g.title }, { QStringLiteral("images"), g.images } });
    return out;
}

QString birthdayPartText(const QJsonValue &v)
{
    return absent(v) ? QStringLiteral("null") : jsonText(v);
}
} // namespace

QJsonObject EStudent::toRecordJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("kivoId"), kivoId);
    o.insert(QStringLiteral("skinList"), skinsJson(skinList));
    o.insert(QStringLiteral("familyName"), familyName);
    o.insert(QStringLiteral("givenName"), givenName);
    o.insert(QStringLiteral("avatar"), avatar);
    o.insert(QStringLiteral("school"), school);
    o.insert(QStringLiteral("weaponType"), weaponType);
    o.insert(QStringLiteral("characterData"), characterData);
    o.insert(QStringLiteral("introduction"), introduction);
    o.insert(QStringLiteral("mosign"), QJsonArray::fromStringList(mosign));
    o.insert(QStringLiteral("gallery"), galleryJson(gallery));
    o.insert(QStringLiteral("birthday"),
        QString(
            birthdayPartText(birthdayMonth) + QLatin1Char('-') + birthdayPartText(birthdayDay)));
    o.insert(QStringLiteral("release"), release);
    return o;
}

QJsonObject EStudent::toCatalogueJson() const
{
    QJsonObject o = toRecordJson();
    o.insert(QStringLiteral("birthday"),
        QJsonObject {
            { QStringLiteral("month"), birthdayMonth }, { QStringLiteral("day"), birthdayDay } });
    return o;
}

QString EStudent::toDebugText() const
{
    const auto j = [](const QJsonValue &v) { return QString::fromUtf8(Json::compact(v)); };
    return QStringLiteral("EStudent{id: ") + QString::number(id) + QStringLiteral(", kivoId: ")
        + QString::number(kivoId) + QStringLiteral(", skinList: ") + j(skinsJson(skinList))
        + QStringLiteral(", familyName: ") + j(familyName) + QStringLiteral(", givenName: ")
        + j(givenName) + QStringLiteral(", avatar: ") + avatar + QStringLiteral(", introduction: ")
        + introduction + QStringLiteral(", mosign: ") + j(QJsonArray::fromStringList(mosign))
        + QStringLiteral(", birthday: ") + jsonText(birthdayMonth) + QLatin1Char('-')
        + jsonText(birthdayDay) + QStringLiteral(", school: ") + QString::number(school)
        + QStringLiteral(", weaponType: ") + weaponType + QStringLiteral(", characterData: ")
        + j(characterData) + QStringLiteral(", gallery: ") + j(galleryJson(gallery))
        + QStringLiteral(", release: ") + QString::number(release) + QLatin1Char('}');
}

EStudent EStudent::custom(
    qint64 id, const QString &familyName, const QString &givenName, const QString &avatar)
{
    EStudent s;
    s.id = id;
    s.kivoId = 0;
    s.familyName = QJsonObject { { QStringLiteral("nm"), familyName } };
    s.givenName = QJsonObject { { QStringLiteral("nm"), givenName } };
    s.avatar = avatar;
    s.introduction = QStringLiteral("DIY学生");
    s.school = 0;
    s.birthdayMonth = 0;
    s.birthdayDay = 0;
    s.release = 2;
    return s;
}

const QJsonValue &EStudent::defaultBirthdayPart()
{
    static const QJsonValue one(QStringLiteral("1"));
    return one;
}

QString EStudent::nameText(const QJsonObject &names, const QString &language)
{
    return jsonText(names.value(language));
}
