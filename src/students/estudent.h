#pragma once

#include "base/result.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

/// Reserved student ids.
namespace StudentIds {
constexpr qint64 Lost = 0; ///< placeholder for any id no catalogue map holds
constexpr qint64 Teacher = 1;
constexpr qint64 SystemNotice = 2;
constexpr qint64 Narration = 3;
constexpr qint64 ReplyChoices = 4;
constexpr qint64 ImageCard = 6;
constexpr qint64 Stickers = 7; ///< the club-sticker pseudo-student
constexpr qint64 Anonymous = 99;
constexpr qint64 FirstWikiOnly = 100; ///< wiki characters the catalogue asset lacks start here
constexpr qint64 FirstCustom = 100000;
constexpr qint64 LastCustom = 999999;
/// Avatars of ids up to this are network pictures; above it, local files.
constexpr qint64 LastNetworkAvatar = 10000;
} // namespace StudentIds

/// One look of a student. Values are kept as found in the source (absent ones null).
struct SkinEntry {
    QJsonValue kivoId;
    QJsonValue avatar;
    QJsonValue skin;

    QString avatarText() const;
    QString skinText() const;
    bool operator==(const SkinEntry &) const = default;
};

/// A group of expression images ("差分"). `images` is whatever the source held (normally
/// an array of protocol-relative addresses); `title` is "" when the source had none.
struct GalleryGroup {
    QJsonValue title;
    QJsonValue images;

    QString titleText() const;
    bool operator==(const GalleryGroup &) const = default;
};

/// One game character, custom student or functional pseudo-student.
///
/// Two JSON layouts exist and `fromJson` reads both: the record form (custom students'
/// DIY.json, "birthday" as one "month-day" text) and the catalogue form (the catalogue
/// asset and cache, "birthday" as {"month", "day"}). Reading never fails on a missing key;
/// a present value of the wrong type rejects the whole record.
class EStudent
{
public:
    qint64 id = 0;
    qint64 kivoId = 0;
    QList<SkinEntry> skinList;
    QJsonObject familyName; ///< language key ("nm", "cn", "en", "kr", "jp", "tw") → text
    QJsonObject givenName;
    QString avatar;
    QString introduction;
    QStringList mosign;
    QJsonValue birthdayMonth = defaultBirthdayPart(); ///< as the source gave it
    QJsonValue birthdayDay = defaultBirthdayPart();
    qint64 school = -1;
    QString weaponType;
    QJsonObject characterData;
    QList<GalleryGroup> gallery;
    qint64 release = 4; ///< 0: released in the game

    /// What a read saw besides the record (the catalogue loader uses it instead of looking
    /// the members up again): whether "id" was present, and the birthday's month and day as
    /// numbers, 0 for a part that is absent or no decimal number.
    struct ReadNotes {
        bool hasId = false;
        int birthdayMonth = 0;
        int birthdayDay = 0;
    };

    /// Reads either JSON form. Fails when a present value has the wrong type; `notes`, when
    /// given, are filled after a successful read.
    static Result<EStudent> fromJson(const QJsonObject &object, ReadNotes *notes = nullptr);

    /// A birthday part as a number: its text form in decimal, 0 when it is none.
    static int birthdayNumber(const QJsonValue &part);

    /// The record form, keys in their fixed order (see `recordKeyOrder`).
    QJsonObject toRecordJson() const;
    /// The catalogue form (birthday as an object).
    QJsonObject toCatalogueJson() const;
    /// "EStudent{id: …, kivoId: …, …}" for the diagnostic log.
    QString toDebugText() const;

    /// The key orders of the two forms, for `Json::compact`.
    static const QStringList &recordKeyOrder();
    static const QStringList &catalogueKeyOrder();

    /// A custom student (also used for the fixed placeholders): `kivoId` 0, no skins,
    /// names under "nm" only, introduction "DIY学生", school 0, birthday 0-0, release 2.
    static EStudent custom(
        qint64 id, const QString &familyName, const QString &givenName, const QString &avatar);

    /// "1", the month and day of a record whose source gives none (one shared value, so
    /// making a record allocates nothing for it).
    static const QJsonValue &defaultBirthdayPart();

    /// Text of a name map entry, "" when absent.
    static QString nameText(const QJsonObject &names, const QString &language);

    bool operator==(const EStudent &) const = default;
};

/// The text form of a JSON value used throughout the records: a string as it is, numbers
/// in decimal, booleans as true/false, null as "" and containers as compact JSON.
QString jsonText(const QJsonValue &value);
