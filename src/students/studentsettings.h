#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class AppSettings;
class StudentCatalogue;

/// The name options of the student settings page: whether family names are shown, whether
/// the name order is reversed (only while family names are shown) and the language of
/// student names. Each change is stored at once and redraws every student view.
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
    /// The first game character's name as the options show it ("" without a catalogue).
    Q_PROPERTY(QString previewName READ previewName NOTIFY changed)
public:
    /// One choice of the language drop-down.
    struct Language {
        QString label;
        QString code;
    };
    /// "中文" cn, "한국어" kr, "日本語" jp, "English" en, "繁體" tw.
    static const QList<Language> &languages();

    StudentSettings(AppSettings &settings, StudentCatalogue &catalogue, QObject *parent = nullptr);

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

Q_SIGNALS:
    void changed();

private:
    void store(const QString &key, const QVariant &value);

    AppSettings &m_settings;
    StudentCatalogue &m_catalogue;
};
