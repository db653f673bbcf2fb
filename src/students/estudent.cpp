#include "students/estudent.h"

#include "storage/jsontext.h"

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

QString SkinEntry::avatarText() const { return jsonText(avatar); }
QString SkinEntry::skinText() const { return jsonText(skin); }
QString GalleryGroup::titleText() const { return jsonText(title); }

namespace {

bool absent(const QJsonValue &v) { return v.isUndefined() || v.isNull(); }

bool readInteger(const QJsonValue &v, qint64 *out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    if (d != std::floor(d))
        return false;
    *out = v.toInteger(qint64(d));
    return true;
}

struct Reader {
    const QJsonObject &object;
    QString error;

    bool integer(const char *key, qint64 *out)
    {
        const QJsonValue v = object.value(QLatin1String(key));
        if (absent(v))
            return true;
        if (readInteger(v, out))
            return true;
        error = QStringLiteral("%1 不是整数").arg(QLatin1String(key));
        return false;
    }
    bool text(const char *key, QString *out)
    {
        const QJsonValue v = object.value(QLatin1String(key));
        if (absent(v))
            return true;
        if (v.isString()) {
            *out = v.toString();
            return true;
        }
        error = QStringLiteral("%1 不是文本").arg(QLatin1String(key));
        return false;
    }
    bool map(const char *key, QJsonObject *out)
    {
        const QJsonValue v = object.value(QLatin1String(key));
        if (absent(v))
            return true;
        if (v.isObject()) {
            *out = v.toObject();
            return true;
        }
        error = QStringLiteral("%1 不是对象").arg(QLatin1String(key));
        return false;
    }
};

QJsonValue birthdayPart(const QJsonValue &v)
{
    return absent(v) ? QJsonValue(QStringLiteral("1")) : QJsonValue(jsonText(v));
}

} // namespace

bool EStudent::fromJson(const QJsonObject &object, EStudent *out, QString *error)
{
    EStudent s;

    // Birthday: an object with month/day, or a "month-day" text; "1"/"1" otherwise.
    const QJsonValue birthday = object.value(QLatin1String("birthday"));
    if (birthday.isObject()) {
        s.birthdayMonth = birthdayPart(birthday.toObject().value(QLatin1String("month")));
        s.birthdayDay = birthdayPart(birthday.toObject().value(QLatin1String("day")));
    } else if (!absent(birthday)) {
        const QString text = jsonText(birthday);
        if (text.contains(QLatin1Char('-'))) {
            const QStringList parts = text.split(QLatin1Char('-'));
            if (parts.size() >= 2) {
                s.birthdayMonth = parts.at(0);
                s.birthdayDay = parts.at(1);
            }
        }
    }

    const QJsonValue skins = object.value(QLatin1String("skinList"));
    if (skins.isArray()) {
        for (const QJsonValue &e : skins.toArray()) {
            if (!e.isObject())
                continue;
            const QJsonObject o = e.toObject();
            const auto keep = [](const QJsonValue &v) { return absent(v) ? QJsonValue() : v; };
            s.skinList.append({ keep(o.value(QLatin1String("kivoId"))), keep(o.value(QLatin1String("avatar"))),
                                keep(o.value(QLatin1String("skin"))) });
        }
    }

    const QJsonValue gallery = object.value(QLatin1String("gallery"));
    if (gallery.isArray()) {
        for (const QJsonValue &e : gallery.toArray()) {
            if (!e.isObject())
                continue;
            const QJsonObject o = e.toObject();
            const QJsonValue title = o.value(QLatin1String("title"));
            const QJsonValue images = o.value(QLatin1String("images"));
            s.gallery.append({ absent(title) ? QJsonValue(QString()) : title,
                               absent(images) ? QJsonValue(QJsonArray()) : images });
        }
    }

    const QJsonValue mosign = object.value(QLatin1String("mosign"));
    if (mosign.isArray())
        for (const QJsonValue &e : mosign.toArray())
            s.mosign.append(jsonText(e));

    Reader r { object, {} };
    const bool ok = r.integer("id", &s.id) && r.integer("kivoId", &s.kivoId)
        && r.map("familyName", &s.familyName) && r.map("givenName", &s.givenName)
        && r.text("avatar", &s.avatar) && r.text("introduction", &s.introduction)
        && r.integer("school", &s.school) && r.text("weaponType", &s.weaponType)
        && r.map("characterData", &s.characterData) && r.integer("release", &s.release);
    if (!ok) {
        if (error)
            *error = r.error;
        return false;
    }
    *out = std::move(s);
    return true;
}

