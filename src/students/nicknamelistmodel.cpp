#include "students/nicknamelistmodel.h"

#include "students/studentcatalogue.h"

#include <QCborMap>

#include <algorithm>

NicknameListModel::NicknameListModel(StudentCatalogue &catalogue, QObject *parent)
    : QAbstractListModel(parent)
    , m_catalogue(catalogue)
{
    connect(&catalogue, &StudentCatalogue::studentsChanged, this, &NicknameListModel::rebuild);
    rebuild();
}

void NicknameListModel::rebuild()
{
    const int before = count();
    QList<Entry> entries;
    const QCborMap &all = m_catalogue.nicknames();
    for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
        bool ok = false;
        const qint64 id = it.key().toString().toLongLong(&ok);
        if (!ok || !it.value().isMap())
            continue;
        const EStudent student = m_catalogue.studentById(id);
        Entry entry { id, m_catalogue.displayName(id, 0), {} };
        const QCborMap perStudent = it.value().toMap();
        for (auto n = perStudent.constBegin(); n != perStudent.constEnd(); ++n) {
            const qint64 skin = n.key().toString().toLongLong();
            const QString skinText = skin >= 0 && skin < student.skinList.size()
                ? student.skinList.at(skin).skinText()
                : QString();
            entry.nicknames.append(QVariantMap { { QStringLiteral("skin"), skin },
                { QStringLiteral("skinName"),
                    skinText.isEmpty() ? QStringLiteral("普通") : skinText },
                { QStringLiteral("text"), n.value().toString() } });
        }
        entries.append(entry);
    }
    beginResetModel();
    m_entries = entries;
    endResetModel();
    if (count() != before)
        Q_EMIT countChanged();
    const bool stillThere = std::any_of(
        m_entries.cbegin(), m_entries.cend(), [this](const Entry &e) { return e.id == m_openId; });
    if (!stillThere)
        setOpenId(-1);
}

void NicknameListModel::setOpenId(qint64 id)
{
    if (m_openId == id)
        return;
    const qint64 old = m_openId;
    m_openId = id;
    for (int row = 0; row < m_entries.size(); ++row)
        if (m_entries.at(row).id == old || m_entries.at(row).id == id)
            Q_EMIT dataChanged(index(row), index(row), { OpenRole });
    Q_EMIT openIdChanged();
}

void NicknameListModel::toggle(qint64 id)
{
    setOpenId(m_openId == id ? -1 : id);
}

void NicknameListModel::open(qint64 id)
{
    setOpenId(id);
}

int NicknameListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant NicknameListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Entry &entry = m_entries.at(index.row());
    switch (role) {
    case StudentIdRole:
        return entry.id;
    case NameRole:
        return entry.name;
    case NicknamesRole:
        return entry.nicknames;
    case OpenRole:
        return entry.id == m_openId;
    default:
        return {};
    }
}

QHash<int, QByteArray> NicknameListModel::roleNames() const
{
    return { { StudentIdRole, "studentId" }, { NameRole, "name" }, { NicknamesRole, "nicknames" },
        { OpenRole, "open" } };
}
