/*
 * Turns what the student, diff and nickname screens ask for into checks, questions to the user and
 * file changes. Plain entry points start a coroutine that runs up to its first wait before they
 * return, so failed answers show their toast at once. Catalogue data is only read here; student
 * and nickname changes go out through the user-files object, while pictures are copied and deleted
 * directly. The chosen avatar is the only dialog state kept between calls, so a begin call has to
 * come before picking and submitting. Flows that need the controller after a wait hold a guarded
 * pointer and stop once it is gone.
 */
#include "students/customstudentcontroller.h"

#include "base/async.h"
#include "base/durablefile.h"
#include "base/interaction.h"
#include "base/log.h"
#include "storage/datapaths.h"
#include "students/picturecopy.h"
#include "students/studentcatalogue.h"
#include "students/studentuserfiles.h"

#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>

// The catalogue, files, paths and interaction objects are held by reference, not owned, so they
// must outlive the controller.
CustomStudentController::CustomStudentController(StudentCatalogue &catalogue,
    StudentUserFiles &files, const DataPaths &paths, Interaction &ui, QObject *parent)
    : QObject(parent)
    , m_catalogue(catalogue)
    , m_files(files)
    , m_paths(paths)
    , m_ui(ui)
    , m_random([](qint64 low, qint64 high) {
        // The upper bound of `bounded` is exclusive. Adding 1 lets `high` itself be drawn, so
        // 100000..999999 would be passed on as 100000 and 1000000.
        return QRandomGenerator::global()->bounded(low, high + 1);
    })
{
}

// Walks a two-level map, student id to skin to text, whose keys are read as text and converted to
// numbers. The order of both maps is kept.
QVariantList CustomStudentController::nicknameEntries() const
{
    QVariantList entries;
    const QCborMap &nicknames = m_catalogue.nicknames();
    for (auto it = nicknames.constBegin(); it != nicknames.constEnd(); ++it) {
        bool ok = false;
        const qint64 id = it.key().toString().toLongLong(&ok);
        // A key that is not a whole number cannot name a student, so its whole entry is left out
        // of the list.
        if (!ok)
            continue;
        QVariantList list;
        const QCborMap perStudent = it.value().toMap();
        for (auto n = perStudent.constBegin(); n != perStudent.constEnd(); ++n)
            list.append(QVariantMap { { QStringLiteral("skin"), n.key().toString().toLongLong() },
                { QStringLiteral("text"), n.value().toString() } });
        entries.append(QVariantMap { { QStringLiteral("id"), id },
            { QStringLiteral("name"), m_catalogue.displayName(id, 0) },
            { QStringLiteral("nicknames"), list } });
    }
    return entries;
}

qint64 CustomStudentController::suggestId() const
{
    return StudentUserFiles::suggestId(m_catalogue.customStudents(), m_random);
}

void CustomStudentController::setChosenAvatar(const QString &path)
{
    // Without this test, setting the same path again would notify bindings of a change that did
    // not happen.
    if (m_chosenAvatar == path)
        return;
    m_chosenAvatar = path;
    Q_EMIT chosenAvatarPathChanged();
}

QVariantMap CustomStudentController::beginAdd()
{
    // The id goes to the dialog as text because the user may edit it; it comes back as text and is
    // validated in `checkAnswers`.
    const qint64 id = suggestId();
    setChosenAvatar(QString());
    return { { QStringLiteral("id"), QString::number(id) }, { QStringLiteral("name"), QString() } };
}

QVariantMap CustomStudentController::beginEdit(qint64 id)
{
    const EStudent student = m_catalogue.studentById(id);
    setChosenAvatar(student.avatar);
    return { { QStringLiteral("id"), QString::number(id) },
        { QStringLiteral("name"), StudentUserFiles::nameText(student) },
        { QStringLiteral("avatar"), student.avatar } };
}

void CustomStudentController::pickAvatar()
{
    Async::start(pickAvatarPicture(), QStringLiteral("选择头像图片"));
}

// Gives the copy's path, or nothing on a cancel, an unusable file name, a failed copy or a
// controller that is gone. The chosen avatar is set only after the copy succeeded, so each of
// these leaves the earlier choice alone.
QCoro::Task<std::optional<QString>> CustomStudentController::pickAvatarPicture()
{
    // The controller can be destroyed while a dialog is open or a file is copied. The pointer then
    // turns null, and no member may be touched after that wait.
    QPointer<CustomStudentController> self(this);
    const QStringList picked = co_await m_ui.pickFiles(QStringLiteral("选择头像"), true, 1);
    if (!self || picked.isEmpty())
        co_return std::nullopt;
    // Busy only while the picture is copied: the picker itself must stay usable.
    BusyGuard busy(m_ui);
    const QString name = PictureCopy::keptName(picked.first());
    if (name.isEmpty()) {
        m_ui.toast(QStringLiteral("头像保存失败"));
        co_return std::nullopt;
    }
    const QString target = m_paths.customAvatarFolder() + QLatin1Char('/') + name;
    const QString error = co_await PictureCopy::copy(picked.first(), target);
    if (!self)
        co_return std::nullopt;
    if (!error.isEmpty()) {
        Log::line(QStringLiteral("头像保存失败: ") + error);
        m_ui.toast(QStringLiteral("头像保存失败"));
        co_return std::nullopt;
    }
    setChosenAvatar(target);
    co_return target;
}

