#include "app/loadingsequence.h"

#include "base/async.h"
#include "base/interaction.h"
#include "base/log.h"

LoadingSequence::LoadingSequence(LoadingSteps steps, Interaction *ui)
    : m_steps(std::move(steps))
    , m_ui(ui)
{
}

QCoro::Task<QString> LoadingSequence::guarded(const LoadingSteps::Step &step)
{
    if (!step)
        co_return QString();
    // A step that throws has failed like one that returns its error.
    const Result<QString> outcome = co_await Async::attempt(step());
    co_return outcome ? *outcome : outcome.error().text;
}

QCoro::Task<> LoadingSequence::run(std::function<void()> onLoaded, std::function<void()> onShowMain)
{
    // Catalogue and school list failures are reported by their own loaders; here they only
    // must not stop the start.
    const QString catalogueError = co_await guarded(m_steps.loadCatalogue);
    if (!catalogueError.isEmpty())
        Log::line(QStringLiteral("加载学生目录失败: ") + catalogueError);
    const QString schoolError = co_await guarded(m_steps.loadSchoolList);
    if (!schoolError.isEmpty())
        Log::line(QStringLiteral("加载学校列表失败: ") + schoolError);
    if (m_steps.startAppDataFeed)
        m_steps.startAppDataFeed();

    const QString stickerError = co_await guarded(m_steps.buildStickerStudent);
    if (!stickerError.isEmpty())
        Log::line(QStringLiteral("加载特殊学生失败: ") + stickerError);

    for (const LoadingSteps::UserFile &file : m_steps.userFiles) {
        const QString error = co_await guarded(file.load);
        if (error.isEmpty())
            continue;
        Log::line(QStringLiteral("加载") + file.displayName + QStringLiteral("失败: ") + error);
        if (m_ui)
            m_ui->toast(
                QStringLiteral("加载") + file.displayName + QStringLiteral("失败：") + error);
    }

    // The main page's delay counts from the loaded mark itself: what the mark sets off
    // (the views it wakes) runs inside it, not before it.
    QCoro::Task<> delay = Async::pause(MainPageDelayMs);
    if (onLoaded)
        onLoaded();
    co_await std::move(delay);
    if (onShowMain)
        onShowMain();

    if (m_steps.startWikiSync)
        m_steps.startWikiSync();
    if (m_steps.startAutomaticBackup)
        m_steps.startAutomaticBackup();
}
