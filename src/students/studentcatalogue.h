#pragma once

#include "students/estudent.h"

#include <QCborMap>
#include <QDate>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QVariantMap>

#include <optional>

class AppSettings;
class DataPaths;
struct ServiceAddresses;

/// An ordered map id → student; insertion order is display order. Inserting an id that is
/// already present replaces the record in its first position.
class StudentMap
{
public:
    void insert(const EStudent &student);
    void insert(EStudent &&student);
    void remove(qint64 id);
    bool contains(qint64 id) const { return m_records.contains(id); }
    /// The record, or nullptr.
    const EStudent *find(qint64 id) const;
    const QList<qint64> &ids() const { return m_order; }
    QList<EStudent> values() const;
    qsizetype size() const { return m_order.size(); }
    bool isEmpty() const { return m_order.isEmpty(); }
    void clear();

private:
    QList<qint64> m_order;
    QHash<qint64, EStudent> m_records;
};

/// Days until the birthday of a released student, per id, 0 (today) to 4; ordered.
using BirthdayCounts = QList<QPair<qint64, int>>;

/// Puts `days` under `id`: a known id keeps its first position, a new one goes last.
void setBirthdayCount(BirthdayCounts &counts, qint64 id, int days);

/// What an avatar shows: a network address, a local file, or the lost-image asset.
///
/// A local file's address carries the file's modification time as its fragment, so a
/// picture replaced under the same name (the teacher's avatar) is loaded afresh instead of
/// coming from the view's image cache.
struct AvatarSource {
    enum Kind { Network, File, Lost };
    Kind kind = Lost;
    QString url; ///< "https://…", "file:///…#…" or the asset URL, ready for an Image source

    bool operator==(const AvatarSource &) const = default;
};

/// Every student record the application can show, and the rules that read them.
///
/// Lookup order (`studentById`): the main catalogue (game characters and the anonymous
/// student), then the functional students, then the custom students, then for id 7 the
/// club-sticker pseudo-student, else the lost-student placeholder. The maps are replaced
/// as wholes (a wiki sync swaps the main catalogue), so a record a screen copied stays
/// valid.
///
/// It is the one owner of changes to what a student shows: every change after loading
/// (a wiki sync, custom students, nicknames, the teacher's avatar, the name options) goes
/// through it and is announced by one `studentsChanged`.
class StudentCatalogue : public QObject
{
    Q_OBJECT
public:
    /// `settings` may be null (tests): the name options then keep their defaults.
    StudentCatalogue(const DataPaths &paths, const AppSettings *settings,
        const ServiceAddresses *services, QObject *parent = nullptr);

    /// Never fails; see the lookup order above.
    EStudent studentById(qint64 id) const;

    /// Display name of a student for a skin index: a nickname set for that id and skin
    /// wins; otherwise the names in the configured language (falling back to the neutral
    /// "nm" names when either is empty), family name shown and order reversed as set, and
    /// " (skin)" for a skin index 1 .. n-1.
    Q_INVOKABLE QString displayName(qint64 id, qint64 skinIndex = 0) const;

    /// What `StudentAvatar` shows for an id and optional skin index.
    AvatarSource avatarSource(qint64 id, std::optional<qint64> skinIndex = std::nullopt) const;
    /// `avatarSource` for views: {"kind": "network" | "file" | "lost", "url": …,
    /// "fallback": the lost-image asset}. A negative skin index means none.
    Q_INVOKABLE QVariantMap avatar(qint64 id, qint64 skinIndex = -1) const;

    /// Days until the birthday of a catalogue entry (JSON form), or -1 when it does not
    /// count (not released, no valid date, more than the next month away).
    static int daysUntilBirthday(const QJsonObject &entry, const QDate &today);
    /// The same count from values already read: the record's `release` and its birthday
    /// month and day as numbers (0 for none).
    static int daysUntilBirthday(qint64 release, int month, int day, const QDate &today);

    // The parts of the catalogue.
    const StudentMap &mainCatalogue() const { return m_main; }
    const StudentMap &customStudents() const { return m_custom; }
    const StudentMap &functionalStudents() const { return m_functional; }
    const BirthdayCounts &birthdayCounts() const { return m_birthdays; }
    /// The maps as the start-up loading fills them, before any view shows a student; they
    /// announce nothing.
    StudentMap &mainCatalogueForLoading() { return m_main; }
    StudentMap &functionalStudentsForLoading() { return m_functional; }
    BirthdayCounts &birthdayCountsForLoading() { return m_birthdays; }

    /// Swaps the game characters and their birthday counts as wholes; any student may have
    /// changed.
    void replaceGameCharacters(StudentMap mainCatalogue, BirthdayCounts birthdays);

    /// Adds custom students, each replacing a record of its id in that record's place.
    void insertCustomStudents(const QList<EStudent> &students);
    void insertCustomStudent(const EStudent &student) { insertCustomStudents({ student }); }
    /// Puts `student` where `oldId` was (or last) after taking `oldId` out.
    void replaceCustomStudent(qint64 oldId, const EStudent &student);
    void removeCustomStudent(qint64 id);
    /// Takes every custom student out (before their file is read again).
    void clearCustomStudents();

    /// The nicknames: id (decimal text) → { skin index (decimal text) → nickname }, in
    /// the file's order.
    const QCborMap &nicknames() const { return m_nicknames; }
    /// Replaces the nicknames; the students whose nicknames differ have changed.
    void setNicknames(QCborMap nicknames);

    /// The working list of usual students ("id||skin").
    const QStringList &usualStudents() const { return m_usual; }
    void setUsualStudents(QStringList list) { m_usual = std::move(list); }

    const EStudent &lostStudent() const { return m_lost; }
    EStudent &lostStudentForLoading() { return m_lost; }
    const EStudent &stickerStudent() const { return m_stickers; }
    void setStickerStudent(EStudent student) { m_stickers = std::move(student); }

    /// The anonymous student (id 99) and its catalogue-form object (gallery right after
    /// mosign, as the cache holds it).
    EStudent anonymousStudent() const;
    QJsonObject anonymousStudentJson() const;

    /// Rebuilds the two fixed records from the current service addresses (the server's
    /// host is part of their avatar addresses).
    void rebuildFixedRecords();

    /// The teacher's avatar file was replaced or removed.
    void teacherAvatarChanged();
    /// The name options (language, family name, order) changed: every name may differ.
    void nameOptionsChanged();

    /// Whether a `studentsChanged` with `changedIds` concerns `id`.
    static bool concerns(const QList<qint64> &changedIds, qint64 id)
    {
        return changedIds.isEmpty() || changedIds.contains(id);
    }

    /// The asset shown when a picture cannot be loaded.
    static QString lostImageUrl();

Q_SIGNALS:
    /// What the students of `ids` show (record, name, nickname, avatar) changed; with no
    /// ids, any student may have changed. Every view and model showing students follows it.
    void studentsChanged(const QList<qint64> &ids);

private:
    /// `studentById` without the copy, for the look-ups every drawn row makes.
    const EStudent &recordOf(qint64 id) const;
    QString serverHost() const;

    const DataPaths &m_paths;
    const AppSettings *m_settings;
    const ServiceAddresses *m_services;
    StudentMap m_main;
    StudentMap m_custom;
    StudentMap m_functional;
    BirthdayCounts m_birthdays;
    QCborMap m_nicknames;
    QStringList m_usual;
    EStudent m_lost;
    EStudent m_stickers;
};