// Checks run in the order id format, id taken, name, and the first failure shows its toast and
// ends the check. The three output values are written only when everything passed.
bool CustomStudentController::checkAnswers(const QString &idText, const QString &nameText,
    std::optional<qint64> oldId, qint64 *id, QString *family, QString *given)
{
    const std::optional<qint64> valid = StudentUserFiles::validateIdText(idText);
    if (!valid) {
        m_ui.toast(QStringLiteral("ID必须为6位数字（100000-999999）"));
        return false;
    }
    // An edit may keep its own id: with `oldId` 123456, the answer 123456 passes although the
    // catalogue contains it, while another student's id is refused. For an add, -1 stands in,
    // which no valid six-digit id equals, so the catalogue is always asked.
    if (*valid != oldId.value_or(-1) && m_catalogue.customStudents().contains(*valid)) {
        m_ui.toast(QStringLiteral("该ID已被其它自定义学生占用"));
        return false;
    }
    const auto name = StudentUserFiles::splitName(nameText);
    if (StudentUserFiles::isEmptyName(name)) {
        m_ui.toast(QStringLiteral("姓名不能为空"));
        return false;
    }
    *id = *valid;
    *family = name.first;
    *given = name.second;
    return true;
}

void CustomStudentController::submitAdd(
    const QString &idText, const QString &nameText, const QString &avatarPath)
{
    Async::start(addStudent(idText, nameText, avatarPath), QStringLiteral("添加自定义学生"));
}

// The texts are taken by value because the coroutine can outlive the call that started it;
// references to the caller's strings could dangle after the first wait.
QCoro::Task<bool> CustomStudentController::addStudent(
    QString idText, QString nameText, QString avatarPath)
{
    qint64 id = 0;
    QString family;
    QString given;
    if (!checkAnswers(idText, nameText, std::nullopt, &id, &family, &given))
        co_return false;
    QPointer<CustomStudentController> self(this);
    const auto write = m_files.addCustomStudent(EStudent::custom(id, family, given, avatarPath));
    co_await write;
    // True means the answers passed and the controller still exists; it does not carry the outcome
    // of the write.
    co_return bool(self);
}

void CustomStudentController::submitEdit(
    qint64 oldId, const QString &idText, const QString &nameText, const QString &avatarPath)
{
    Async::start(
        editStudent(oldId, idText, nameText, avatarPath), QStringLiteral("编辑自定义学生"));
}

QCoro::Task<bool> CustomStudentController::editStudent(
    qint64 oldId, QString idText, QString nameText, QString avatarPath)
{
    qint64 id = 0;
    QString family;
    QString given;
    if (!checkAnswers(idText, nameText, oldId, &id, &family, &given))
        co_return false;
    QPointer<CustomStudentController> self(this);
    // The old id travels with the new record because the edit may change the id, and the old one
    // tells which record to replace.
    const auto write
        = m_files.replaceCustomStudent(oldId, EStudent::custom(id, family, given, avatarPath));
    co_await write;
    co_return bool(self);
}

void CustomStudentController::requestDelete(qint64 id)
{
    Async::start(deleteStudent(id), QStringLiteral("删除自定义学生"));
}

QCoro::Task<bool> CustomStudentController::deleteStudent(qint64 id)
{
    QPointer<CustomStudentController> self(this);
    const bool confirmed = co_await m_ui.confirm(QStringLiteral("删除学生"),
        QStringLiteral("老师，您选择了删除学生，是否继续？\n(请确保该学生未存在于其他消息记录)！"));
    // After the question the controller may be gone, and then `m_files` can no longer be reached
    // through it, even if the answer was yes.
    if (!confirmed || !self)
        co_return false;
    const auto write = m_files.removeCustomStudent(id);
    co_await write;
    co_return true;
}

void CustomStudentController::actionCancelled()
{
    m_ui.toast(QStringLiteral("取消操作"));
}

QStringList CustomStudentController::diffImages(qint64 id) const
{
    return diffFiles(m_paths, id);
}

// Static, since it needs only the paths. A folder that does not exist gives an empty list.
// Subfolders are left out.
QStringList CustomStudentController::diffFiles(const DataPaths &dataPaths, qint64 id)
{
    QStringList paths;
    const QDir folder(dataPaths.customDiffFolder(id));
    const QFileInfoList files
        = folder.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &file : files)
        paths.append(file.absoluteFilePath());
    return paths;
}

void CustomStudentController::addDiffImages(qint64 id)
{
    Async::start(addDiffs(id), QStringLiteral("添加差分"));
}

