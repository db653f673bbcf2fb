#pragma once

// QML names for the core's objects. The core libraries stay free of QML; these wrappers
// register their types with the app's QML module. Each singleton hands out the object of
// the application context attached to the engine that asks (see EngineContext), so no
// instance is kept anywhere else.

#include "account/accountcontroller.h"
#include "account/cloudbackup.h"
#include "ai/aichatcontroller.h"
#include "ai/aiproviders.h"
#include "ai/providersettings.h"
#include "app/navigation.h"
#include "app/pages.h"
#include "app/shellcontroller.h"
#include "base/interaction.h"
#include "chat/chatlistcontroller.h"
#include "chat/chatlistmodel.h"
#include "chat/chatliststore.h"
#include "chat/conversationmodel.h"
#include "chat/openconversation.h"
#include "datatools/datatools.h"
#include "storage/appsettings.h"
#include "students/appdatafeed.h"
#include "students/customdiffmodel.h"
#include "students/customstudentcontroller.h"
#include "students/customstudentlistmodel.h"
#include "students/homegreeting.h"
#include "students/nicknamelistmodel.h"
#include "students/studentcatalogue.h"
#include "students/studentpickermodel.h"
#include "students/studentsettings.h"
#include "students/wikisync.h"
#include "ui/chatstyleeditor.h"
#include "ui/settingsactions.h"
#include "ui/themeset.h"

#include "app/appcontext.h"
#include "app/qml/enginecontext.h"

#include <QJSEngine>
#include <QQmlEngine>

/// The create() of a singleton: the object `Get` of the engine's application context, which
/// keeps owning it.
template <typename T, T &(AppContext::*Get)()> struct ContextSingleton {
    static T *create(QQmlEngine *engine, QJSEngine *)
    {
        T *instance = &(EngineContext::of(engine).*Get)();
        QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
        return instance;
    }
};

struct AppSettingsForeign : ContextSingleton<AppSettings, &AppContext::settings> {
    Q_GADGET
    QML_FOREIGN(AppSettings)
    QML_NAMED_ELEMENT(AppSettings)
    QML_SINGLETON
};

struct InteractionForeign : ContextSingleton<Interaction, &AppContext::ui> {
    Q_GADGET
    QML_FOREIGN(Interaction)
    QML_NAMED_ELEMENT(Interaction)
    QML_SINGLETON
};

struct ThemeSetForeign : ContextSingleton<ThemeSet, &AppContext::themes> {
    Q_GADGET
    QML_FOREIGN(ThemeSet)
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
};

struct ShellControllerForeign : ContextSingleton<ShellController, &AppContext::shell> {
    Q_GADGET
    QML_FOREIGN(ShellController)
    QML_NAMED_ELEMENT(Shell)
    QML_SINGLETON
};

struct NavigationForeign : ContextSingleton<Navigation, &AppContext::navigation> {
    Q_GADGET
    QML_FOREIGN(Navigation)
    QML_NAMED_ELEMENT(Navigation)
    QML_SINGLETON
};

/// The page names: `Pages.AiChat`.
namespace PagesForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(Pages)
QML_NAMED_ELEMENT(Pages)
} // namespace PagesForeign

struct SettingsActionsForeign : ContextSingleton<SettingsActions, &AppContext::settingsActions> {
    Q_GADGET
    QML_FOREIGN(SettingsActions)
    QML_NAMED_ELEMENT(SettingsActions)
    QML_SINGLETON
};

struct ChatStyleEditorForeign : ContextSingleton<ChatStyleEditor, &AppContext::chatStyle> {
    Q_GADGET
    QML_FOREIGN(ChatStyleEditor)
    QML_NAMED_ELEMENT(ChatStyle)
    QML_SINGLETON
};

struct ChatListStoreForeign : ContextSingleton<ChatListStore, &AppContext::chatList> {
    Q_GADGET
    QML_FOREIGN(ChatListStore)
    QML_NAMED_ELEMENT(ChatListStore)
    QML_SINGLETON
};

struct OpenConversationForeign : ContextSingleton<OpenConversation, &AppContext::conversation> {
    Q_GADGET
    QML_FOREIGN(OpenConversation)
    QML_NAMED_ELEMENT(OpenConversation)
    QML_SINGLETON
};

struct ChatListModelForeign : ContextSingleton<ChatListModel, &AppContext::chatListModel> {
    Q_GADGET
    QML_FOREIGN(ChatListModel)
    QML_NAMED_ELEMENT(ChatListModel)
    QML_SINGLETON
};

struct ConversationModelForeign
    : ContextSingleton<ConversationModel, &AppContext::conversationModel> {
    Q_GADGET
    QML_FOREIGN(ConversationModel)
    QML_NAMED_ELEMENT(ConversationModel)
    QML_SINGLETON
};

/// The chats of one group, handed out by `ChatListModel`'s `tiles` role.
struct ChatTileListModelForeign {
    Q_GADGET
    QML_FOREIGN(ChatTileListModel)
    QML_NAMED_ELEMENT(ChatTileListModel)
    QML_UNCREATABLE("handed out by ChatListModel")
};

