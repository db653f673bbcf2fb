#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoroTask>

#include <functional>

class AppSettings;
class DataPaths;
class Interaction;
class StudentCatalogue;

/// The home greeting and the three student-settings entries behind it: the greeting text
/// ("自定义问候语"), the greeting student ("自定义学生") and the teacher's own avatar
/// ("设置老师头像").
class HomeGreeting : public QObject
{
    Q_OBJECT
public:
    /// Who greets and what is said when the user chose nothing.
    static const QList<qint64> &defaultStudents();
    static const QStringList &defaultLines();

    /// One greeting: the student, the card's title ("From " + name) and its line.
    struct Choice {
        qint64 studentId = 0;
        QString title;
        QString text;
    };

    HomeGreeting(AppSettings &settings, StudentCatalogue &catalogue, const DataPaths &paths,
        Interaction &ui, QObject *parent = nullptr);

    /// The chosen student and text, else a random default of each.
    Choice choose() const;
    /// `choose` for the notification card: {"studentId", "title", "text"}.
    Q_INVOKABLE QVariantMap greeting() const;

    /// Asks for the greeting text (prefilled) and stores what "保存" returns, also "".
    Q_INVOKABLE void editGreetingText();
    QCoro::Task<bool> setGreetingText();
    /// Stores the student the picker returned as the greeting student.
    Q_INVOKABLE void chooseGreetingStudent(qint64 id);
    QCoro::Task<bool> setGreetingStudent(qint64 id);
    /// With a custom teacher avatar: offers to delete it; without: picks a picture for it.
    Q_INVOKABLE void changeTeacherAvatar();
    QCoro::Task<> setOrRemoveTeacherAvatar();

    /// Replaces the random source (tests): returns 0 .. bound - 1.
    void setRandom(std::function<int(int)> random) { m_random = std::move(random); }

Q_SIGNALS:
    /// Users/Sensei.png was written or deleted; views showing it load it again.
    void teacherAvatarChanged();

private:
    void avatarChanged(const QString &toast);

    AppSettings &m_settings;
    StudentCatalogue &m_catalogue;
    const DataPaths &m_paths;
    Interaction &m_ui;
    std::function<int(int)> m_random;
};