QCoro::Task<int> CustomStudentController::addDiffs(qint64 id)
{
    QPointer<CustomStudentController> self(this);
    QVariantMap params { { QStringLiteral("title"), QStringLiteral("选择差分图片") },
        { QStringLiteral("filter"), QStringLiteral("images") },
        { QStringLiteral("max"), MaxDiffPictures },
        { QStringLiteral("folder"), Interaction::startFolder(true) } };
    // The raw request is used so that the type of the answer can tell a cancel from a failed
    // picker.
    const QVariant answer = co_await m_ui.request(QStringLiteral("pickFiles"), params);
    if (!self)
        co_return 0;
    // A list is the choice; no answer is a cancel; anything else means the picker failed.
    if (!answer.isValid() || answer.isNull())
        co_return 0;
    if (answer.typeId() != QMetaType::QStringList && answer.typeId() != QMetaType::QVariantList) {
        m_ui.toast(QStringLiteral("取消图片选择"));
        co_return -1;
    }
    // The limit is applied again here, whatever the picker returned: of 25 pictures, the first 20
    // are kept.
    const QStringList picked = answer.toStringList().mid(0, MaxDiffPictures);
    if (picked.isEmpty())
        co_return 0;

    const QString folder = m_paths.customDiffFolder(id);
    DurableFile::makePath(folder);
    int copied = 0;
    {
        // The inner block ends the busy state before the result is announced.
        BusyGuard busy(m_ui);
        for (const QString &path : picked) {
            const QString name = PictureCopy::keptName(path);
            // Preset for a path that yields no usable name: the copy is then skipped and this text
            // is logged. Otherwise the result of the copy replaces it, and an empty result means
            // success.
            QString error = QStringLiteral("无效的文件名: ") + path;
            if (!name.isEmpty()) {
                const QString target = folder + QLatin1Char('/') + name;
                QCoro::Task<QString> copying = PictureCopy::copy(path, target);
                error = co_await std::move(copying);
            }
            // Checked after each copy, because the next round and the closing toast use members.
            // The count reached so far is returned without a toast or signal.
            if (!self)
                co_return copied;
            if (error.isEmpty())
                ++copied;
            else
                Log::line(QStringLiteral("差分复制失败: ") + error);
        }
    }
    m_ui.toast(QStringLiteral("已添加 %1 张差分").arg(copied));
    // Sent after the last copy, so a listener that reads the folder again finds all new pictures
    // in one pass.
    Q_EMIT diffImagesChanged(id);
    co_return copied;
}

void CustomStudentController::requestDeleteDiff(qint64 id, const QString &fileName)
{
    Async::start(deleteDiff(id, fileName), QStringLiteral("删除差分"));
}

QCoro::Task<bool> CustomStudentController::deleteDiff(qint64 id, QString fileName)
{
    // Only a file directly inside the student's own folder can be deleted from here.
    if (PictureCopy::keptName(fileName) != fileName)
        co_return false;
    QPointer<CustomStudentController> self(this);
    const bool confirmed = co_await m_ui.confirm(
        QStringLiteral("删除差分"), QStringLiteral("老师，您选择了删除该差分图片，是否继续？"));
    if (!confirmed || !self)
        co_return false;
    QFile::remove(m_paths.customDiffFolder(id) + QLatin1Char('/') + fileName);
    m_ui.toast(QStringLiteral("删除差分成功"));
    // Comes after the removal because listeners read the folder again; sent earlier, it would let
    // them list the old file.
    Q_EMIT diffImagesChanged(id);
    co_return true;
}

QStringList CustomStudentController::skinLabels(qint64 id) const
{
    const EStudent student = m_catalogue.studentById(id);
    QStringList labels;
    if (student.skinList.size() < 2)
        return labels;
    // Each skin gets a label, even an unnamed one, so that a label's position equals its index in
    // `skinList`. Dropping unnamed skins would shift the later ones.
    for (const SkinEntry &skin : student.skinList) {
        const QString name = skin.skinText();
        labels.append(name.isEmpty() ? QStringLiteral("普通") : name);
    }
    return labels;
}

void CustomStudentController::addNickname(qint64 id, qint64 skinIndex, const QString &text)
{
    Async::start(setNickname(id, skinIndex, text), QStringLiteral("设置备注"));
}

QCoro::Task<bool> CustomStudentController::setNickname(qint64 id, qint64 skinIndex, QString text)
{
    // An empty text ends here, before the nickname file is involved, so it neither sets nor clears
    // a nickname.
    if (text.isEmpty())
        co_return false;
    QPointer<CustomStudentController> self(this);
    const auto write = m_files.setNickname(id, skinIndex, text);
    co_await write;
    co_return bool(self);
}

void CustomStudentController::removeNickname(qint64 id, int position)
{
    Async::start(dropNickname(id, position), QStringLiteral("删除备注"));
}

// Needs no guarded pointer: `m_files` is used before the wait, and no member is touched after it.
QCoro::Task<> CustomStudentController::dropNickname(qint64 id, int position)
{
    const auto write = m_files.removeNickname(id, position);
    co_await write;
}
