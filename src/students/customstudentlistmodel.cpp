#include "students/customstudentlistmodel.h"

#include "students/studentcatalogue.h"

CustomStudentListModel::CustomStudentListModel(StudentCatalogue &catalogue, QObject *parent)
    : QAbstractListModel(parent)
    , m_catalogue(catalogue)
{
    m_ids = m_catalogue.customStudents().ids();
    connect(&catalogue, &StudentCatalogue::studentsChanged, this, &CustomStudentListModel::rebuild);
}

void CustomStudentListModel::rebuild()
{
    const int before = count();
    beginResetModel();
    m_ids = m_catalogue.customStudents().ids();
    endResetModel();
    if (count() != before)
        Q_EMIT countChanged();
}

int CustomStudentListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant CustomStudentListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const qint64 id = m_ids.at(index.row());
    switch (role) {
    case StudentIdRole:
        return id;
    case NameRole:
        return m_catalogue.displayName(id, 0);
    case IdLineRole:
        return QStringLiteral("学生ID: ") + QString::number(id);
    default:
        return {};
    }
}

QHash<int, QByteArray> CustomStudentListModel::roleNames() const
{
    return { { StudentIdRole, "studentId" }, { NameRole, "name" }, { IdLineRole, "idLine" } };
}
