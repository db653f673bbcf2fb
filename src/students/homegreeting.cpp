#include "students/homegreeting.h"

#include "base/async.h"
#include "base/interaction.h"
#include "base/log.h"
#include "storage/appsettings.h"
#include "storage/datapaths.h"
#include "students/picturecopy.h"
#include "students/studentcatalogue.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>

const QList<qint64> &HomeGreeting::defaultStudents()
{
    static const QList<qint64> ids { 280, 278 };
    return ids;
}

const QStringList &HomeGreeting::defaultLines()
{
    static const QStringList lines { QStringLiteral("老师，今天也辛苦了~"),
        QStringLiteral("欢迎回来，老师！"), QStringLiteral("等你很久了，老师。") };
    return lines;
}

HomeGreeting::HomeGreeting(AppSettings &settings, StudentCatalogue &catalogue,
    const DataPaths &paths, Interaction &ui, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_catalogue(catalogue)
    , m_paths(paths)
    , m_ui(ui)
    , m_random([](int bound) { return int(QRandomGenerator::global()->bounded(bound)); })
{
}

HomeGreeting::Choice HomeGreeting::choose() const
{
    Choice choice;
    const QVariant student = m_settings.customGreetStudent();
    choice.studentId = student.isValid()
        ? student.toLongLong()
        : defaultStudents().at(m_random(int(defaultStudents().size())));
    choice.title = QStringLiteral("From ") + m_catalogue.displayName(choice.studentId, 0);
    const QVariant content = m_settings.customGreetContent();
    choice.text = content.isValid() ? content.toString()
                                    : defaultLines().at(m_random(int(defaultLines().size())));
    return choice;
}

QVariantMap HomeGreeting::greeting() const
{
    const Choice choice = choose();
    return { { QStringLiteral("studentId"), choice.studentId },
        { QStringLiteral("title"), choice.title }, { QStringLiteral("text"), choice.text } };
}

void HomeGreeting::editGreetingText()
{
    Async::start(setGreetingText(), QStringLiteral("设置问候语"));
}

QCoro::Task<bool> HomeGreeting::setGreetingText()
{
    QPointer<HomeGreeting> self(this);
    const QString current = m_settings.customGreetContent().toString();
    const std::optional<QString> text = co_await m_ui.input(
        QStringLiteral("请输入自定义问候语"), QString(), current, QStringLiteral("保存"));
    if (!text || !self)
        co_return false;
    const bool stored = co_await m_settings.setAndStore(Setting::CustomGreetContent, *text);
    if (!self)
        co_return false;
    // The new text is in use either way; only a stored one survives the next start.
    m_ui.toast(stored ? QStringLiteral("已成功自定义问候语") : QStringLiteral("保存设置失败"));
    co_return stored;
}

void HomeGreeting::chooseGreetingStudent(qint64 id)
{
    Async::start(setGreetingStudent(id), QStringLiteral("设置问候学生"));
}

QCoro::Task<bool> HomeGreeting::setGreetingStudent(qint64 id)
{
    QPointer<HomeGreeting> self(this);
    const bool stored = co_await m_settings.setAndStore(Setting::CustomGreetStudent, id);
    if (!self)
        co_return false;
    m_ui.toast(stored ? QStringLiteral("已成功将问候学生设置为") + m_catalogue.displayName(id, 0)
                      : QStringLiteral("保存设置失败"));
    co_return stored;
}

void HomeGreeting::changeTeacherAvatar()
{
    Async::start(setOrRemoveTeacherAvatar(), QStringLiteral("设置老师头像"));
}

void HomeGreeting::avatarChanged(const QString &toast)
{
    Q_EMIT teacherAvatarChanged();
    m_catalogue.teacherAvatarChanged();
    m_ui.toast(toast);
}

QCoro::Task<> HomeGreeting::setOrRemoveTeacherAvatar()
{
    QPointer<HomeGreeting> self(this);
    const QString file = m_paths.senseiAvatarFile();
    if (QFileInfo::exists(file)) {
        const bool remove = co_await m_ui.confirm(
            QStringLiteral("文件已存在"), QStringLiteral("自定义老师头像已存在，是否删除？"));
        if (!remove || !self)
            co_return;
        if (!QFile::remove(file)) {
            m_ui.toast(QStringLiteral("删除失败"));
            co_return;
        }
        avatarChanged(QStringLiteral("删除成功"));
        co_return;
    }
    const QStringList picked = co_await m_ui.pickFiles(QStringLiteral("选择头像"), true, 1);
    if (!self)
        co_return;
    if (picked.isEmpty()) {
        m_ui.toast(QStringLiteral("设置头像失败"));
        co_return;
    }
    const QString error = co_await PictureCopy::copy(picked.first(), file);
    if (!self)
        co_return;
    if (!error.isEmpty()) {
        Log::line(QStringLiteral("老师头像保存失败: ") + error);
        m_ui.toast(QStringLiteral("设置头像失败"));
        co_return;
    }
    avatarChanged(QStringLiteral("设置头像成功"));
}