struct AiProvidersForeign : ContextSingleton<AiProviders, &AppContext::aiProviders> {
    Q_GADGET
    QML_FOREIGN(AiProviders)
    QML_NAMED_ELEMENT(AiProviders)
    QML_SINGLETON
};

struct ProviderSettingsForeign : ContextSingleton<ProviderSettings, &AppContext::providerSettings> {
    Q_GADGET
    QML_FOREIGN(ProviderSettings)
    QML_NAMED_ELEMENT(ProviderSettings)
    QML_SINGLETON
};

struct AiChatControllerForeign : ContextSingleton<AiChatController, &AppContext::aiChat> {
    Q_GADGET
    QML_FOREIGN(AiChatController)
    QML_NAMED_ELEMENT(AiChatController)
    QML_SINGLETON
};

struct StudentCatalogueForeign : ContextSingleton<StudentCatalogue, &AppContext::catalogue> {
    Q_GADGET
    QML_FOREIGN(StudentCatalogue)
    QML_NAMED_ELEMENT(StudentCatalogue)
    QML_SINGLETON
};

struct WikiSyncForeign : ContextSingleton<WikiSync, &AppContext::wikiSync> {
    Q_GADGET
    QML_FOREIGN(WikiSync)
    QML_NAMED_ELEMENT(WikiSync)
    QML_SINGLETON
};

struct CustomStudentsForeign
    : ContextSingleton<CustomStudentController, &AppContext::customStudents> {
    Q_GADGET
    QML_FOREIGN(CustomStudentController)
    QML_NAMED_ELEMENT(CustomStudents)
    QML_SINGLETON
};

struct AppDataFeedForeign : ContextSingleton<AppDataFeed, &AppContext::appData> {
    Q_GADGET
    QML_FOREIGN(AppDataFeed)
    QML_NAMED_ELEMENT(AppDataFeed)
    QML_SINGLETON
};

struct HomeGreetingForeign : ContextSingleton<HomeGreeting, &AppContext::greeting> {
    Q_GADGET
    QML_FOREIGN(HomeGreeting)
    QML_NAMED_ELEMENT(HomeGreeting)
    QML_SINGLETON
};

struct ChatListControllerForeign
    : ContextSingleton<ChatListController, &AppContext::chatListController> {
    Q_GADGET
    QML_FOREIGN(ChatListController)
    QML_NAMED_ELEMENT(ChatListController)
    QML_SINGLETON
};

struct CustomStudentListForeign
    : ContextSingleton<CustomStudentListModel, &AppContext::customStudentList> {
    Q_GADGET
    QML_FOREIGN(CustomStudentListModel)
    QML_NAMED_ELEMENT(CustomStudentList)
    QML_SINGLETON
};

/// One opened student picker's lists and filters; each picker page makes its own.
struct StudentPickerModelForeign {
    Q_GADGET
    QML_FOREIGN(StudentPickerModel)
    QML_NAMED_ELEMENT(StudentPickerModel)
};

/// The ids of one picker tab, handed out by `StudentPickerModel`.
struct StudentIdListModelForeign {
    Q_GADGET
    QML_FOREIGN(StudentIdListModel)
    QML_NAMED_ELEMENT(StudentIdListModel)
    QML_UNCREATABLE("handed out by StudentPickerModel")
};

struct AccountControllerForeign : ContextSingleton<AccountController, &AppContext::account> {
    Q_GADGET
    QML_FOREIGN(AccountController)
    QML_NAMED_ELEMENT(Account)
    QML_SINGLETON
};

struct CloudBackupForeign : ContextSingleton<CloudBackup, &AppContext::cloudBackup> {
    Q_GADGET
    QML_FOREIGN(CloudBackup)
    QML_NAMED_ELEMENT(CloudBackup)
    QML_SINGLETON
};

struct DataToolsForeign : ContextSingleton<DataTools, &AppContext::dataTools> {
    Q_GADGET
    QML_FOREIGN(DataTools)
    QML_NAMED_ELEMENT(DataTools)
    QML_SINGLETON
};

/// The data page's chat rows, handed out by `DataTools`.
struct DataChatRowsForeign {
    Q_GADGET
    QML_FOREIGN(DataChatRows)
    QML_NAMED_ELEMENT(DataChatRows)
    QML_UNCREATABLE("handed out by DataTools")
};

struct NicknameListForeign : ContextSingleton<NicknameListModel, &AppContext::nicknameList> {
    Q_GADGET
    QML_FOREIGN(NicknameListModel)
    QML_NAMED_ELEMENT(NicknameList)
    QML_SINGLETON
};

struct StudentSettingsForeign : ContextSingleton<StudentSettings, &AppContext::studentSettings> {
    Q_GADGET
    QML_FOREIGN(StudentSettings)
    QML_NAMED_ELEMENT(StudentSettings)
    QML_SINGLETON
};

/// One per custom diff page: `CustomDiffModel { controller: CustomStudents; studentId: … }`.
struct CustomDiffModelForeign {
    Q_GADGET
    QML_FOREIGN(CustomDiffModel)
    QML_NAMED_ELEMENT(CustomDiffModel)
};
