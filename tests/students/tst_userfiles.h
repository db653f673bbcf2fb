#pragma once

#include <QObject>

/// Custom students, nicknames and usual students: the files, the dialog's rules and the
/// flows with their messages.
class UserFilesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void idValidation_data();
    void idValidation();
    void nameSplit_data();
    void nameSplit();
    void suggestedIdSkipsTakenIds();
    void addFlow_data();
    void addFlow();
    void editFlow_data();
    void editFlow();
    void editPrefill();
    void deleteFlow_data();
    void deleteFlow();
    void customFileLoading_data();
    void customFileLoading();
    void saveWaitsForLoad();
    void nicknames();
    void missingNicknameFileIsCreatedEmpty();
    void usualStudents_data();
    void usualStudents();
    void unreadableFilesAreNeverWrittenOver_data();
    void unreadableFilesAreNeverWrittenOver();
    void avatarPicture();
    void diffImages();
    void skinLabels();
};