const QStringList &EStudent::recordKeyOrder()
{
    static const QStringList order {
        QStringLiteral("id"), QStringLiteral("kivoId"), QStringLiteral("skinList"),
        QStringLiteral("familyName"), QStringLiteral("givenName"), QStringLiteral("avatar"),
        QStringLiteral("school"), QStringLiteral("weaponType"), QStringLiteral("characterData"),
        QStringLiteral("introduction"), QStringLiteral("mosign"), QStringLiteral("gallery"),
        QStringLiteral("birthday"), QStringLiteral("release"),
        // nested objects
        QStringLiteral("skin"), QStringLiteral("skin_cn"), QStringLiteral("nm"), QStringLiteral("cn"),
        QStringLiteral("en"), QStringLiteral("kr"), QStringLiteral("jp"), QStringLiteral("tw"),
        QStringLiteral("title"), QStringLiteral("images"), QStringLiteral("month"), QStringLiteral("day"),
        QStringLiteral("bullet"), QStringLiteral("defence"), QStringLiteral("rarity"),
        QStringLiteral("type"), QStringLiteral("position"), QStringLiteral("jobtitle"),
    };
    return order;
}

const QStringList &EStudent::catalogueKeyOrder()
{
    static const QStringList order {
        QStringLiteral("id"), QStringLiteral("kivoId"), QStringLiteral("skinList"),
        QStringLiteral("familyName"), QStringLiteral("givenName"), QStringLiteral("avatar"),
        QStringLiteral("introduction"), QStringLiteral("mosign"), QStringLiteral("birthday"),
        QStringLiteral("release"), QStringLiteral("school"), QStringLiteral("weaponType"),
        QStringLiteral("characterData"), QStringLiteral("gallery"),
        // nested objects
        QStringLiteral("skin"), QStringLiteral("skin_cn"), QStringLiteral("nm"), QStringLiteral("cn"),
        QStringLiteral("en"), QStringLiteral("kr"), QStringLiteral("jp"), QStringLiteral("tw"),
        QStringLiteral("title"), QStringLiteral("images"), QStringLiteral("month"), QStringLiteral("day"),
        QStringLiteral("bullet"), QStringLiteral("defence"), QStringLiteral("rarity"),
        QStringLiteral("type"), QStringLiteral("position"), QStringLiteral("jobtitle"),
    };
    return order;
}

namespace {
QJsonArray skinsJson(const QList<SkinEntry> &skins)
{
    QJsonArray out;
    for (const SkinEntry &e : skins)
        out.append(QJsonObject { { QStringLiteral("kivoId"), e.kivoId },
                                 { QStringLiteral("avatar"), e.avatar },
                                 { QStringLiteral("skin"), e.skin } });
    return out;
}

QJsonArray galleryJson(const QList<GalleryGroup> &gallery)
{
    QJsonArray out;
    for (const GalleryGroup &g : gallery)
        out.append(QJsonObject { { QStringLiteral("title"), g.title }, { QStringLiteral("images"), g.images } });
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
             QString(birthdayPartText(birthdayMonth) + QLatin1Char('-') + birthdayPartText(birthdayDay)));
    o.insert(QStringLiteral("release"), release);
    return o;
}

QJsonObject EStudent::toCatalogueJson() const
{
    QJsonObject o = toRecordJson();
    o.insert(QStringLiteral("birthday"),
             QJsonObject { { QStringLiteral("month"), birthdayMonth }, { QStringLiteral("day"), birthdayDay } });
    return o;
}

QString EStudent::toDebugText() const
{
    const auto j = [](const QJsonValue &v) { return QString::fromUtf8(Json::compact(v)); };
    return QStringLiteral("EStudent{id: ") + QString::number(id) + QStringLiteral(", kivoId: ")
        + QString::number(kivoId) + QStringLiteral(", skinList: ") + j(skinsJson(skinList))
        + QStringLiteral(", familyName: ") + j(familyName) + QStringLiteral(", givenName: ") + j(givenName)
        + QStringLiteral(", avatar: ") + avatar + QStringLiteral(", introduction: ") + introduction
        + QStringLiteral(", mosign: ") + j(QJsonArray::fromStringList(mosign))
        + QStringLiteral(", birthday: ") + jsonText(birthdayMonth) + QLatin1Char('-') + jsonText(birthdayDay)
        + QStringLiteral(", school: ") + QString::number(school) + QStringLiteral(", weaponType: ")
        + weaponType + QStringLiteral(", characterData: ") + j(characterData)
        + QStringLiteral(", gallery: ") + j(galleryJson(gallery)) + QStringLiteral(", release: ")
        + QString::number(release) + QLatin1Char('}');
}

EStudent EStudent::custom(qint64 id, const QString &familyName, const QString &givenName,
                          const QString &avatar)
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

QString EStudent::nameText(const QJsonObject &names, const QString &language)
{
    return jsonText(names.value(language));
}
