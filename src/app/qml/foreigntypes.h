#pragma once

// QML names for the core's process-wide objects. The core library stays free of QML; these
// wrappers register its types with the app's QML module, each singleton handing out the
// one instance the bootstrap created.

#include "ai/aichatcontroller.h"
#include "ai/aiproviders.h"
#include "ai/providersettings.h"
#include "students/appdatafeed.h"
#include "storage/appsettings.h"
#include "students/homegreeting.h"
#include "base/interaction.h"
#include "app/shellcontroller.h"
#include "ui/chatstyleeditor.h"
#include "ui/settingsactions.h"
#include "ui/themeset.h"
#include "chat/chatlistcontroller.h"
#include "chat/chatlistmodel.h"
#include "chat/chatliststore.h"
#include "chat/conversationmodel.h"
#include "chat/openconversation.h"
#include "datatools/datatools.h"
#include "students/customdiffmodel.h"
#include "students/customstudentcontroller.h"
#include "students/customstudentlistmodel.h"
#include "students/nicknamelistmodel.h"
#include "students/studentcatalogue.h"
#include "students/studentpickermodel.h"
#include "students/studentsettings.h"
#include "students/wikisync.h"

#include <QJSEngine>
#include <QQmlEngine>

template<typename T>
T *exposeInstance(T *instance)
{
    if (instance)
        QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

struct AppSettingsForeign {
    Q_GADGET
    QML_FOREIGN(AppSettings)
    QML_NAMED_ELEMENT(AppSettings)
    QML_SINGLETON
public:
    inline static AppSettings *instance = nullptr;
    static AppSettings *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

struct InteractionForeign {
    Q_GADGET
    QML_FOREIGN(Interaction)
    QML_NAMED_ELEMENT(Interaction)
    QML_SINGLETON
public:
    inline static Interaction *instance = nullptr;
    static Interaction *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

struct ThemeSetForeign {
    Q_GADGET
    QML_FOREIGN(ThemeSet)
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
public:
    inline static ThemeSet *instance = nullptr;
    static ThemeSet *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

struct ShellControllerForeign {
    Q_GADGET
    QML_FOREIGN(ShellController)
    QML_NAMED_ELEMENT(Shell)
    QML_SINGLETON
public:
    inline static ShellController *instance = nullptr;
    static ShellController *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

struct SettingsActionsForeign {
    Q_GADGET
    QML_FOREIGN(SettingsActions)
    QML_NAMED_ELEMENT(SettingsActions)
    QML_SINGLETON
public:
    inline static SettingsActions *instance = nullptr;
    static SettingsActions *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

struct ChatStyleEditorForeign {
    Q_GADGET
    QML_FOREIGN(ChatStyleEditor)
    QML_NAMED_ELEMENT(ChatStyle)
    QML_SINGLETON
public:
    inline static ChatStyleEditor *instance = nullptr;
    static ChatStyleEditor *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

struct ChatListStoreForeign {
    Q_GADGET
    QML_FOREIGN(ChatListStore)
    QML_NAMED_ELEMENT(ChatListStore)
    QML_SINGLETON
public:
    inline static ChatListStore *instance = nullptr;
    static ChatListStore *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

struct OpenConversationForeign {
    Q_GADGET
    QML_FOREIGN(OpenConversation)
    QML_NAMED_ELEMENT(OpenConversation)
    QML_SINGLETON
public:
    inline static OpenConversation *instance = nullptr;
    static OpenConversation *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

struct ChatListModelForeign {
    Q_GADGET
    QML_FOREIGN(ChatListModel)
    QML_NAMED_ELEMENT(ChatListModel)
    QML_SINGLETON
public:
    inline static ChatListModel *instance = nullptr;
    static ChatListModel *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

struct ConversationModelForeign {
    Q_GADGET
    QML_FOREIGN(ConversationModel)
    QML_NAMED_ELEMENT(ConversationModel)
    QML_SINGLETON
public:
    inline static ConversationModel *instance = nullptr;
    static ConversationModel *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

/// The chats of one group, handed out by `ChatListModel`'s `tiles` role.
struct ChatTileListModelForeign {
    Q_GADGET
    QML_FOREIGN(ChatTileListModel)
    QML_NAMED_ELEMENT(ChatTileListModel)
    QML_UNCREATABLE("handed out by ChatListModel")
};

struct AiProvidersForeign {
    Q_GADGET
    QML_FOREIGN(AiProviders)
    QML_NAMED_ELEMENT(AiProviders)
    QML_SINGLETON
public:
    inline static AiProviders *instance = nullptr;
    static AiProviders *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

struct ProviderSettingsForeign {
    Q_GADGET
    QML_FOREIGN(ProviderSettings)
    QML_NAMED_ELEMENT(ProviderSettings)
    QML_SINGLETON
public:
    inline static ProviderSettings *instance = nullptr;
    static ProviderSettings *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

struct AiChatControllerForeign {
    Q_GADGET
    QML_FOREIGN(AiChatController)
    QML_NAMED_ELEMENT(AiChatController)
    QML_SINGLETON
public:
    inline static AiChatController *instance = nullptr;
    static AiChatController *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

struct StudentCatalogueForeign {
    Q_GADGET
    QML_FOREIGN(StudentCatalogue)
    QML_NAMED_ELEMENT(StudentCatalogue)
    QML_SINGLETON
public:
    inline static StudentCatalogue *instance = nullptr;
    static StudentCatalogue *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

struct WikiSyncForeign {
    Q_GADGET
    QML_FOREIGN(WikiSync)
    QML_NAMED_ELEMENT(WikiSync)
    QML_SINGLETON
public:
    inline static WikiSync *instance = nullptr;
    static WikiSync *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

struct CustomStudentsForeign {
    Q_GADGET
    QML_FOREIGN(CustomStudentController)
    QML_NAMED_ELEMENT(CustomStudents)
    QML_SINGLETON
public:
    inline static CustomStudentController *instance = nullptr;
    static CustomStudentController *create(QQmlEngine *, QJSEngine *)
    {
        return exposeInstance(instance);
    }
};

struct AppDataFeedForeign {
    Q_GADGET
    QML_FOREIGN(AppDataFeed)
    QML_NAMED_ELEMENT(AppDataFeed)
    QML_SINGLETON
public:
    inline static AppDataFeed *instance = nullptr;
    static AppDataFeed *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

struct HomeGreetingForeign {
    Q_GADGET
    QML_FOREIGN(HomeGreeting)
    QML_NAMED_ELEMENT(HomeGreeting)
    QML_SINGLETON
public:
    inline static HomeGreeting *instance = nullptr;
    static HomeGreeting *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

struct ChatListControllerForeign {
    Q_GADGET
    QML_FOREIGN(ChatListController)
    QML_NAMED_ELEMENT(ChatListController)
    QML_SINGLETON
public:
    inline static ChatListController *instance = nullptr;
    static ChatListController *create(QQmlEngine *, QJSEngine *)
    {
        return exposeInstance(instance);
    }
};

struct CustomStudentListForeign {
    Q_GADGET
    QML_FOREIGN(CustomStudentListModel)
    QML_NAMED_ELEMENT(CustomStudentList)
    QML_SINGLETON
public:
    inline static CustomStudentListModel *instance = nullptr;
    static CustomStudentListModel *create(QQmlEngine *, QJSEngine *)
    {
        return exposeInstance(instance);
    }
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

struct DataToolsForeign {
    Q_GADGET
    QML_FOREIGN(DataTools)
    QML_NAMED_ELEMENT(DataTools)
    QML_SINGLETON
public:
    inline static DataTools *instance = nullptr;
    static DataTools *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

/// The data page's chat rows, handed out by `DataTools`.
struct DataChatRowsForeign {
    Q_GADGET
    QML_FOREIGN(DataChatRows)
    QML_NAMED_ELEMENT(DataChatRows)
    QML_UNCREATABLE("handed out by DataTools")
};

struct NicknameListForeign {
    Q_GADGET
    QML_FOREIGN(NicknameListModel)
    QML_NAMED_ELEMENT(NicknameList)
    QML_SINGLETON
public:
    inline static NicknameListModel *instance = nullptr;
    static NicknameListModel *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

struct StudentSettingsForeign {
    Q_GADGET
    QML_FOREIGN(StudentSettings)
    QML_NAMED_ELEMENT(StudentSettings)
    QML_SINGLETON
public:
    inline static StudentSettings *instance = nullptr;
    static StudentSettings *create(QQmlEngine *, QJSEngine *) { return exposeInstance(instance); }
};

/// One per custom diff page: `CustomDiffModel { controller: CustomStudents; studentId: … }`.
struct CustomDiffModelForeign {
    Q_GADGET
    QML_FOREIGN(CustomDiffModel)
    QML_NAMED_ELEMENT(CustomDiffModel)
};
