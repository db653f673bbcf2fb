#pragma once

#include "account/accountclient.h"
#include "account/accountcontroller.h"
#include "account/cloudbackup.h"
#include "ai/aichatcontroller.h"
#include "ai/aiproviders.h"
#include "ai/chatcompletionsclient.h"
#include "ai/openconversationaccess.h"
#include "ai/providersettings.h"
#include "app/navigation.h"
#include "app/shellcontroller.h"
#include "base/interaction.h"
#include "chat/chatlistcontroller.h"
#include "chat/chatlistmodel.h"
#include "chat/chatliststore.h"
#include "chat/conversationmodel.h"
#include "chat/openconversation.h"
#include "chat/searchcontroller.h"
#include "datatools/datatools.h"
#include "storage/appsettings.h"
#include "storage/datapaths.h"
#include "storage/safewriter.h"
#include "storage/secretvault.h"
#include "storage/serviceaddresses.h"
#include "storage/settingsstore.h"
#include "students/studentcatalogue.h"
// Catalogue loading, the user's student files, wiki sync, the data feed and the greeting.
#include "students/appdatafeed.h"
#include "students/catalogueloader.h"
#include "students/customstudentcontroller.h"
#include "students/customstudentlistmodel.h"
#include "students/homegreeting.h"
#include "students/nicknamelistmodel.h"
#include "students/studentsettings.h"
#include "students/studentuserfiles.h"
#include "students/wikisync.h"
#include "ui/answernotices.h"
#include "ui/chatstyleeditor.h"
#include "ui/imageloader.h"
#include "ui/settingsactions.h"
#include "ui/themeset.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QStandardPaths>

/// Owns the process-wide objects of one run and hands them to whoever needs them: the data
/// folder, the safe writer, the settings, the service addresses, the UI request channel and
/// the shared network client. Tests build one around a temporary data folder.
class AppContext : public QObject
{
    Q_OBJECT
public:
    AppContext(DataPaths paths, const QString &settingsFile, QObject *parent = nullptr);
    ~AppContext() override;

    const DataPaths &paths() const { return m_paths; }
    SafeWriter &writer() { return m_writer; }
    SettingsStore &store() { return m_store; }
    AppSettings &settings() { return m_settings; }
    Interaction &ui() { return m_ui; }
    QNetworkAccessManager &network() { return m_network; }
    const ServiceAddresses &services() const { return m_services; }
    StudentCatalogue &catalogue() { return m_catalogue; }
    ThemeSet &themes() { return m_themes; }
    ShellController &shell() { return m_shell; }
    /// Which page shows where; the one way to open a page, a chat or go back.
    Navigation &navigation() { return m_navigation; }
    SettingsActions &settingsActions() { return m_settingsActions; }
    ChatStyleEditor &chatStyle() { return m_chatStyle; }
    ChatListStore &chatList() { return m_chatList; }
    OpenConversation &conversation() { return m_conversation; }
    ChatListModel &chatListModel() { return m_chatListModel; }
    ConversationModel &conversationModel() { return m_conversationModel; }
    AiProviders &aiProviders() { return m_aiProviders; }
    ProviderSettings &providerSettings() { return m_providerSettings; }
    /// The AI side of the open conversation; it starts whenever a chat opens.
    AiChatController &aiChat() { return m_aiChat; }
    CatalogueLoader &catalogueLoader() { return m_catalogueLoader; }
    StudentUserFiles &studentFiles() { return m_studentFiles; }
    CustomStudentController &customStudents() { return m_customStudents; }
    WikiSync &wikiSync() { return m_wikiSync; }
    AppDataFeed &appData() { return m_appData; }
    HomeGreeting &greeting() { return m_greeting; }
    /// The chat list screen's flows (menus, questions, new chats, celebration code).
    ChatListController &chatListController() { return m_chatListController; }
    /// The chat list's search field over every chat; a chosen result opens its chat there.
    ChatSearchController &chatSearch() { return m_chatSearch; }
    DataTools &dataTools() { return m_dataTools; }
    CustomStudentListModel &customStudentList() { return m_customStudentList; }
    NicknameListModel &nicknameList() { return m_nicknameList; }
    StudentSettings &studentSettings() { return m_studentSettings; }
    /// The pictures of the views: disk-cached network pictures, files and assets.
    ImageLoader &pictures() { return m_pictures; }
    CloudBackup &cloudBackup() { return m_cloudBackup; }
    /// The account and devices screens' flows.
    AccountController &account() { return m_account; }
    /// "新消息通知": answers the window does not show, as desktop notifications. The
    /// window's start gives it the desktop's notification service.
    AnswerNotices &answerNotices() { return m_answerNotices; }

