#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <QCoroTask>

#include <functional>
#include <optional>

class DataPaths;
class Interaction;
class StudentCatalogue;
class StudentUserFiles;

/// What the custom-student, custom-diff and nickname screens call.
///
/// The screens only show dialogs and lists; the rules, the messages and the files are
/// here. Toasts, confirmations and pickers go through `Interaction`, so every flow also
/// runs without a screen. Each `Q_INVOKABLE` action starts its flow and returns at once;
/// the awaitable C++ form of the same flow is beside it.
///
/// The student dialog (add and edit) is a screen: it asks `beginAdd` / `beginEdit` for
/// its prefilled values, lets `pickAvatar` fill `chosenAvatarPath`, and hands its three
/// answers (id text, name text, avatar path) to `submitAdd` / `submitEdit`.
class CustomStudentController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString chosenAvatarPath READ chosenAvatarPath NOTIFY chosenAvatarPathChanged)
public:
    /// The most pictures one "+" adds to a custom student's diff images.
    static constexpr int MaxDiffPictures = 20;

    CustomStudentController(StudentCatalogue &catalogue, StudentUserFiles &files,
        const DataPaths &paths, Interaction &ui, QObject *parent = nullptr);

    /// The avatar path the open student dialog will save ("" when none).
    QString chosenAvatarPath() const { return m_chosenAvatar; }
    /// One entry per student with nicknames, in the file's order:
    /// {"id", "name" (display name for skin 0), "nicknames": [{"skin", "text"}, …]}.
    QVariantList nicknameEntries() const;

    /// A random six-digit id no custom student has.
    qint64 suggestId() const;
    /// Starts an add: clears the chosen avatar; {"id": suggested id text, "name": ""}.
    Q_INVOKABLE QVariantMap beginAdd();
    /// Starts an edit: the chosen avatar becomes the student's;
    /// {"id": id text, "name": name text, "avatar": path}.
    Q_INVOKABLE QVariantMap beginEdit(qint64 id);

    /// Picks one picture and copies it into PictureCache/DIY under its own file name; the
    /// copy becomes the chosen avatar path. Cancelling keeps the current choice.
    Q_INVOKABLE void pickAvatar();
    QCoro::Task<std::optional<QString>> pickAvatarPicture();

    /// The dialog's "保存" for a new student. Invalid id, taken id or empty name stop the
    /// flow with their toasts.
    Q_INVOKABLE void submitAdd(
        const QString &idText, const QString &nameText, const QString &avatarPath);
    QCoro::Task<bool> addStudent(QString idText, QString nameText, QString avatarPath);
    /// The dialog's "保存" while editing `oldId`; the record is rebuilt from the answers.
    Q_INVOKABLE void submitEdit(
        qint64 oldId, const QString &idText, const QString &nameText, const QString &avatarPath);
    QCoro::Task<bool> editStudent(
        qint64 oldId, QString idText, QString nameText, QString avatarPath);
    /// Asks, then removes the student (its pictures and messages stay).
    Q_INVOKABLE void requestDelete(qint64 id);
    QCoro::Task<bool> deleteStudent(qint64 id);
    /// The row's action dialog was closed without a choice.
    Q_INVOKABLE void actionCancelled();

    /// Absolute paths of the student's diff pictures, in directory order.
    QStringList diffImages(qint64 id) const;
    /// The files of DIYemotion/<id>/ in directory order (absolute paths); what the custom
    /// diff page shows and what the AI tools offer for a custom student.
    static QStringList diffFiles(const DataPaths &paths, qint64 id);
    /// Picks up to 20 pictures and copies them into DIYemotion/<id>/.
    Q_INVOKABLE void addDiffImages(qint64 id);
    /// Completes with the number of pictures copied (-1 when the picker failed).
    QCoro::Task<int> addDiffs(qint64 id);
    /// Asks, then deletes one diff picture (by its file name in the student's folder).
    Q_INVOKABLE void requestDeleteDiff(qint64 id, const QString &fileName);
    QCoro::Task<bool> deleteDiff(qint64 id, QString fileName);

    /// Labels of the skin dialog ("普通" for the base look) when the student has at least
    /// two skins; an empty list means the dialog is skipped and index 0 is used.
    Q_INVOKABLE QStringList skinLabels(qint64 id) const;
    /// Sets the nickname when `text` is not empty.
    Q_INVOKABLE void addNickname(qint64 id, qint64 skinIndex, const QString &text);
    QCoro::Task<bool> setNickname(qint64 id, qint64 skinIndex, QString text);
    /// Removes the nickname at `position` of the student's list (a long press).
    Q_INVOKABLE void removeNickname(qint64 id, int position);
    QCoro::Task<> dropNickname(qint64 id, int position);

    /// Replaces the random source of `suggestId` (tests): draws from low..high.
    void setRandom(std::function<qint64(qint64, qint64)> random) { m_random = std::move(random); }

Q_SIGNALS:
    void chosenAvatarPathChanged();
    void diffImagesChanged(qint64 id);

private:
    void setChosenAvatar(const QString &path);
    /// Validates the dialog's answers; shows the toast and gives false when they fail.
    bool checkAnswers(const QString &idText, const QString &nameText, std::optional<qint64> oldId,
        qint64 *id, QString *family, QString *given);

    StudentCatalogue &m_catalogue;
    StudentUserFiles &m_files;
    const DataPaths &m_paths;
    Interaction &m_ui;
    QString m_chosenAvatar;
    std::function<qint64(qint64, qint64)> m_random;
};
