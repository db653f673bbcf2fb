#pragma once

#include <QAbstractListModel>
#include <QList>

class StudentCatalogue;

/// The rows of the custom student list page, one per custom student in map order: its id,
/// display name and the "学生ID: " line. Rebuilt whenever the catalogue's students change
/// (custom students, nicknames, name options).
class CustomStudentListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { StudentIdRole = Qt::UserRole + 1, NameRole, IdLineRole };
    Q_ENUM(Role)

    CustomStudentListModel(StudentCatalogue &catalogue, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_ids.size()); }

Q_SIGNALS:
    void countChanged();

private:
    void rebuild();

    StudentCatalogue &m_catalogue;
    QList<qint64> m_ids;
};
