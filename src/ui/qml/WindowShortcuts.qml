import QtQuick
import QtQuick.Controls
import QtQml.Models
import Wrenlet

// The window's keyboard shortcuts, made from the table the About page lists
// (SettingsActions.shortcuts): the shell's tools (a new AI chat, save, close the chat),
// full screen, and the settings, which the page showing them opens (`settingsRequested`).
// The search shortcut belongs to the pages that have a search field. None acts while a
// dialog is open.
Item {
    id: shortcuts
    signal settingsRequested()

    readonly property bool dialogOpen: {
        const w = ApplicationWindow.window
        return !!w && !!w.openDialogs && w.openDialogs.length > 0
    }

    function run(action) {
        switch (action) {
        case "fullScreen":
            Window.window.toggleFullScreen()
            break
        case "settings":
            shortcuts.settingsRequested()
            break
        default:
            Shell.runTool(action)
        }
    }

    Instantiator {
        model: SettingsActions.shortcuts
        delegate: Shortcut {
            required property var modelData
            sequence: modelData.sequence
            context: Qt.ApplicationShortcut
            enabled: modelData.action !== "search" && !shortcuts.dialogOpen
            onActivated: shortcuts.run(modelData.action)
        }
    }
}
