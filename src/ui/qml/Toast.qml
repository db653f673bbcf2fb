import QtQuick
import Wrenlet

// Short messages near the bottom: white 17 px text on black at 54 %, radius 8, padding
// 14 / 5 / 7, centred at 80 % of the way from the centre to the bottom. Which message
// shows and for how long is decided by Interaction (each for 2 seconds, one after the
// other); this view only draws it.
Item {
    id: host
    objectName: "toastHost"
    anchors.fill: parent
    readonly property bool showing: box.opacity > 0
    // Made when its first toast may already be up: that one fades in too.
    property bool made: false
    Component.onCompleted: Qt.callLater(() => host.made = true)

    Rectangle {
        id: box
        objectName: "toast"
        // Read out as it shows, and again when the next message replaces it.
        Accessible.role: Accessible.AlertMessage
        Accessible.name: Interaction.toastText
        opacity: host.made && Interaction.toastShown ? 1 : 0
        visible: opacity > 0
        radius: 8
        color: Qt.rgba(0, 0, 0, 0.54)
        width: label.width + 28
        height: label.height + 12
        x: (host.width - width) / 2
        y: host.height * 0.9 - height / 2
        Behavior on opacity { NumberAnimation { duration: 160 } }
        Text {
            id: label
            textFormat: Text.PlainText
            objectName: "toastText"
            x: 14
            y: 5
            text: Interaction.toastText
            width: Math.min(implicitWidth, host.width * 0.8)
            color: "white"
            font.pixelSize: 17
            font.family: Theme.fontFamily
            wrapMode: Text.Wrap
        }
    }
}
