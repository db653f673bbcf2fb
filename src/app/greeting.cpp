#include "app/greeting.h"

#include "app/appsettings.h"
#include "students/studentcatalogue.h"

#include <QRandomGenerator>

Greeting::Greeting(const AppSettings *settings, const StudentCatalogue *catalogue, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_catalogue(catalogue)
    , m_random([](int bound) { return int(QRandomGenerator::global()->bounded(bound)); })
{
}

const QList<qint64> &Greeting::defaultStudents()
{
    static const QList<qint64> ids { 280, 278 };
    return ids;
}

const QStringList &Greeting::defaultLines()
{
    static const QStringList lines { QStringLiteral("老师，今天也辛苦了~"),
        QStringLiteral("欢迎回来，老师！"), QStringLiteral("等你很久了，老师。") };
    return lines;
}

QVariantMap Greeting::choose() const
{
    const QVariant storedId = m_settings->customGreetStudent();
    const qint64 id = storedId.isValid()
        ? storedId.toLongLong()
        : defaultStudents().at(m_random(int(defaultStudents().size())));
    const QVariant storedText = m_settings->customGreetContent();
    const QString text = storedText.isValid()
        ? storedText.toString()
        : defaultLines().at(m_random(int(defaultLines().size())));
    QVariantMap result;
    result.insert(QStringLiteral("studentId"), id);
    result.insert(
        QStringLiteral("title"), QStringLiteral("From ") + m_catalogue->displayName(id, 0));
    result.insert(QStringLiteral("text"), text);
    result.insert(QStringLiteral("avatar"), m_catalogue->avatarSource(id).url);
    return result;
}
