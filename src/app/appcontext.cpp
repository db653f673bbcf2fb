#include "app/appcontext.h"

#include "base/log.h"

AppContext::AppContext(DataPaths paths, const QString &settingsFile, QObject *parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    , m_store(settingsFile)
    , m_settings(&m_store)
    , m_services(ServiceAddresses::defaults())
    , m_catalogue(m_paths, &m_settings, &m_services)
    , m_themes(&m_settings, &m_ui)
    , m_settingsActions(&m_settings, &m_ui, &m_paths, &m_writer, &m_services)
    , m_chatStyle(&m_settings, &m_ui)
    , m_chatList(m_paths, m_writer, m_ui, m_catalogue)
    , m_conversation(m_paths, m_writer, m_ui, m_catalogue, m_chatList)
    , m_chatListModel(m_chatList)
    , m_conversationModel(m_conversation, m_catalogue)
{
    // Secure defaults for every request: follow only same-or-safer redirects.
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_settings.secrets().setVault(&m_vault);
    // Every chat that opens starts its AI side: settings file, provider, model, memory.
    connect(&m_conversation, &OpenConversation::opened, &m_aiChat, &AiChatController::open);
    // Answers the window does not show become desktop notifications; a chat that opens
    // takes its notification back.
    connect(&m_aiChat, &AiChatController::turnShown, &m_answerNotices, &AnswerNotices::turnShown);
    connect(&m_conversation, &OpenConversation::opened, &m_answerNotices,
        [this] { m_answerNotices.chatOpened(m_conversation.chatId()); });
    // A chosen search result opens its chat at that message, saving the open one first.
    connect(&m_chatSearch, &ChatSearchController::chosen, &m_navigation,
        [this](const QString &chatId, int messageIndex) {
            m_navigation.openChat(chatId, messageIndex);
        });
    m_dataTools.setAfterImport([this] { return reloadStudentFiles(); });
    m_cloudBackup.setAfterRestore([this] { return reloadAfterRestore(); });
    // A restore stops the AI turns first: an answer on its way would land in the restored
    // conversation file afterwards.
    m_cloudBackup.setBeforeRestore([this] { return m_aiChat.stopAllTurns(); });
    m_aiChat.setDataFeed(&m_appData);
    // The settings root page's account picture follows the account screen's changes.
    connect(&m_account, &AccountController::avatarChanged, &m_settingsActions,
        &SettingsActions::accountAvatarChanged);
}

AppContext::~AppContext() = default;

QCoro::Task<Result<>> AppContext::loadSettings(Secrets secrets)
{
    if (Result<> loaded = m_store.load(); !loaded)
        co_return loaded;
    m_services = ServiceAddresses::fromStore(m_store);
    m_accountClient.setBaseUrl(m_services.serverBase());
    m_catalogue.rebuildFixedRecords();
    QCoro::Task<> values = m_settings.loadValues();
    co_await std::move(values);
    if (secrets == Secrets::WithSettings) {
        QCoro::Task<> reading = m_settings.loadSecrets();
        co_await std::move(reading);
    }
    co_return Result<>();
}

QCoro::Task<> AppContext::reloadStudentFiles()
{
    m_catalogue.clearCustomStudents();
    const Result<> custom = co_await m_studentFiles.loadCustomStudents();
    if (!custom.ok())
        Log::line(QStringLiteral("重新载入自定义学生失败: ") + custom.error().text);
    const Result<> nicknames = co_await m_studentFiles.loadNicknames();
    if (!nicknames.ok())
        Log::line(QStringLiteral("重新载入学生备注失败: ") + nicknames.error().text);
}

QCoro::Task<> AppContext::reloadAfterRestore()
{
    // A turn begun while the restore ran belongs to the files it replaced: nothing of it
    // reaches the restored ones.
    m_aiChat.abandonTurns();
    m_settings.reloadValues();
    // Results point into the files the restore replaced.
    m_chatSearch.clear();
    // A damaged list is kept aside by the reload and said by a toast.
    m_chatList.reloadChatList();
    QStringList unread;
    const auto note = [&unread](const Result<> &loaded, const QString &what) {
        if (loaded)
            return;
        Log::line(
            QStringLiteral("恢复后读取") + what + QStringLiteral("失败: ") + loaded.error().text);
        unread.append(what);
    };
    // Named locals: temporaries inside a co_await expression are not safe with GCC 12.
    m_catalogue.clearCustomStudents();
    const Result<> custom = co_await m_studentFiles.loadCustomStudents();
    note(custom, QStringLiteral("自定义学生"));
    const Result<> nicknames = co_await m_studentFiles.loadNicknames();
    note(nicknames, QStringLiteral("学生备注"));
    m_catalogue.setUsualStudents({});
    const Result<> usual = co_await m_studentFiles.loadUsualStudents();
    note(usual, QStringLiteral("常用学生"));
    // The restored settings may hold other name options and the teacher another avatar.
    m_catalogue.nameOptionsChanged();
    m_account.refreshAvatar();
    if (!unread.isEmpty())
        m_ui.toast(QStringLiteral("恢复的") + unread.join(QStringLiteral("、"))
            + QStringLiteral("文件无法读取，已另存为 .corrupt 副本"));
}

void AppContext::shutdown()
{
    // A key typed just before closing reaches the keyring and the file before the end.
    m_settings.secrets().waitForIdle(3000);
    m_store.flushNow();
    m_writer.waitForIdle();
}