    /// When the secrets kept in the keyring are read.
    enum class Secrets {
        WithSettings, ///< `loadSettings` awaits them
        Later, ///< the caller runs `AppSettings::loadSecrets` (the window: after its first frame)
    };
    /// Loads the settings store and the process-wide values (start-up step 5).
    QCoro::Task<Result<>> loadSettings(Secrets secrets = Secrets::WithSettings);

    /// Reads the custom students and nicknames again (after an import replaced their
    /// files), so a later edit does not write the old ones back over the imported ones.
    QCoro::Task<> reloadStudentFiles();

    /// Reads every store again after a restore replaced the data folder's files (AI turns
    /// still running are dropped first, see `AiChatController::abandonTurns`): the
    /// settings values, the chat list (the open chat closes with it, so its turns in memory
    /// are never saved over the restored file), the custom students, nicknames and usual
    /// students, and the account picture. A restored store that does not read is kept
    /// aside as at start and the user is told.
    QCoro::Task<> reloadAfterRestore();

    /// Finishes pending writes before the process ends.
    void shutdown();

private:
    DataPaths m_paths;
    SafeWriter m_writer;
    KeychainVault m_vault;
    SettingsStore m_store;
    AppSettings m_settings;
    Interaction m_ui;
    QNetworkAccessManager m_network;
    ServiceAddresses m_services;
    StudentCatalogue m_catalogue;
    ThemeSet m_themes;
    SettingsActions m_settingsActions;
    ChatStyleEditor m_chatStyle;
    ChatListStore m_chatList;
    OpenConversation m_conversation;
    Navigation m_navigation { m_settings, m_chatList, m_conversation };
    ShellController m_shell { &m_settings, &m_ui, m_navigation };
    ChatListModel m_chatListModel;
    ConversationModel m_conversationModel;
    AiProviders m_aiProviders { m_settings, m_services };
    ChatCompletionsClient m_chatClient { m_network, m_services };
    ProviderSettings m_providerSettings { m_aiProviders, m_chatClient, m_ui };
    OpenConversationAccess m_aiConversation { m_conversation };
    AiChatController m_aiChat { { m_aiProviders, m_chatClient, m_settings, m_catalogue, m_paths,
                                    m_writer, m_ui },
        m_aiConversation };
    CatalogueLoader m_catalogueLoader { m_catalogue, m_paths, m_ui, m_services };
    StudentUserFiles m_studentFiles { m_catalogue, m_paths, m_writer };
    CustomStudentController m_customStudents { m_catalogue, m_studentFiles, m_paths, m_ui };
    WikiSync m_wikiSync { m_network, m_services, m_catalogue, m_catalogueLoader, m_paths, m_ui };
    AppDataFeed m_appData { m_network, m_services, m_paths, m_ui };
    HomeGreeting m_greeting { m_settings, m_catalogue, m_paths, m_ui };
    ChatListController m_chatListController { m_chatList, m_catalogue, m_ui, m_paths, m_settings };
    ChatSearchController m_chatSearch { m_paths, m_chatList, m_conversation, m_catalogue };
    DataTools m_dataTools { m_paths, m_writer, m_settings, m_ui, m_chatList, m_catalogue };
    CustomStudentListModel m_customStudentList { m_catalogue };
    NicknameListModel m_nicknameList { m_catalogue };
    StudentSettings m_studentSettings { m_settings, m_catalogue, m_greeting, m_ui };
    ImageLoader m_pictures;
    AccountClient m_accountClient { m_network, m_settings, m_ui, m_services.serverBase() };
    CloudBackup m_cloudBackup { m_accountClient, m_settings, m_ui, m_paths };
    AccountController m_account { m_accountClient, m_cloudBackup, m_settings, m_ui, m_paths };
    AnswerNotices m_answerNotices { m_settings, m_catalogue, m_pictures,
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
            + QStringLiteral("/notices") };
};
