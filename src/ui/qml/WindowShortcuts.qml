import QtQuick
import QtQuick.Controls
import QtQml.Models
import Wrenlet

// The window's keyboard shortcuts, made from the table the About page lists
// (SettingsActions.shortcuts): the shell's tools (a new AI chat, save, close the chat),
// full screen, and the settings section of the main page. The search shortcut belongs to
// the pages that have a search field. None acts while a dialog is open or while the
// window shows no main page (`active`).
Item {
    id: shortcuts
    property bool active: true

    readonly property bool dialogOpen: {
        const w = ApplicationWindow.window
        return !!w && !!w.openDialogs && w.openDialogs.length > 0
    }
    readonly property var tools: ({
        newAiChat: Shell.NewAiChat,
        saveConversation: Shell.SaveConversation,
        closeChat: Shell.CloseChat
    })

    function run(action) {
        switch (action) {
        case "fullScreen":
            Window.window.toggleFullScreen()
            break
        case "settings":
            Navigation.showSection(Navigation.Settings)
            break
        default:
            Shell.runTool(tools[action])
        }
    }

    Instantiator {
        model: SettingsActions.shortcuts
        delegate: Shortcut {
            required property var modelData
            sequence: modelData.sequence
            context: Qt.ApplicationShortcut
            enabled: shortcuts.active && modelData.action !== "search" && !shortcuts.dialogOpen
            onActivated: shortcuts.run(modelData.action)
        }
    }
}
