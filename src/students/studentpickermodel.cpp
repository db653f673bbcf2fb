/*
 * Keeps the two student lists of a picker in step with a catalogue, a search text and a set of
 * drop-down filters. Setting a catalogue runs an empty search, which fills both lists, and later
 * catalogue signals refresh only the names in the rows. Choosing a filter merely stores its
 * position; the built-in list is narrowed when the filter dialog closes confirmed, always after a
 * fresh search. The list models hold ids alone and ask the catalogue for a name each time a view
 * reads one.
 */
#include "students/studentpickermodel.h"

#include "students/studentcatalogue.h"

namespace {

// These keys tie the dialog's rows to the stored values: filterRows hands them out, and
// filterValues, choiceCount and setFilter must recognise the same texts. The attack and armour
// data of a record sit under other keys, "bullet" and "defence".
const QString ReleaseKey = QStringLiteral("release");
const QString SchoolKey = QStringLiteral("school");
const QString AttackKey = QStringLiteral("attack");
const QString ArmourKey = QStringLiteral("armour");

/// The values of a name map joined with ".", in the map's order.
QString joinedNames(const QJsonObject &names)
{
    // QJsonObject iterates by sorted key, so the order doesn't depend on how the record was
    // written. A search text containing "." can match across two neighbouring values.
    QStringList values;
    values.reserve(names.size());
    for (auto it = names.constBegin(); it != names.constEnd(); ++it)
        values.append(jsonText(it.value()));
    return values.join(QLatin1Char('.'));
}

/// A `characterData` index equals the filter's choice (v stands for index v - 1).
bool indexMatches(const QJsonObject &data, const QString &key, int choice)
{
    // Compared as text: choice 1 looks for "0" and choice 5 for "4". Choice 0 would look for "-1",
    // so callers skip the test for it.
    return jsonText(data.value(key)) == QString::number(choice - 1);
}

// Keeps the map's display order, and an empty `q` yields every id.
QList<qint64> matching(const StudentMap &map, const QString &q)
{
    QList<qint64> ids;
    for (const qint64 id : map.ids()) {
        const EStudent *student = map.find(id);
        if (student && StudentPickerModel::matchesSearch(*student, q))
            ids.append(id);
    }
    return ids;
}

} // namespace

StudentIdListModel::StudentIdListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int StudentIdListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent reports none.
    return parent.isValid() ? 0 : int(m_ids.size());
}

QVariant StudentIdListModel::data(const QModelIndex &index, int role) const
{
    // Rejects stale or out-of-range indexes before the unchecked use of the row in `at`.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const qint64 id = m_ids.at(index.row());
    switch (role) {
    case StudentIdRole:
        return id;
    case NameRole:
        return m_catalogue ? m_catalogue->displayName(id, 0) : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> StudentIdListModel::roleNames() const
{
    return { { StudentIdRole, "studentId" }, { NameRole, "displayName" } };
}

void StudentIdListModel::namesChanged()
{
    // With no rows the last index would be row -1, which is not a valid range to announce.
    if (!m_ids.isEmpty())
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), { NameRole });
}

void StudentIdListModel::setIds(QList<qint64> ids)
{
    if (ids == m_ids)
        return;
    // Compared before the move below replaces the old list. The signal waits until the reset has
    // ended, so a listener reading `count` gets the new number.
    const bool countChanges = ids.size() != m_ids.size();
    beginResetModel();
    m_ids = std::move(ids);
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}

StudentPickerModel::StudentPickerModel(QObject *parent)
    : QObject(parent)
{
}

void StudentPickerModel::setCatalogue(StudentCatalogue *catalogue)
{
    if (m_catalogue == catalogue)
        return;
    // Drops the connection to the previous catalogue, whose changes would otherwise keep
    // refreshing these lists.
    if (m_catalogue)
        disconnect(m_catalogue, nullptr, this, nullptr);
    m_catalogue = catalogue;
    m_builtIn.setCatalogue(catalogue);
    m_custom.setCatalogue(catalogue);
    // A changed student (a sync, another name language, a nickname) changes what the tiles
    // say, not who is listed.
    if (catalogue)
        connect(catalogue, &StudentCatalogue::studentsChanged, this, [this] {
            m_builtIn.namesChanged();
            m_custom.namesChanged();
        });
    // Fills the lists before the signal, so whoever reacts to the new catalogue already finds its
    // students.
    search(QString());
    Q_EMIT catalogueChanged();
}

void StudentPickerModel::setSchools(const QStringList &schools)
{
    if (m_schools == schools)
        return;
    m_schools = schools;
    // Position 0 is "全部", so the highest valid position equals the number of schools. With 3
    // schools a stored 3 stays, while a 4 left from a longer list falls back to 0.
    if (m_filters.school > m_schools.size()) {
        m_filters.school = 0;
        Q_EMIT filtersChanged();
    }
    Q_EMIT schoolsChanged();
    Q_EMIT filterRowsChanged();
}

bool StudentPickerModel::matchesSearch(const EStudent &student, const QString &q)
{
    if (q.isEmpty())
        return true;
    // Family and given names are tested separately, so a text made of a family name followed by a
    // given name doesn't match across the two.
    return joinedNames(student.familyName).contains(q)
        || joinedNames(student.givenName).contains(q);
}

