/*
 * Runs the chat list's actions as coroutines that ask through Interaction and then change the
 * store. The methods ending in "Asked" and newAiChat() only start such a flow. Since the user can
 * take any time to answer, a flow checks after a question that the controller still exists, and
 * the deletions also check that their target is still the same. Birthday rows are built from the
 * catalogue, and changes of catalogue, settings or store are passed on as birthdaysChanged.
 */
#include "chat/chatlistcontroller.h"

#include "base/async.h"
#include "base/interaction.h"
#include "base/log.h"
#include "chat/chatliststore.h"
#include "storage/appsettings.h"
#include "storage/datapaths.h"
#include "students/studentcatalogue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>

#include <QCoroFuture>

namespace {

const QString WarningTitle = QStringLiteral("警告");

} // namespace

// The five collaborators are held by reference and not owned, so they must outlive the controller.
// Interaction must also outlive a running chat deletion, which can go on after the controller is
// gone.
ChatListController::ChatListController(ChatListStore &store, StudentCatalogue &catalogue,
    Interaction &ui, const DataPaths &paths, const AppSettings &settings, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_catalogue(catalogue)
    , m_ui(ui)
    , m_paths(paths)
    , m_settings(settings)
{
    // Names follow the catalogue, the nicknames and the name options.
    connect(&m_catalogue, &StudentCatalogue::studentsChanged, this,
        &ChatListController::birthdaysChanged);
    connect(&m_settings, &AppSettings::changed, this, &ChatListController::birthdaysChanged);
    connect(&m_store, &ChatListStore::changed, this, &ChatListController::birthdaysChanged);
}

QString ChatListController::birthdayText(int days)
{
    if (days == 0)
        return QStringLiteral("今天是她的生日哦！");
    return QStringLiteral("距离她的生日还有") + QString::number(days) + QStringLiteral("天");
}

// The rows are built anew on each read and nothing is cached, so emitting birthdaysChanged is
// enough to bring the view up to date.
QVariantList ChatListController::birthdays() const
{
    QVariantList rows;
    const BirthdayCounts &counts = m_catalogue.birthdayCounts();
    rows.reserve(counts.size());
    for (const auto &[id, days] : counts) {
        rows.append(QVariantMap { { QStringLiteral("studentId"), id },
            { QStringLiteral("name"), m_catalogue.displayName(id, 0) },
            { QStringLiteral("text"), birthdayText(days) },
            { QStringLiteral("today"), days == 0 } });
    }
    return rows;
}

qint64 ChatListController::unreadCountFrom(const QString &text)
{
    bool ok = false;
    // Surrounding spaces are dropped first, so " 12 " gives 12. Text such as "3.5" or "abc", or a
    // number too large for 64 bits, fails the conversion and counts as 0.
    const qint64 count = text.trimmed().toLongLong(&ok, 10);
    return ok ? count : 0;
}

QString ChatListController::chatTitleFrom(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("未输入标题") : text;
}

void ChatListController::applyChatMenu(
    int groupIndex, int tileIndex, const QString &unreadText, const QString &titleText)
{
    m_store.editChat(groupIndex, tileIndex, chatTitleFrom(titleText), unreadCountFrom(unreadText));
}

void ChatListController::deleteChatAsked(int groupIndex, int tileIndex)
{
    Async::start(deleteChatWithQuestion(groupIndex, tileIndex), QStringLiteral("删除聊天"));
}

QCoro::Task<bool> ChatListController::deleteChatWithQuestion(int groupIndex, int tileIndex)
{
    if (!m_store.validTile(groupIndex, tileIndex))
        co_return false;
    // Becomes null if the controller is destroyed while the dialog is open. It has to be tested
    // after the wait and before any member is used.
    QPointer<ChatListController> self(this);
    // The chat is found again by its id after the question: the list may have changed
    // while the dialog was open.
    const QString uid = m_store.groups().at(groupIndex).chatTiles.at(tileIndex).chatTileUID;
    const QString title = QStringLiteral("警告！");
    const QString text = QStringLiteral("老师点击了删除按钮，是否要删除该聊天呢？");
    QCoro::Task<bool> asking = m_ui.confirm(title, text);
    const bool yes = co_await std::move(asking);
    if (!self || !yes)
        co_return false;
    // A negative group index means the chat disappeared while the question was open; the flow then
    // ends without touching any files.
    const auto [g, t] = m_store.locateChat(uid);
    if (g < 0)
        co_return false;

    // The overlay is lifted even if this controller goes away meanwhile.
    Interaction &ui = m_ui;
    // Every path from here must reach setBusy(false) below, so there is no early return in
    // between.
    ui.setBusy(true);
    m_store.deleteChat(g, t, true);
    // An id that is no plain file name names no folder: nothing outside the picture
    // folders is ever touched.
    const QString folder = ChatTile::isPlainId(uid) ? m_paths.chatPictureFolder(uid) : QString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        m_ui.toast(QStringLiteral("正在删除该聊天记录下的所有图片"));
        // A chat may have hundreds of pictures: they are deleted on the worker pool.
        QFuture<int> deleting
            = Async::onWorker([folder] { return ChatListController::deleteFilesInside(folder); });
        // The controller may be gone when this wait ends, so the rest uses only locals: ui, folder
        // and failed. The worker has its own copy of the folder path and calls a static method, so
        // it does not depend on the controller either.
        const int failed = co_await deleting;
        if (failed > 0)
            Log::line(QStringLiteral("删除聊天图片失败 %1 个: ").arg(failed) + folder);
    }
    ui.setBusy(false);
    co_return true;
}

