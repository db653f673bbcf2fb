#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

/// The pages of the application, by name. Core code and views open a page by its name
/// (`ShellController::openPage("chatStyle")`); this is the one place that maps a name to
/// its QML file, so moving or renaming a view changes one line here.
namespace Pages {

inline const QString Main = QStringLiteral("main"); ///< the window with the root view
inline const QString Landscape = QStringLiteral("landscape");
inline const QString Portrait = QStringLiteral("portrait");
inline const QString SettingsRoot = QStringLiteral("settingsRoot");
inline const QString SoftwareSettings = QStringLiteral("softwareSettings");
inline const QString ChatStyle = QStringLiteral("chatStyle");
inline const QString About = QStringLiteral("about");
inline const QString Credits = QStringLiteral("credits");
inline const QString Placeholder = QStringLiteral("placeholder");
inline const QString Account = QStringLiteral("account");
inline const QString Devices = QStringLiteral("devices");
inline const QString DataManagement = QStringLiteral("dataManagement");
inline const QString CustomStudents = QStringLiteral("customStudents");
inline const QString CustomDiff = QStringLiteral("customDiff");
inline const QString StudentSettings = QStringLiteral("studentSettings");
inline const QString Nicknames = QStringLiteral("nicknames");
inline const QString StudentPicker = QStringLiteral("studentPicker");
inline const QString Providers = QStringLiteral("providers");
inline const QString AiChat = QStringLiteral("aiChat");
inline const QString ConversationPlaceholder = QStringLiteral("conversationPlaceholder");
// Parts of the window that the start screen's first frame does not show; the window makes
// them once loading has ended, or as soon as one is needed.
inline const QString Toast = QStringLiteral("toast");
inline const QString BusyOverlay = QStringLiteral("busyOverlay");
inline const QString ProgressDialog = QStringLiteral("progressDialog");
inline const QString WindowResizeHandles = QStringLiteral("windowResizeHandles");

/// The QML file of page `name`; an empty address for a name that is no page.
QUrl source(const QString &name);

/// Every page name, for tests that check each file is there.
QStringList names();

/// The page that shows an opened chat: the AI chat screen, or a placeholder in a build
/// without it.
QString conversationScreen();

} // namespace Pages
