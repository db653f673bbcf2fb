#pragma once

#include "base/async.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

class AppSettings;
class HomeGreeting;
class Interaction;
class StudentCatalogue;

/// The student settings page: the name options (whether family names are shown, whether
/// the name order is reversed, only while family names are shown, and the language of
/// student names; each change is stored at once and redraws every student view) and the
/// entries that start with the student picker (the greeting student, and the student a
/// new nickname is for).
class StudentSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool showFamilyName READ showFamilyName NOTIFY changed)
    Q_PROPERTY(bool nameReverse READ nameReverse NOTIFY changed)
    /// The reverse switch takes effect (and can be used) only while family names show.
    Q_PROPERTY(bool reverseEnabled READ showFamilyName NOTIFY changed)
    /// Position of the stored language in `languageLabels`, -1 for an unknown code.
    Q_PROPERTY(int languageIndex READ languageIndex NOTIFY changed)
    Q_PROPERTY(QStringList languageLabels READ languageLabels CONSTANT)
    /// The first game character without a nickname, named as the options say ("" for none).
    Q_PROPERTY(QString previewName READ previewName NOTIFY changed)
public:
    /// One choice of the language drop-down.
    struct Language {
        QString label;
        QString code;
    };
    /// "中文" cn, "한국어" kr, "日本語" jp, "English" en, "繁體" tw.
    static const QList<Language> &languages();

    StudentSettings(AppSettings &settings, StudentCatalogue &catalogue, HomeGreeting &greeting,
        Interaction &ui, QObject *parent = nullptr);

    bool showFamilyName() const;
    bool nameReverse() const;
    int languageIndex() const;
    QStringList languageLabels() const;
    QString previewName() const;

    /// "显示学生姓氏".
    Q_INVOKABLE void setShowFamilyName(bool show);
    /// "姓名反转": stored only while family names are shown; returns whether it was.
    Q_INVOKABLE bool setNameReverse(bool reverse);
    /// "学生名字语言": stores the code of the choice at `index` (other indexes are ignored).
    Q_INVOKABLE void setLanguageIndex(int index);

    /// "自定义学生": the picker; the chosen student becomes the greeting student.
    Q_INVOKABLE void chooseGreetingStudent()
    {
        Async::start(pickGreetingStudent(), QStringLiteral("选择问候学生"));
    }
    QCoro::Task<bool> pickGreetingStudent();
    /// The nickname page's "+": the picker; a chosen student goes on in
    /// `nicknameStudentChosen` (the skin and the text are the page's dialogs).
    Q_INVOKABLE void chooseNicknameStudent()
    {
        Async::start(pickNicknameStudent(), QStringLiteral("选择备注学生"));
    }
    QCoro::Task<std::optional<qint64>> pickNicknameStudent();

Q_SIGNALS:
    void changed();
    void nicknameStudentChosen(qint64 studentId);

private:
    void namesChanged();

    AppSettings &m_settings;
    StudentCatalogue &m_catalogue;
    HomeGreeting &m_greeting;
    Interaction &m_ui;
};
