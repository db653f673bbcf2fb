import QtQuick
import Wrenlet

// One option of a reply-choices turn: a light strip with a white box holding the option.
// Tapping it does nothing.
Rectangle {
    id: option
    objectName: "replyOption"
    property alias text: label.text
    width: 280
    height: Math.max(54, box.height + 8)
    color: Qt.rgba(226 / 255, 237 / 255, 239 / 255, 1)

    Rectangle { width: 1; height: parent.height; color: Qt.rgba(0, 0, 0, 0.1) }
    Rectangle { x: parent.width - 1; width: 1; height: parent.height; color: Qt.rgba(0, 0, 0, 0.1) }

    // A soft shadow half a pixel down and to the right, drawn without effects.
    Rectangle {
        x: box.x + 0.5
        y: box.y + 1
        width: box.width + 0.5
        height: box.height + 0.5
        radius: box.radius + 1
        color: Qt.rgba(0, 0, 0, 0.18)
    }
    Rectangle {
        id: box
        x: 15
        y: (option.height - height) / 2
        width: option.width - 30
        height: label.height + 10
        radius: AppSettings.boxRadius
        color: "white"
        border.width: 0.3
        border.color: "grey"
        Text {
            id: label
            x: 10
            y: 5
            width: parent.width - 20
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Qt.rgba(90 / 255, 90 / 255, 125 / 255, 1)
            font.family: Theme.fontFamily
            font.pixelSize: Theme.textSize
        }
    }
}