bool StudentPickerModel::passesFilters(const EStudent &student, const StudentFilters &filters)
{
    // A record's `release` of 0 means released, the reverse of what the number suggests.
    if (filters.release == 1 && student.release != 0)
        return false;
    if (filters.release == 2 && student.release == 0)
        return false;
    // The record's school counts from 0 and the choice from 1: school 2 passes under choice 3.
    if (filters.school != 0 && student.school + 1 != filters.school)
        return false;
    if (filters.attack != 0
        && !indexMatches(student.characterData, QStringLiteral("bullet"), filters.attack))
        return false;
    if (filters.armour != 0
        && !indexMatches(student.characterData, QStringLiteral("defence"), filters.armour))
        return false;
    return true;
}

QStringList StudentPickerModel::releaseChoices()
{
    // passesFilters compares against these positions, so reordering the entries changes what each
    // choice selects.
    return { QStringLiteral("全部"), QStringLiteral("已实装"), QStringLiteral("未实装") };
}

QStringList StudentPickerModel::attackChoices()
{
    return { QStringLiteral("全部"), QStringLiteral("爆发"), QStringLiteral("贯通"),
        QStringLiteral("神秘"), QStringLiteral("振动"), QStringLiteral("无") };
}

QStringList StudentPickerModel::armourChoices()
{
    return { QStringLiteral("全部"), QStringLiteral("轻装甲"), QStringLiteral("重装甲"),
        QStringLiteral("特殊装甲"), QStringLiteral("弹力装甲"), QStringLiteral("无") };
}

QStringList StudentPickerModel::schoolChoices() const
{
    return QStringList { QStringLiteral("全部") } + m_schools;
}

QVariantList StudentPickerModel::filterRows() const
{
    const auto row = [](const QString &key, const QString &title, const QStringList &choices) {
        return QVariantMap { { QStringLiteral("key"), key }, { QStringLiteral("title"), title },
            { QStringLiteral("choices"), choices } };
    };
    QVariantList rows;
    rows.append(row(ReleaseKey, QStringLiteral("实装状态"), releaseChoices()));
    if (!m_schools.isEmpty())
        rows.append(row(SchoolKey, QStringLiteral("所属组织"), schoolChoices()));
    rows.append(row(AttackKey, QStringLiteral("攻击类型"), attackChoices()));
    rows.append(row(ArmourKey, QStringLiteral("防御类型"), armourChoices()));
    return rows;
}

QVariantMap StudentPickerModel::filterValues() const
{
    return { { ReleaseKey, m_filters.release }, { SchoolKey, m_filters.school },
        { AttackKey, m_filters.attack }, { ArmourKey, m_filters.armour } };
}

int StudentPickerModel::choiceCount(const QString &key) const
{
    if (key == ReleaseKey)
        return int(releaseChoices().size());
    // One more than the schools, for "全部"; with no schools only 0 is accepted.
    if (key == SchoolKey)
        return int(m_schools.size()) + 1;
    if (key == AttackKey)
        return int(attackChoices().size());
    if (key == ArmourKey)
        return int(armourChoices().size());
    // An unknown key has no choices, so setFilter refuses every value for it and its last branch
    // is reached only by the armour key.
    return 0;
}

void StudentPickerModel::setFilter(const QString &key, int value)
{
    if (value < 0 || value >= choiceCount(key))
        return;
    StudentFilters next = m_filters;
    if (key == ReleaseKey)
        next.release = value;
    else if (key == SchoolKey)
        next.school = value;
    else if (key == AttackKey)
        next.attack = value;
    else
        next.armour = value;
    if (next == m_filters)
        return;
    m_filters = next;
    Q_EMIT filtersChanged();
}

void StudentPickerModel::resetFilters()
{
    if (m_filters == StudentFilters())
        return;
    m_filters = StudentFilters();
    Q_EMIT filtersChanged();
}

void StudentPickerModel::search(const QString &text)
{
    if (!m_catalogue) {
        m_builtIn.setIds({});
        m_custom.setIds({});
        return;
    }
    // The text is used as given, spaces included; only filterDialogClosed trims it.
    m_builtIn.setIds(matching(m_catalogue->mainCatalogue(), text));
    m_custom.setIds(matching(m_catalogue->customStudents(), text));
}

void StudentPickerModel::filterDialogClosed(const QString &fieldText, bool confirmed)
{
    const QString q = fieldText.trimmed();
    // Runs on cancel too, and undoes any earlier narrowing, so a loosened filter can bring
    // students back.
    search(q);
    if (!confirmed || !m_catalogue || m_filters == StudentFilters())
        return;
    const StudentMap &main = m_catalogue->mainCatalogue();
    // Collected apart because the loop walks the model's own list, which setIds replaces.
    QList<qint64> narrowed;
    for (const qint64 id : m_builtIn.ids()) {
        const EStudent *student = main.find(id);
        if (student && passesFilters(*student, m_filters))
            narrowed.append(id);
    }
    m_builtIn.setIds(std::move(narrowed));
}

void StudentPickerModel::reloadCustom()
{
    // Takes every custom id without regard to the current search text, so the tab is unsearched
    // until the next search.
    m_custom.setIds(m_catalogue ? m_catalogue->customStudents().ids() : QList<qint64>());
}
