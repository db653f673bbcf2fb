/*
 * Resolves student ids to records, display names and avatar addresses, and announces changes to
 * them. Lookups go through recordOf, which tries the game characters, the functional students and
 * the custom ones in turn, then falls back to the sticker or the "lost" record. Methods that
 * change data first finish the change and then emit studentsChanged, so listeners read the new
 * state. The signal lists the affected ids; an empty list is sent when the game characters or the
 * name options change as a whole.
 */
#include "students/studentcatalogue.h"

#include "storage/appsettings.h"
#include "storage/datapaths.h"
#include "storage/serviceaddresses.h"

#include <QDateTime>
#include <QFileInfo>
#include <QUrl>

// Keeps m_order and m_records in step: a new id goes to the end, a known id keeps its place and
// only its record is replaced.
void StudentMap::insert(const EStudent &student)
{
    if (!m_records.contains(student.id))
        m_order.append(student.id);
    m_records.insert(student.id, student);
}

void StudentMap::insert(EStudent &&student)
{
    // Read before the record is moved from, as the id is needed for the order list and as the key.
    const qint64 id = student.id;
    if (!m_records.contains(id))
        m_order.append(id);
    m_records.insert(id, std::move(student));
}

void StudentMap::remove(qint64 id)
{
    if (m_records.remove(id))
        m_order.removeOne(id);
}

const EStudent *StudentMap::find(qint64 id) const
{
    // The pointer leads into the map, so it must not be kept across a change to it.
    const auto it = m_records.constFind(id);
    return it == m_records.constEnd() ? nullptr : &it.value();
}

QList<EStudent> StudentMap::values() const
{
    QList<EStudent> out;
    out.reserve(m_order.size());
    for (qint64 id : m_order)
        out.append(m_records.value(id));
    return out;
}

void StudentMap::clear()
{
    m_order.clear();
    m_records.clear();
}

void setBirthdayCount(BirthdayCounts &counts, qint64 id, int days)
{
    for (auto &entry : counts) {
        if (entry.first == id) {
            entry.second = days;
            return;
        }
    }
    counts.append({ id, days });
}

StudentCatalogue::StudentCatalogue(const DataPaths &paths, const AppSettings *settings,
    const ServiceAddresses *services, QObject *parent)
    : QObject(parent)
    , m_paths(paths)
    , m_settings(settings)
    , m_services(services)
{
    rebuildFixedRecords();
}

QString StudentCatalogue::serverHost() const
{
    return m_services ? m_services->serverHost() : ServiceAddresses::defaults().serverHost();
}

void StudentCatalogue::rebuildFixedRecords()
{
    // The lost record is built again because its picture address contains the server host; its
    // release value is carried over. A default EStudent also has id 0, so the given name is what
    // tells an earlier placeholder from a blank record. A blank one takes the release 2 that
    // custom() sets.
    const qint64 release = m_lost.release;
    const bool keepRelease = m_lost.id == StudentIds::Lost && !m_lost.givenName.isEmpty();
    m_lost = EStudent::custom(StudentIds::Lost, QString(), QStringLiteral("学生丢失"),
        QStringLiteral("//") + serverHost() + QStringLiteral("/wlt/assets/NoneAvatar.jpg"));
    if (keepRelease)
        m_lost.release = release;
    if (m_stickers.id != StudentIds::Stickers)
        m_stickers = EStudent::custom(
            StudentIds::Stickers, QStringLiteral("社团"), QStringLiteral("表情"), QString());
}

EStudent StudentCatalogue::studentById(qint64 id) const
{
    return recordOf(id);
}

// Never fails: an unknown id yields the lost record, whose own id is 0, so the result's id can
// differ from the one asked for. The reference is good only until the maps or fixed records
// change.
const EStudent &StudentCatalogue::recordOf(qint64 id) const
{
    if (const EStudent *s = m_main.find(id))
        return *s;
    if (const EStudent *s = m_functional.find(id))
        return *s;
    if (const EStudent *s = m_custom.find(id))
        return *s;
    if (id == StudentIds::Stickers)
        return m_stickers;
    return m_lost;
}

