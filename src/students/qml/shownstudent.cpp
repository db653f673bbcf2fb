/*
 * Computes a student's name and avatar from the catalogue on each read and caches neither. A new
 * id, skin or catalogue, or a catalogue change that concerns the id, leads to shownChanged, which
 * makes bindings read both again.
 */
#include "shownstudent.h"

ShownStudent::ShownStudent(QObject *parent)
    : QObject(parent)
{
    connect(this, &ShownStudent::studentChanged, this, &ShownStudent::shownChanged);
    connect(this, &ShownStudent::catalogueChanged, this, &ShownStudent::shownChanged);
}

void ShownStudent::setCatalogue(StudentCatalogue *catalogue)
{
    if (m_catalogue == catalogue)
        return;
    // Without this, a replaced catalogue would go on triggering shownChanged.
    if (m_catalogue)
        disconnect(m_catalogue, nullptr, this, nullptr);
    m_catalogue = catalogue;
    if (m_catalogue) {
        connect(m_catalogue, &StudentCatalogue::studentsChanged, this,
            [this](const QList<qint64> &ids) {
                if (StudentCatalogue::concerns(ids, m_id))
                    Q_EMIT shownChanged();
            });
    }
    Q_EMIT catalogueChanged();
}

void ShownStudent::setStudentId(qint64 id)
{
    if (m_id == id)
        return;
    m_id = id;
    Q_EMIT studentChanged();
}

void ShownStudent::setSkinIndex(qint64 skin)
{
    if (m_skin == skin)
        return;
    m_skin = skin;
    Q_EMIT studentChanged();
}

QString ShownStudent::name() const
{
    // The name needs a real skin index, so -1 becomes 0; avatar() passes -1 on, as the catalogue
    // handles it there.
    return m_catalogue ? m_catalogue->displayName(m_id, m_skin < 0 ? 0 : m_skin) : QString();
}

QVariantMap ShownStudent::avatar() const
{
    return m_catalogue ? m_catalogue->avatar(m_id, m_skin) : QVariantMap();
}
