#include "app/pages.h"

#include <QFile>
#include <QHash>

namespace Pages {

namespace {

/// Where the app's QML module keeps its files.
const QString ModuleBase = QStringLiteral("qrc:/qt/qml/Wrenlet/");

const QHash<QString, QString> &files()
{
    static const QHash<QString, QString> table {
        { Main, QStringLiteral("app/qml/Main.qml") },
        { Landscape, QStringLiteral("app/qml/LandscapePage.qml") },
        { Portrait, QStringLiteral("app/qml/PortraitPage.qml") },
        { SettingsRoot, QStringLiteral("ui/qml/SettingsRootPage.qml") },
        { SoftwareSettings, QStringLiteral("ui/qml/SoftwareSettingsPage.qml") },
        { ChatStyle, QStringLiteral("ui/qml/ChatStylePage.qml") },
        { About, QStringLiteral("ui/qml/AboutPage.qml") },
        { Credits, QStringLiteral("ui/qml/CreditsPage.qml") },
        { Placeholder, QStringLiteral("ui/qml/PlaceholderPage.qml") },
        { Account, QStringLiteral("account/qml/AccountPage.qml") },
        { Devices, QStringLiteral("account/qml/DevicesPage.qml") },
        { DataManagement, QStringLiteral("datatools/qml/DataManagementPage.qml") },
        { CustomStudents, QStringLiteral("students/qml/CustomStudentListPage.qml") },
        { CustomDiff, QStringLiteral("students/qml/CustomDiffPage.qml") },
        { StudentSettings, QStringLiteral("students/qml/StudentSettingsPage.qml") },
        { Nicknames, QStringLiteral("students/qml/NicknamePage.qml") },
        { StudentPicker, QStringLiteral("students/qml/StudentPickerPage.qml") },
        { Providers, QStringLiteral("ai/qml/ProviderSettingsPage.qml") },
        { AiChat, QStringLiteral("ai/qml/AiChatPage.qml") },
        { ConversationPlaceholder, QStringLiteral("chat/qml/ConversationPlaceholder.qml") },
        { Toast, QStringLiteral("ui/qml/Toast.qml") },
        { BusyOverlay, QStringLiteral("ui/qml/BusyOverlay.qml") },
        { ProgressDialog, QStringLiteral("ui/qml/ProgressDialog.qml") },
        { WindowResizeHandles, QStringLiteral("app/qml/WindowResizeHandles.qml") },
    };
    return table;
}

} // namespace

QUrl source(const QString &name)
{
    const auto it = files().constFind(name);
    return it == files().constEnd() ? QUrl() : QUrl(ModuleBase + *it);
}

QStringList names()
{
    return files().keys();
}

QString conversationScreen()
{
    // A resource path without the "qrc" scheme: ":/qt/qml/…".
    return QFile::exists(source(AiChat).toString().mid(3)) ? AiChat : ConversationPlaceholder;
}

} // namespace Pages
