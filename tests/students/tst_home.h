#pragma once

#include <QObject>

/// The application data feed, the greeting's choice and the three greeting handlers.
class HomeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void feed_data();
    void feed();
    void existingCopyIsNeverRefreshed();
    void copyDownloadFailure_data();
    void copyDownloadFailure();
    void assetSchoolListOnlyWhenEmpty();
    void greetingChoice_data();
    void greetingChoice();
    void greetingText_data();
    void greetingText();
    void greetingStudent();
    void teacherAvatar_data();
    void teacherAvatar();
};