QString StudentCatalogue::displayName(qint64 id, qint64 skinIndex) const
{
    // Both levels are keyed by decimal text: student 278 with skin 2 looks up "278", then "2". A
    // nickname is returned as it stands, with no family name or skin suffix, and one given to skin
    // 0 does not apply to skin 2.
    const QCborValue perStudent = m_nicknames.value(QString::number(id));
    if (perStudent.isMap()) {
        const QCborValue nick = perStudent.toMap().value(QString::number(skinIndex));
        if (nick.isString())
            return nick.toString();
    }

    const EStudent &s = recordOf(id);
    const QString language = m_settings ? m_settings->studentNameLanguage() : QStringLiteral("cn");
    const auto pick = [&language](const QJsonObject &names) {
        return names.contains(language) ? EStudent::nameText(names, language)
                                        : EStudent::nameText(names, QStringLiteral("nm"));
    };
    QString family = pick(s.familyName);
    QString given = pick(s.givenName);
    // A language can be present with empty text, which `pick` returns as it is. If either part is
    // empty, both are taken from "nm", so the two parts come from the same language.
    if (family.isEmpty() || given.isEmpty()) {
        family = EStudent::nameText(s.familyName, QStringLiteral("nm"));
        given = EStudent::nameText(s.givenName, QStringLiteral("nm"));
    }
    // Skin 0 is the plain look and adds no suffix; an index beyond the list adds none either.
    const QString skin = (skinIndex > 0 && skinIndex < s.skinList.size())
        ? s.skinList.at(skinIndex).skinText()
        : QString();
    const QString separator = family.isEmpty() ? QString() : QStringLiteral(" ");
    QString name;
    // With family "A", given "B" and skin text "C" the result is "A B (C)", reversed "B A (C)",
    // and without family names "B (C)". An empty family name also drops the space.
    if (m_settings && m_settings->applyStudentFamilyName())
        name = m_settings->applyNameReverse() ? given + separator + family
                                              : family + separator + given;
    else
        name = given;
    return skin.isEmpty() ? name : name + QStringLiteral(" (") + skin + QLatin1Char(')');
}

QString StudentCatalogue::lostImageUrl()
{
    return QStringLiteral("qrc:/assets/images/icon/IMAGELOST.png");
}

namespace {
AvatarSource localFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return { AvatarSource::Lost, StudentCatalogue::lostImageUrl() };
    QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
    // The modification time makes the URL differ once the picture is overwritten under the same
    // path; otherwise an image cache keyed by URL would keep showing the old one.
    url.setFragment(QString::number(info.lastModified().toMSecsSinceEpoch()));
    return { AvatarSource::File, url.toString() };
}
} // namespace

AvatarSource StudentCatalogue::avatarSource(qint64 id, std::optional<qint64> skinIndex) const
{
    // Handled before any record lookup: the teacher's picture is the custom file if there is one,
    // else the server's default.
    if (id == StudentIds::Teacher) {
        const QString custom = m_paths.senseiAvatarFile();
        if (QFileInfo(custom).isFile())
            return localFile(custom);
        return { AvatarSource::Network,
            QStringLiteral("https://") + serverHost()
                + QStringLiteral("/wlt/assets/images/icon/sensei.jpg") };
    }
    const EStudent &s = recordOf(id);
    if (id <= StudentIds::LastNetworkAvatar) {
        // No skin counts as skin 0 here, so the record's own avatar is used only when the index
        // lies outside the skin list, as with a student without skins.
        const qint64 k = skinIndex.value_or(0);
        const QString address
            = (k >= 0 && k < s.skinList.size()) ? s.skinList.at(k).avatarText() : s.avatar;
        // An empty address can only fail to load; show the lost picture straight away.
        if (address.isEmpty())
            return { AvatarSource::Lost, lostImageUrl() };
        // The stored address is expected to start with "//", so the scheme alone completes it.
        return { AvatarSource::Network, QStringLiteral("https:") + address };
    }
    const QString avatar = s.avatar;
    if (avatar.startsWith(QLatin1String("NIY:://")))
        return localFile(m_paths.customAvatarFolder() + QLatin1Char('/') + avatar.mid(7));
    if (avatar.startsWith(QLatin1String("NIY://")))
        return localFile(m_paths.customAvatarFolder() + QLatin1Char('/') + avatar.mid(6));
    // Without a prefix the text is taken as a path; an empty or missing one ends as the lost
    // picture.
    return localFile(avatar);
}

