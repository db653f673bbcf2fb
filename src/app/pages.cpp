#include "app/pages.h"

#include "base/log.h"

#include <QFile>
#include <QMetaEnum>

#include <array>

namespace {

/// Where the app's QML module keeps its files.
const QString ModuleBase = QStringLiteral("qrc:/qt/qml/Wrenlet/");

struct Row {
    Page page;
    const char *file;
    Pages::Hosting hosting;
};

using H = Pages::Hosting;

// One row per page, in the order of the enum.
constexpr std::array Rows {
    Row { Page::Window, "app/qml/Main.qml", H::Part },
    Row { Page::Start, "app/qml/StartScreen.qml", H::Root },
    Row { Page::Landscape, "app/qml/LandscapePage.qml", H::Root },
    Row { Page::Portrait, "app/qml/PortraitPage.qml", H::Root },
    Row { Page::SettingsRoot, "ui/qml/SettingsRootPage.qml", H::Part },
    Row { Page::SoftwareSettings, "ui/qml/SoftwareSettingsPage.qml", H::Panel },
    Row { Page::ChatStyle, "ui/qml/ChatStylePage.qml", H::Panel },
    Row { Page::About, "ui/qml/AboutPage.qml", H::Panel },
    Row { Page::Credits, "ui/qml/CreditsPage.qml", H::Panel },
    Row { Page::Placeholder, "ui/qml/PlaceholderPage.qml", H::Panel },
    Row { Page::Account, "account/qml/AccountPage.qml", H::OwnPage },
    Row { Page::Devices, "account/qml/DevicesPage.qml", H::OwnPage },
    Row { Page::DataManagement, "datatools/qml/DataManagementPage.qml", H::Panel },
    Row { Page::CustomStudents, "students/qml/CustomStudentListPage.qml", H::Panel },
    Row { Page::CustomDiff, "students/qml/CustomDiffPage.qml", H::OwnPage },
    Row { Page::StudentSettings, "students/qml/StudentSettingsPage.qml", H::Panel },
    Row { Page::Nicknames, "students/qml/NicknamePage.qml", H::Panel },
    Row { Page::StudentPicker, "students/qml/StudentPickerPage.qml", H::OwnPage },
    Row { Page::Providers, "ai/qml/ProviderSettingsPage.qml", H::Panel },
    Row { Page::AiChat, "ai/qml/AiChatPage.qml", H::Panel },
    Row { Page::ConversationPlaceholder, "chat/qml/ConversationPlaceholder.qml", H::Panel },
    Row { Page::Toast, "ui/qml/Toast.qml", H::Part },
    Row { Page::BusyOverlay, "ui/qml/BusyOverlay.qml", H::Part },
    Row { Page::ProgressDialog, "ui/qml/ProgressDialog.qml", H::Part },
    Row { Page::WindowResizeHandles, "app/qml/WindowResizeHandles.qml", H::Part },
};

constexpr bool rowsInOrder()
{
    for (size_t i = 0; i < Rows.size(); ++i) {
        if (int(Rows[i].page) != int(i) + 1)
            return false;
    }
    return true;
}
static_assert(rowsInOrder(), "every page has one row, in the order of the enum");

const Row *rowOf(Page page)
{
    const int index = int(page) - 1;
    return index >= 0 && index < int(Rows.size()) ? &Rows[size_t(index)] : nullptr;
}

} // namespace

bool Pages::known(Page page)
{
    return rowOf(page) != nullptr;
}

QUrl Pages::source(Page page)
{
    const Row *row = rowOf(page);
    if (!row) {
        Log::fault(QStringLiteral("没有这个页面: ") + QString::number(int(page)));
        return {};
    }
    return QUrl(ModuleBase + QLatin1String(row->file));
}

Pages::Hosting Pages::hosting(Page page)
{
    const Row *row = rowOf(page);
    return row ? row->hosting : Hosting::Part;
}

QString Pages::name(Page page)
{
    const char *key = QMetaEnum::fromType<Page>().valueToKey(int(page));
    return key ? QLatin1String(key) : QString::number(int(page));
}

QList<Page> Pages::all()
{
    QList<Page> pages;
    for (const Row &row : Rows)
        pages.append(row.page);
    return pages;
}

Page Pages::conversationScreen()
{
    // A resource path without the "qrc" scheme: ":/qt/qml/…".
    return QFile::exists(source(Page::AiChat).toString().mid(3)) ? Page::AiChat
                                                                 : Page::ConversationPlaceholder;
}
