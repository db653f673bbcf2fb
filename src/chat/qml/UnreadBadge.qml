import QtQuick
import QtQuick.Controls
import Wrenlet

// The unread badge of a chat row: 30 × 30, red accent, corner radius 4, white text. The
// text (the number, or "..." from 100 on) comes from the model.
Rectangle {
    id: badge
    objectName: "unreadBadge"
    property alias text: label.text
    width: 30
    height: 30
    radius: 4
    color: "#ff5252"

    Label {
        id: label
        textFormat: Text.PlainText
        objectName: "unreadText"
        anchors.centerIn: parent
        width: parent.width - 4
        horizontalAlignment: Text.AlignHCenter
        color: "white"
        font.pixelSize: text.length > 2 ? 11 : 14
        font.bold: true
        elide: Text.ElideRight
    }
}