QVariantMap StudentCatalogue::avatar(qint64 id, qint64 skinIndex) const
{
    const AvatarSource source
        = avatarSource(id, skinIndex < 0 ? std::nullopt : std::optional<qint64>(skinIndex));
    // Indexed by source.kind, so the order must match the enum: a new or moved enumerator needs
    // the same change here.
    static const char *const kinds[] = { "network", "file", "lost" };
    return { { QStringLiteral("kind"), QLatin1String(kinds[source.kind]) },
        { QStringLiteral("url"), source.url }, { QStringLiteral("fallback"), lostImageUrl() } };
}

int StudentCatalogue::daysUntilBirthday(const QJsonObject &entry, const QDate &today)
{
    const auto release = entry.constFind(QLatin1StringView("release"));
    // Only a JSON number equal to 0 passes. A missing release or the text "0" gives -1.
    if (release == entry.constEnd() || release->type() != QJsonValue::Double
        || release->toDouble() != 0.0)
        return -1;
    int m = 0;
    int d = 0;
    const auto birthday = entry.constFind(QLatin1StringView("birthday"));
    if (birthday == entry.constEnd())
        return -1;
    if (birthday->type() == QJsonValue::Object) {
        const QJsonObject date = birthday->toObject();
        m = EStudent::birthdayNumber(date.value(QLatin1StringView("month")));
        d = EStudent::birthdayNumber(date.value(QLatin1StringView("day")));
    } else {
        // The record form holds one text: "7-15" splits into month 7 and day 15. Text without a
        // "-" leaves both at 0, which the range check below turns into -1.
        const QString text = jsonText(*birthday);
        if (text.contains(QLatin1Char('-'))) {
            const QStringList parts = text.split(QLatin1Char('-'));
            if (parts.size() >= 2) {
                m = EStudent::birthdayNumber(parts.at(0));
                d = EStudent::birthdayNumber(parts.at(1));
            }
        }
    }
    // The release was checked above, hence the fixed 0.
    return daysUntilBirthday(0, m, d, today);
}

