#include "students/studentsettings.h"

#include "base/interaction.h"
#include "storage/appsettings.h"
#include "students/homegreeting.h"
#include "students/studentcatalogue.h"

#include <QCborMap>
#include <QPointer>

const QList<StudentSettings::Language> &StudentSettings::languages()
{
    static const QList<Language> list { { QStringLiteral("中文"), QStringLiteral("cn") },
        { QStringLiteral("한국어"), QStringLiteral("kr") },
        { QStringLiteral("日本語"), QStringLiteral("jp") },
        { QStringLiteral("English"), QStringLiteral("en") },
        { QStringLiteral("繁體"), QStringLiteral("tw") } };
    return list;
}

StudentSettings::StudentSettings(AppSettings &settings, StudentCatalogue &catalogue,
    HomeGreeting &greeting, Interaction &ui, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_catalogue(catalogue)
    , m_greeting(greeting)
    , m_ui(ui)
{
    connect(&m_settings, &AppSettings::changed, this, &StudentSettings::changed);
    connect(&m_catalogue, &StudentCatalogue::studentsChanged, this, &StudentSettings::changed);
}

bool StudentSettings::showFamilyName() const
{
    return m_settings.applyStudentFamilyName();
}

bool StudentSettings::nameReverse() const
{
    return m_settings.applyNameReverse();
}

int StudentSettings::languageIndex() const
{
    const QString code = m_settings.studentNameLanguage();
    const QList<Language> &list = languages();
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i).code == code)
            return i;
    return -1;
}

QStringList StudentSettings::languageLabels() const
{
    QStringList labels;
    for (const Language &language : languages())
        labels.append(language.label);
    return labels;
}

QString StudentSettings::previewName() const
{
    // A student the user gave no nickname shows what the options do.
    const QCborMap &nicknames = m_catalogue.nicknames();
    for (qint64 id : m_catalogue.mainCatalogue().ids())
        if (!nicknames.value(QString::number(id)).toMap().contains(QStringLiteral("0")))
            return m_catalogue.displayName(id, 0);
    return {};
}

void StudentSettings::namesChanged()
{
    // Every student view shows the names anew.
    m_catalogue.nameOptionsChanged();
}

void StudentSettings::setShowFamilyName(bool show)
{
    m_settings.save(Setting::ApplyStudentFamilyName, show);
    namesChanged();
}

bool StudentSettings::setNameReverse(bool reverse)
{
    if (!showFamilyName()) {
        Q_EMIT changed(); // a switch that moved goes back
        return false;
    }
    m_settings.save(Setting::ApplyNameReverse, reverse);
    namesChanged();
    return true;
}

void StudentSettings::setLanguageIndex(int index)
{
    if (index < 0 || index >= languages().size())
        return;
    m_settings.save(Setting::StudentNameLanguage, languages().at(index).code);
    namesChanged();
}

QCoro::Task<bool> StudentSettings::pickGreetingStudent()
{
    QPointer<StudentSettings> self(this);
    QCoro::Task<std::optional<qint64>> picking = m_ui.pickStudent();
    const std::optional<qint64> id = co_await std::move(picking);
    if (!self || !id)
        co_return false;
    const qint64 chosen = *id;
    QCoro::Task<bool> storing = m_greeting.setGreetingStudent(chosen);
    co_return co_await std::move(storing);
}

QCoro::Task<std::optional<qint64>> StudentSettings::pickNicknameStudent()
{
    QPointer<StudentSettings> self(this);
    QCoro::Task<std::optional<qint64>> picking = m_ui.pickStudent();
    const std::optional<qint64> id = co_await std::move(picking);
    if (!self || !id)
        co_return std::nullopt;
    Q_EMIT nicknameStudentChosen(*id);
    co_return id;
}
