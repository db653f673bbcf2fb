#pragma once

#include "students/customstudentcontroller.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QStringList>

/// The pictures of one custom student's diff folder (DIYemotion/<id>/), in directory
/// order, for the grid of the custom diff page. The folder is read again whenever the
/// controller adds or deletes pictures of that student.
///
/// Views create one per page and set `controller` and `studentId`.
class CustomDiffModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(CustomStudentController *controller READ controller WRITE setController NOTIFY
            controllerChanged)
    Q_PROPERTY(qint64 studentId READ studentId WRITE setStudentId NOTIFY studentIdChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        FileNameRole = Qt::UserRole + 1, ///< the name inside the folder (what deleting takes)
        SourceRole, ///< file URL with the modification time as fragment, for Image sources
        PathRole, ///< absolute path
    };
    Q_ENUM(Role)

    explicit CustomDiffModel(QObject *parent = nullptr);

    CustomStudentController *controller() const { return m_controller; }
    void setController(CustomStudentController *controller);
    qint64 studentId() const { return m_studentId; }
    void setStudentId(qint64 id);
    int count() const { return int(m_paths.size()); }

    /// Reads the folder again.
    Q_INVOKABLE void reload();

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void controllerChanged();
    void studentIdChanged();
    void countChanged();

private:
    QPointer<CustomStudentController> m_controller;
    QMetaObject::Connection m_connection;
    qint64 m_studentId = 0;
    QStringList m_paths;
    QList<qint64> m_stamps;
};
