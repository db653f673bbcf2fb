import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Wrenlet

// The dialog every screen uses: modal, centred, themed, and known to the window so that
// Escape and "back" close the top-most one.
Dialog {
    id: dialog
    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(420, (parent ? parent.width : 420) - 40)
    padding: 20
    topPadding: 12
    Material.background: Theme.dialog
    background: Rectangle {
        color: Theme.dialog
        radius: Theme.dialogRadius
        border.color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.18)
    }
    header: Label {
        textFormat: Text.PlainText
        visible: dialog.title.length > 0
        text: dialog.title
        padding: 20
        bottomPadding: 4
        font.pixelSize: 20
        font.bold: true
        wrapMode: Text.Wrap
        color: Theme.foreground
    }

    // Button rows draw on the dialog's own rounded background, not on a square one.
    Component.onCompleted: {
        if (footer && footer.background !== undefined)
            footer.background = null
    }

    onOpened: {
        const w = ApplicationWindow.window
        if (w && w.registerDialog)
            w.registerDialog(dialog)
    }
    // As soon as it starts closing: a dialog that answered may be destroyed before its
    // closing transition ends, and would otherwise stay listed as open.
    function unregister() {
        const w = ApplicationWindow.window
        if (w && w.unregisterDialog)
            w.unregisterDialog(dialog)
    }
    onAboutToHide: unregister()
    Component.onDestruction: unregister()
}