int StudentCatalogue::daysUntilBirthday(qint64 release, int m, int d, const QDate &today)
{
    if (release != 0 || m < 1 || m > 12 || d < 1 || d > 31 || !today.isValid())
        return -1;
    const int M = today.month();
    const int D = today.day();
    if (m == M)
        return d - D;
    // Only the current and the following month are counted. The remainder wraps the year: from
    // December, 12 % 12 + 1 gives January.
    if (m == M % 12 + 1) {
        static const int lengths[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
        int length = lengths[M - 1];
        if (M == 2 && QDate::isLeapYear(today.year()))
            length = 29;
        // The rest of this month plus the day in the next: on 30 January a birthday on 2 February
        // gives 31 - 30 + 2 = 3. On 28 February of a leap year, 1 March gives 29 - 28 + 1 = 2.
        return length - D + d;
    }
    return -1;
}

void StudentCatalogue::replaceGameCharacters(StudentMap mainCatalogue, BirthdayCounts birthdays)
{
    // Characters and birthday counts are both in place before the signal, so a listener never sees
    // new characters beside old counts.
    m_main = std::move(mainCatalogue);
    m_birthdays = std::move(birthdays);
    Q_EMIT studentsChanged({});
}

void StudentCatalogue::insertCustomStudents(const QList<EStudent> &students)
{
    // Returning here matters: an empty id list would read as a change of the whole catalogue. A
    // filled batch sends one signal for all its ids.
    if (students.isEmpty())
        return;
    QList<qint64> ids;
    for (const EStudent &student : students) {
        m_custom.insert(student);
        ids.append(student.id);
    }
    Q_EMIT studentsChanged(ids);
}

void StudentCatalogue::replaceCustomStudent(qint64 oldId, const EStudent &student)
{
    // Removing first drops the old record when the id changes. It also moves the student to the
    // end of the order, even under the same id.
    m_custom.remove(oldId);
    m_custom.insert(student);
    Q_EMIT studentsChanged(
        oldId == student.id ? QList<qint64> { oldId } : QList<qint64> { oldId, student.id });
}

void StudentCatalogue::removeCustomStudent(qint64 id)
{
    if (!m_custom.contains(id))
        return;
    m_custom.remove(id);
    Q_EMIT studentsChanged({ id });
}

void StudentCatalogue::clearCustomStudents()
{
    if (m_custom.isEmpty())
        return;
    // Taken before the clear, since the signal must still name the students that went.
    const QList<qint64> ids = m_custom.ids();
    m_custom.clear();
    Q_EMIT studentsChanged(ids);
}

void StudentCatalogue::setNicknames(QCborMap nicknames)
{
    // The students whose entry was added, changed or removed.
    QList<qint64> ids;
    // Keys that are no decimal number are stored with the rest but not announced, and an id is
    // listed once.
    const auto note = [&ids](const QCborValue &key) {
        bool ok = false;
        const qint64 id = key.toString().toLongLong(&ok);
        if (ok && !ids.contains(id))
            ids.append(id);
    };
    // Two passes against the old map, so both must run before the move. The first finds added and
    // changed entries, as a missing key yields an undefined value; the second finds removed ones.
    // Going from keys 278 and 280 to 278 and 281, with 278 unchanged, notes 281 and then 280.
    for (auto it = nicknames.constBegin(); it != nicknames.constEnd(); ++it) {
        if (m_nicknames.value(it.key()) != it.value())
            note(it.key());
    }
    for (auto it = m_nicknames.constBegin(); it != m_nicknames.constEnd(); ++it) {
        if (!nicknames.contains(it.key()))
            note(it.key());
    }
    m_nicknames = std::move(nicknames);
    if (!ids.isEmpty())
        Q_EMIT studentsChanged(ids);
}

void StudentCatalogue::teacherAvatarChanged()
{
    Q_EMIT studentsChanged({ StudentIds::Teacher });
}

void StudentCatalogue::nameOptionsChanged()
{
    // A name option can alter the name of any student, so no single ids are listed.
    Q_EMIT studentsChanged({});
}

EStudent StudentCatalogue::anonymousStudent() const
{
    // Made from the JSON below so that record and JSON agree; a failed read would yield a default
    // record.
    return EStudent::fromJson(anonymousStudentJson()).valueOr(EStudent());
}

QJsonObject StudentCatalogue::anonymousStudentJson() const
{
    const QString unknown = QStringLiteral("？？？");
    QJsonObject family;
    QJsonObject given;
    // Each language key exists, but only "nm" and "cn" get text. With "en" selected, displayName
    // finds an empty given name and falls back to "nm", so "？？？" is still shown.
    for (const char *lang : { "nm", "cn", "en", "kr", "jp", "tw" }) {
        family.insert(QLatin1String(lang), QString());
        given.insert(QLatin1String(lang), QString());
    }
    given.insert(QStringLiteral("nm"), unknown);
    given.insert(QStringLiteral("cn"), unknown);
    QJsonObject o;
    o.insert(QStringLiteral("id"), StudentIds::Anonymous);
    o.insert(QStringLiteral("kivoId"), 0);
    o.insert(QStringLiteral("skinList"), QJsonArray());
    o.insert(QStringLiteral("familyName"), family);
    o.insert(QStringLiteral("givenName"), given);
    o.insert(QStringLiteral("avatar"),
        QStringLiteral("//") + serverHost()
            + QStringLiteral("/wlt/assets/images/icon/unkown.webp"));
    o.insert(QStringLiteral("introduction"), QString());
    o.insert(QStringLiteral("mosign"), QJsonArray());
    o.insert(QStringLiteral("gallery"), QJsonArray());
    o.insert(QStringLiteral("birthday"),
        QJsonObject { { QStringLiteral("month"), QStringLiteral("00") },
            { QStringLiteral("day"), QStringLiteral("00") } });
    o.insert(QStringLiteral("release"), 4);
    o.insert(QStringLiteral("school"), -1);
    o.insert(QStringLiteral("weaponType"), QString());
    o.insert(QStringLiteral("characterData"), QJsonObject());
    return o;
}
