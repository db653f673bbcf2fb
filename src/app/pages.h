#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

/// The pages of the application and the parts of the window, by name. Core code and views
/// open a page by its name (`Navigation::open(Page::ChatStyle)`); this is the one place that
/// maps a name to its QML file and says where the page shows, so adding a page is one row
/// in pages.cpp and its QML file, and moving or renaming a view changes one line there.
namespace Pages {
Q_NAMESPACE

/// Values start at 1: a name QML misspells arrives as 0 and is refused, not taken for
/// the first page.
enum class Page {
    Window = 1, ///< the window with the root view
    Start,
    Landscape,
    Portrait,
    SettingsRoot,
    SoftwareSettings,
    ChatStyle,
    About,
    Credits,
    Placeholder,
    Account,
    Devices,
    DataManagement,
    CustomStudents,
    CustomDiff,
    StudentSettings,
    Nicknames,
    StudentPicker,
    Providers,
    AiChat,
    ConversationPlaceholder,
    // Parts of the window that the start screen's first frame does not show; the window
    // makes them once loading has ended, or as soon as one is needed.
    Toast,
    BusyOverlay,
    ProgressDialog,
    WindowResizeHandles,
};
Q_ENUM_NS(Page)

/// Where a page shows when it is opened.
enum class Hosting {
    Panel, ///< the landscape main page's right panel; elsewhere a page of its own
    OwnPage, ///< always a page of its own over the whole window
    Root, ///< only at the bottom of the window's stack (the start screen, the main pages)
    Part, ///< a part of the window or of a page, never opened by name
};

/// Whether `page` is one of the names above.
bool known(Page page);
/// The QML file of `page`; an empty address (and a programming error) for a value that
/// is no page.
QUrl source(Page page);
Hosting hosting(Page page);
/// The name of `page` as written above ("AiChat"), for log lines.
QString name(Page page);
/// Every page, for tests that check each file is there.
QList<Page> all();

/// The page that shows an opened chat: the AI chat screen, or a placeholder in a build
/// without it.
Page conversationScreen();
} // namespace Pages

using Page = Pages::Page;
