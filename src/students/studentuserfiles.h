#pragma once

#include "storage/safewriter.h"
#include "students/estudent.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <utility>

class DataPaths;
class StudentCatalogue;
class StudentMap;

/// The user's own student data and its three files under Users/: custom students
/// (DIY.json, record form, in map order), nicknames (NickName.json, id → skin index →
/// text, kept in the file's order) and the usual students (Usually.json, never written
/// back). The loaded data lives in the `StudentCatalogue`.
///
/// A file is written back only after it was read, so a skipped load never replaces the
/// user's file with an empty one. A DIY.json or NickName.json that cannot be understood is
/// first kept beside itself as a numbered "<name>.corrupt" copy, so a later save of the
/// records that could be read does not lose the rest; one that cannot be read at all (a
/// permission or I/O error), or whose copy cannot be made, is not taken for an empty file
/// and is never written over in this run.
class StudentUserFiles
{
public:
    StudentUserFiles(StudentCatalogue &catalogue, const DataPaths &paths, SafeWriter &writer);

    QCoro::Task<Result<>> loadCustomStudents();
    QCoro::Task<Result<>> loadNicknames();
    QCoro::Task<Result<>> loadUsualStudents();

    QCoro::Task<Result<>> saveCustomStudents();
    QCoro::Task<Result<>> saveNicknames();

    /// Puts the record under its id (a new id goes last) and saves.
    QCoro::Task<Result<>> addCustomStudent(EStudent student);
    /// Removes `oldId`, puts the record under its own id (last) and saves.
    QCoro::Task<Result<>> replaceCustomStudent(qint64 oldId, EStudent student);
    /// Removes the record and saves; its pictures stay on disk.
    QCoro::Task<Result<>> removeCustomStudent(qint64 id);

    /// Sets the nickname of (id, skin index) and saves.
    QCoro::Task<Result<>> setNickname(qint64 id, qint64 skinIndex, QString text);
    /// Removes the `position`-th nickname of `id` in the file's order (an id left without
    /// nicknames is removed) and saves.
    QCoro::Task<Result<>> removeNickname(qint64 id, int position);

    // The rules of the student dialog.

    /// Six ASCII digits from 100000 to 999999, else none.
    static std::optional<qint64> validateIdText(const QString &text);
    /// Family and given name from the dialog's text, split at every single space: one part
    /// is the given name alone; otherwise the first two parts (further parts are dropped).
    static std::pair<QString, QString> splitName(const QString &text);
    /// Both parts are empty once white space is trimmed.
    static bool isEmptyName(const std::pair<QString, QString> &name);
    /// The dialog's name text for a record: "nm" family name and a space (when there is
    /// one), then the "nm" given name.
    static QString nameText(const EStudent &student);
    /// A random free custom id. `random(low, high)` draws uniformly from low..high.
    static qint64 suggestId(
        const StudentMap &customStudents, const std::function<qint64(qint64, qint64)> &random);

private:
    QString customFile() const;
    QString nicknameFile() const;

    StudentCatalogue &m_catalogue;
    const DataPaths &m_paths;
    SafeWriter &m_writer;
    bool m_customLoaded = false;
    bool m_nicknamesLoaded = false;
};
