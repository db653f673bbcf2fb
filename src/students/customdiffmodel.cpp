/*
 * Lists one student's diff pictures as flat rows, rebuilt from disk as a whole. A new controller,
 * a new student id or a diffImagesChanged signal for the shown id leads to reload, which fills
 * m_paths and m_stamps in step; data then answers from those two lists without listing the folder
 * again.
 */
#include "students/customdiffmodel.h"

#include <QDateTime>
#include <QFileInfo>
#include <QUrl>

CustomDiffModel::CustomDiffModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void CustomDiffModel::setController(CustomStudentController *controller)
{
    if (m_controller == controller)
        return;
    // Assigning a new connection does not end the old one, so without this the former controller
    // would still trigger reloads.
    disconnect(m_connection);
    m_controller = controller;
    if (m_controller)
        m_connection = connect(
            m_controller, &CustomStudentController::diffImagesChanged, this, [this](qint64 id) {
                if (id == m_studentId)
                    reload();
            });
    Q_EMIT controllerChanged();
    reload();
}

void CustomDiffModel::setStudentId(qint64 id)
{
    if (m_studentId == id)
        return;
    m_studentId = id;
    Q_EMIT studentIdChanged();
    reload();
}

void CustomDiffModel::reload()
{
    const int before = count();
    beginResetModel();
    // With no controller, or an id of 0 or below, the model becomes empty.
    m_paths
        = m_controller && m_studentId > 0 ? m_controller->diffImages(m_studentId) : QStringList();
    m_stamps.clear();
    for (const QString &path : std::as_const(m_paths))
        m_stamps.append(QFileInfo(path).lastModified().toMSecsSinceEpoch());
    endResetModel();
    // Going from 3 pictures to 3 others resets the rows but emits no countChanged.
    if (count() != before)
        Q_EMIT countChanged();
}

int CustomDiffModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant CustomDiffModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QString &path = m_paths.at(index.row());
    switch (role) {
    case FileNameRole:
        return QFileInfo(path).fileName();
    case SourceRole: {
        // A picture replaced under the same name is loaded afresh, not from the cache.
        QUrl url = QUrl::fromLocalFile(path);
        url.setFragment(QString::number(m_stamps.at(index.row())));
        return url.toString();
    }
    case PathRole:
        return path;
    default:
        return {};
    }
}

QHash<int, QByteArray> CustomDiffModel::roleNames() const
{
    return { { FileNameRole, "fileName" }, { SourceRole, "source" }, { PathRole, "path" } };
}
