#pragma once

#include "students/estudent.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class StudentCatalogue;

/// The students of one tab of the picker, one row per student, in list order.
///
/// Roles:
/// | role          | name        | value                                              |
/// |---------------|-------------|----------------------------------------------------|
/// | StudentIdRole | studentId   | the student id                                     |
/// | NameRole      | displayName | the display name (skin 0) shown under the avatar   |
class StudentIdListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role { StudentIdRole = Qt::UserRole + 1, NameRole };
    Q_ENUM(Role)

    explicit StudentIdListModel(QObject *parent = nullptr);
    /// Where the names come from (none: empty names).
    void setCatalogue(const StudentCatalogue *catalogue) { m_catalogue = catalogue; }
    /// The names changed (another catalogue, a sync, another display language).
    void namesChanged();

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<qint64> &ids() const { return m_ids; }
    /// Replaces the rows; nothing happens when the ids are the same.
    void setIds(QList<qint64> ids);

Q_SIGNALS:
    void countChanged();

private:
    QList<qint64> m_ids;
    const StudentCatalogue *m_catalogue = nullptr;
};

/// The four filters of the picker's filter dialog; each value is the position of the
/// chosen entry in its drop-down (0 is "全部").
struct StudentFilters {
    int release = 0; ///< 1: released, 2: not released
    int school = 0; ///< v: school index v - 1
    int attack = 0; ///< v: attack index v - 1
    int armour = 0; ///< v: armour index v - 1

    bool operator==(const StudentFilters &) const = default;
};

/// The state and rules of one opened student picker: the built-in tab (the catalogue's
/// game characters and the anonymous student) and the custom tab, the name search over
/// every language, and the filters.
///
/// A search replaces both lists without the filters; the filters narrow the built-in list
/// only when the filter dialog is closed with "确认", and a later search shows unfiltered
/// results again while the chosen values stay selected. The custom list is never filtered.
/// A picker starts from the full catalogue with every filter at 0, so each opened page
/// makes its own.
class StudentPickerModel : public QObject
{
    Q_OBJECT
    /// The catalogue to list; setting it runs an empty search.
    Q_PROPERTY(
        StudentCatalogue *catalogue READ catalogue WRITE setCatalogue NOTIFY catalogueChanged)
    /// The school names of the data feed, in order ("所属组织" is offered only with some).
    Q_PROPERTY(QStringList schools READ schools WRITE setSchools NOTIFY schoolsChanged)
    Q_PROPERTY(StudentIdListModel *builtInList READ builtInList CONSTANT)
    Q_PROPERTY(StudentIdListModel *customList READ customList CONSTANT)
    Q_PROPERTY(int releaseFilter READ releaseFilter NOTIFY filtersChanged)
    Q_PROPERTY(int schoolFilter READ schoolFilter NOTIFY filtersChanged)
    /// The rows of the filter dialog: [{key, title, choices}], "所属组织" only when the
    /// school list is not empty.
    Q_PROPERTY(QVariantList filterRows READ filterRows NOTIFY filterRowsChanged)
    /// The four filter values by key ("release", "school", "attack", "armour").
    Q_PROPERTY(QVariantMap filterValues READ filterValues NOTIFY filtersChanged)
    /// Some filter is not 0.
    Q_PROPERTY(bool filtersChosen READ filtersChosen NOTIFY filtersChanged)
public:
    explicit StudentPickerModel(QObject *parent = nullptr);

    StudentCatalogue *catalogue() const { return m_catalogue; }
    void setCatalogue(StudentCatalogue *catalogue);
    const QStringList &schools() const { return m_schools; }
    void setSchools(const QStringList &schools);

    StudentIdListModel *builtInList() { return &m_builtIn; }
    StudentIdListModel *customList() { return &m_custom; }
    const StudentFilters &filters() const { return m_filters; }
    int releaseFilter() const { return m_filters.release; }
    int schoolFilter() const { return m_filters.school; }
    QVariantList filterRows() const;
    QVariantMap filterValues() const;
    bool filtersChosen() const { return !(m_filters == StudentFilters()); }

    /// Both lists become the students whose names match `text` (see `matchesSearch`); the
    /// filters are not applied.
    Q_INVOKABLE void search(const QString &text);
    /// Stores the chosen position of one filter ("release", "school", "attack", "armour");
    /// values outside the drop-down are ignored.
    Q_INVOKABLE void setFilter(const QString &key, int value);
    /// "重置": every filter back to 0 (the lists stay as they are).
    Q_INVOKABLE void resetFilters();
    /// The filter dialog closed: searches with the field's text trimmed, then, when it was
    /// closed with "确认", narrows the built-in list by the filters.
    Q_INVOKABLE void filterDialogClosed(const QString &fieldText, bool confirmed);
    /// Reads the custom list again, whole (after a custom student was added).
    Q_INVOKABLE void reloadCustom();

    /// True when `q` occurs (case-sensitively) in the student's family names or in its
    /// given names, each map's values joined with "."; the empty text matches everyone.
    static bool matchesSearch(const EStudent &student, const QString &q);
    /// True when the student passes every filter that is not 0.
    static bool passesFilters(const EStudent &student, const StudentFilters &filters);

    /// The drop-down entries of each filter, position = value.
    static QStringList releaseChoices();
    static QStringList attackChoices();
    static QStringList armourChoices();
    QStringList schoolChoices() const;

Q_SIGNALS:
    void catalogueChanged();
    void schoolsChanged();
    void filtersChanged();
    void filterRowsChanged();

private:
    int choiceCount(const QString &key) const;

    QPointer<StudentCatalogue> m_catalogue;
    QStringList m_schools;
    StudentIdListModel m_builtIn;
    StudentIdListModel m_custom;
    StudentFilters m_filters;
};