int ChatListController::deleteFilesInside(const QString &folder)
{
    const QDir dir(folder);
    int failed = 0;
    // Hidden and system entries are asked for explicitly, because a listing of plain files would
    // leave them behind. A file that cannot be removed is counted and the loop goes on with the
    // next one.
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : files) {
        if (!QFile::remove(dir.filePath(name)))
            ++failed;
    }
    return failed;
}

void ChatListController::moveChatTo(int groupIndex, int tileIndex, int targetGroup)
{
    // Stale indices end the move silently, so the success message appears only after a move was
    // requested from the store.
    if (!m_store.validTile(groupIndex, tileIndex) || !m_store.validGroup(targetGroup))
        return;
    m_store.moveChat(groupIndex, tileIndex, targetGroup);
    m_ui.toast(QStringLiteral("转移分组成功"));
}

void ChatListController::deleteGroupAsked(int groupIndex)
{
    Async::start(deleteGroupWithQuestions(groupIndex), QStringLiteral("删除分组"));
}

QCoro::Task<bool> ChatListController::deleteGroupWithQuestions(int groupIndex)
{
    if (!m_store.validGroup(groupIndex))
        co_return false;
    QPointer<ChatListController> self(this);
    // The name is copied rather than referenced because the group list may change while the
    // questions are open. It serves afterwards to recognise the group.
    const QString name = m_store.groups().at(groupIndex).groupName;
    const QStringList questions {
        QStringLiteral("老师，您点击了删除按钮，是否删除分组？"),
        QStringLiteral("老师，您点击了删除按钮，是否真的要删除分组？"),
        QStringLiteral("老师，您点击了删除按钮，是否真的真的要删除分组？"),
    };
    // The questions are asked one after another, and the first refusal ends the flow, so a "no" to
    // the second means the third is never shown.
    for (const QString &question : questions) {
        const QString title = WarningTitle;
        const QString text = question;
        QCoro::Task<bool> asking = m_ui.confirm(title, text);
        const bool yes = co_await std::move(asking);
        if (!self || !yes)
            co_return false;
    }
    // The group the user was asked about, not whatever moved into its place meanwhile.
    if (!m_store.validGroup(groupIndex) || m_store.groups().at(groupIndex).groupName != name)
        co_return false;
    m_store.deleteGroup(groupIndex);
    co_return true;
}

void ChatListController::addGroupAsked()
{
    Async::start(addGroupWithDialog(), QStringLiteral("添加分组"));
}

QCoro::Task<bool> ChatListController::addGroupWithDialog()
{
    QPointer<ChatListController> self(this);
    const QString title = QStringLiteral("请输入分组名");
    const QString empty;
    const QString button = QStringLiteral("添加");
    QCoro::Task<std::optional<QString>> asking = m_ui.input(title, empty, empty, button);
    const std::optional<QString> name = co_await std::move(asking);
    // No answer and an empty name both leave the groups unchanged. Otherwise the result is
    // whatever the store reports for the new group.
    if (!self || !name || name->isEmpty())
        co_return false;
    co_return m_store.addGroup(*name);
}

void ChatListController::newAiChat(bool landscape)
{
    Async::start(startNewAiChat(landscape), QStringLiteral("新建AI聊天"));
}

QCoro::Task<QString> ChatListController::startNewAiChat(bool landscape)
{
    // A selection left behind by a deleted group counts as none.
    const int selected = m_store.selectedIndex();
    // Without a valid selection the portrait layout stops with a hint, while the landscape layout
    // falls back to group 0, which needs at least one group to exist. That selection is made
    // before the picker opens, so it remains even if no student is picked.
    if (!m_store.validGroup(selected)) {
        if (!landscape) {
            m_ui.toast(QStringLiteral("未选择分组，请展开任意分组"));
            co_return QString();
        }
        if (m_store.groupCount() == 0) {
            m_ui.toast(QStringLiteral("暂无分组，请先创建分组"));
            co_return QString();
        }
        m_store.selectGroup(0);
    }
    QPointer<ChatListController> self(this);
    QCoro::Task<std::optional<qint64>> picking = m_ui.pickStudent();
    const std::optional<qint64> id = co_await std::move(picking);
    if (!self || !id)
        co_return QString();
    const EStudent student = m_catalogue.studentById(*id);
    // No further check of self is needed after this wait, because the store's result is returned
    // without using a member.
    QCoro::Task<QString> adding = m_store.addAiChat(student);
    co_return co_await std::move(adding);
}

bool ChatListController::celebrationTap()
{
    ++m_celebrationTaps;
    if (m_celebrationTaps < 9)
        return false;
    // Taps 1 to 8 return false and the ninth clears the count, so the next true comes at tap 18
    // unless the count is reset in between.
    m_celebrationTaps = 0;
    return true;
}

bool ChatListController::checkCelebrationCode(const QString &text) const
{
    // The comparison is exact: letter case and surrounding spaces count, and the text is not
    // trimmed as the unread field is.
    if (text == m_settings.celebrationCode())
        return true;
    m_ui.toast(QStringLiteral("密码错误"));
    return false;
}
