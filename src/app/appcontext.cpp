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
    , m_chatListModel(m_chatList, m_catalogue)
    , m_conversationModel(m_conversation, m_catalogue)
{
    // Secure defaults for every request: follow only same-or-safer redirects.
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_settings.secrets().setVault(&m_vault);
    // Every chat that opens starts its AI side: settings file, provider, model, memory.
    connect(&m_conversation, &OpenConversation::opened, &m_aiChat, &AiChatController::open);
    m_dataTools.setAfterImport([this] { return reloadStudentFiles(); });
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
    m_catalogue.customStudentsForEditing().clear();
    const Result<> custom = co_await m_studentFiles.loadCustomStudents();
    if (!custom.ok())
        Log::line(QStringLiteral("重新载入自定义学生失败: ") + custom.error().text);
    const Result<> nicknames = co_await m_studentFiles.loadNicknames();
    if (!nicknames.ok())
        Log::line(QStringLiteral("重新载入学生备注失败: ") + nicknames.error().text);
    m_catalogue.notifyRefreshed();
}

void AppContext::shutdown()
{
    // A key typed just before closing reaches the keyring and the file before the end.
    m_settings.secrets().waitForIdle(3000);
    m_store.flushNow();
    m_writer.waitForIdle();
}
