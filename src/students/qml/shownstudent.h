#pragma once

#include "students/studentcatalogue.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <qqmlregistration.h>

/// One student as a view shows it: its name and avatar for a skin, kept current. It
/// follows the catalogue's `studentsChanged` and tells its view only when its own student
/// changed, so a view never watches the whole catalogue.
class ShownStudent : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        StudentCatalogue *catalogue READ catalogue WRITE setCatalogue NOTIFY catalogueChanged)
    Q_PROPERTY(qint64 studentId READ studentId WRITE setStudentId NOTIFY studentChanged)
    /// A skin index, or -1 for none.
    Q_PROPERTY(qint64 skinIndex READ skinIndex WRITE setSkinIndex NOTIFY studentChanged)
    /// `StudentCatalogue::displayName` (skin 0 when no skin is set).
    Q_PROPERTY(QString name READ name NOTIFY shownChanged)
    /// `StudentCatalogue::avatar`.
    Q_PROPERTY(QVariantMap avatar READ avatar NOTIFY shownChanged)
public:
    explicit ShownStudent(QObject *parent = nullptr);

    StudentCatalogue *catalogue() const { return m_catalogue; }
    void setCatalogue(StudentCatalogue *catalogue);
    qint64 studentId() const { return m_id; }
    void setStudentId(qint64 id);
    qint64 skinIndex() const { return m_skin; }
    void setSkinIndex(qint64 skin);

    QString name() const;
    QVariantMap avatar() const;

Q_SIGNALS:
    void catalogueChanged();
    void studentChanged();
    void shownChanged();

private:
    QPointer<StudentCatalogue> m_catalogue;
    qint64 m_id = 0;
    qint64 m_skin = -1;
};
