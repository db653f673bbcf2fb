import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Wrenlet

// The application window: frameless and transparent, drawing its own rounded frame.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    visible: false
    title: "Wrenlet-AI"
    color: "transparent"
    minimumWidth: 921
    minimumHeight: 486

    // Attaches the root view once start-up has finished (the last start-up step).
    function attachRootView() {
        rootLoader.active = true
    }

    // "Back": closes the top-most closable dialog or page, if there is one.
    function goBack() {
        for (let i = overlay.children.length - 1; i >= 0; --i) {
            const popup = overlay.children[i]
            if (popup.visible && popup.closePolicy !== undefined && popup.closePolicy !== Popup.NoAutoClose) {
                popup.close()
                return true
            }
        }
        if (rootLoader.item && rootLoader.item.goBack)
            return rootLoader.item.goBack()
        return false
    }

    Shortcut {
        sequence: "Escape"
        context: Qt.WindowShortcut
        onActivated: window.goBack()
    }

    background: Rectangle {
        radius: 12
        color: Material.background
        antialiasing: true
    }

    Loader {
        id: rootLoader
        objectName: "rootLoader"
        anchors.fill: parent
        active: false
        sourceComponent: RootView {}
    }
}
