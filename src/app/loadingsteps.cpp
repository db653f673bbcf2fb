#include "app/loadingsteps.h"

#include "app/appcontext.h"
#include "app/pages.h"
#include "base/async.h"
#include "base/log.h"

namespace {

/// The text a failed step reports ("" for success).
QString errorText(const Result<> &outcome)
{
    if (outcome)
        return {};
    return outcome.error().text.isEmpty() ? QStringLiteral("未知错误") : outcome.error().text;
}

QCoro::Task<QString> outcomeText(QCoro::Task<Result<>> loading)
{
    co_return errorText(co_await loading);
}

QCoro::Task<QString> loadCatalogue(AppContext *context)
{
    co_await context->catalogueLoader().loadCatalogue();
    co_return QString();
}

QCoro::Task<QString> loadChatList(AppContext *context)
{
    co_return errorText(context->chatList().loadChatList());
}

QCoro::Task<QString> loadSchoolList(AppContext *context)
{
    context->appData().loadSchoolListFromAsset();
    co_return QString();
}

// The sticker step logs its own failure and never stops the sequence.
QCoro::Task<QString> buildStickerStudent(AppContext *context)
{
    context->catalogueLoader().installStickerStudent();
    co_return QString();
}

void openNoticedChat(AppContext &context, const QString &chatId)
{
    if (chatId == context.conversation().chatId())
        return; // on screen already; the window only comes up
    if (!context.chatList().findChat(chatId)) {
        Log::line(QStringLiteral("通知的聊天已不存在: ") + chatId);
        return;
    }
    context.navigation().openChat(chatId);
}

} // namespace

LoadingSteps defaultLoadingSteps(AppContext &context, AfterMainPage afterMainPage)
{
    AppContext *c = &context;
    if (!afterMainPage)
        afterMainPage = [](std::function<void()> work) { work(); };
    LoadingSteps steps;
    steps.loadCatalogue = [c] { return loadCatalogue(c); };
    steps.loadSchoolList = [c] { return loadSchoolList(c); };
    steps.startAppDataFeed
        = [c, afterMainPage] { afterMainPage([c] { c->appData().startFetch(); }); };
    steps.buildStickerStudent = [c] { return buildStickerStudent(c); };
    steps.userFiles = {
        { QStringLiteral("本地聊天记录"), [c] { return loadChatList(c); } },
        { QStringLiteral("自定义学生"),
            [c] { return outcomeText(c->studentFiles().loadCustomStudents()); } },
        { QStringLiteral("学生备注"),
            [c] { return outcomeText(c->studentFiles().loadNicknames()); } },
        { QStringLiteral("常用学生"),
            [c] { return outcomeText(c->studentFiles().loadUsualStudents()); } },
    };
    steps.startWikiSync = [c, afterMainPage] { afterMainPage([c] { c->wikiSync().start(); }); };
    // Waits 5 s, then backs up only when switched on, logged in and due.
    // What a backup or restore cut short left behind goes first, on a worker.
    steps.startAutomaticBackup = [c] {
        Async::start(
            c->cloudBackup().removeLeftoversInBackground(), QStringLiteral("清理备份临时文件"));
        Async::start(c->cloudBackup().autoBackupAtStart(), QStringLiteral("自动备份"));
    };
    return steps;
}

namespace {

/// Before the window closes: a turn that still runs stops first when the user says so (or
/// the window stays), then the open conversation is saved.
QCoro::Task<bool> prepareClose(AppContext *c)
{
    QCoro::Task<bool> asking = c->aiChat().confirmClose();
    if (!co_await std::move(asking))
        co_return false;
    QCoro::Task<bool> saving = c->conversation().saveConversationWithNotice();
    co_return co_await std::move(saving);
}

} // namespace

void connectShell(AppContext &context, AfterMainPage afterMainPage)
{
    AppContext *c = &context;
    context.shell().setLoadingSteps(defaultLoadingSteps(context, std::move(afterMainPage)));
    // The close button and the tool row's save button save the open conversation; a turn
    // that runs is stopped first or the window stays.
    context.shell().setBeforeClose([c] { return prepareClose(c); });
    using Tool = ShellController::Tool;
    context.shell().setTool(Tool::SaveConversation, [c] { c->conversation().saveWithNotice(); });
    // The AI button and the speed dial's "AI聊天" start a new AI chat, "添加分组" asks for
    // a group name.
    context.shell().setTool(
        Tool::NewAiChat, [c] { c->chatListController().newAiChat(c->shell().landscape()); });
    context.shell().setTool(Tool::AddGroup, [c] { c->chatListController().addGroupAsked(); });
    // Ctrl+W: the open chat is saved and closed, and its screen goes.
    context.shell().setTool(Tool::CloseChat, [c] { c->conversation().closeChat(); });
    // An opened chat shows the AI chat screen: the right panel in the landscape layout, a
    // page of its own in the portrait one (`Navigation::showOpenChat`).
    QObject::connect(&context.conversation(), &OpenConversation::opened, &context.navigation(),
        [c] { c->navigation().showOpenChat(); });
    // Choosing the notification of an answer opens its chat, as a tap on its row does (the
    // open chat is saved first); the window comes up in the bootstrap.
    QObject::connect(&context.answerNotices(), &AnswerNotices::openChatRequested,
        &context.navigation(), [c](const QString &chatId) { openNoticedChat(*c, chatId); });
    // A chat deleted while it is open takes its screen with it, so nothing can be typed
    // into a chat that no longer exists.
    QObject::connect(&context.conversation(), &OpenConversation::closed, &context.navigation(),
        [c] { c->navigation().close(Pages::conversationScreen()); });
    // The title row's badge follows the wiki sync.
    const auto mirrorSync
        = [c] { c->shell().setSync(c->wikiSync().syncing(), c->wikiSync().progress()); };
    QObject::connect(&context.wikiSync(), &WikiSync::syncingChanged, &context.shell(), mirrorSync);
    QObject::connect(&context.wikiSync(), &WikiSync::progressChanged, &context.shell(), mirrorSync);
}
