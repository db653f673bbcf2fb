import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// "Wrenlet-AI", shortened when space is short, and while the catalogue sync runs the
// badge "同步 N%".
RowLayout {
    id: row
    objectName: "titleRow"
    property color color: Theme.appBarTitleColor
    spacing: 10

    Label {
        textFormat: Text.PlainText
        objectName: "appTitle"
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth
        text: "Wrenlet-AI"
        elide: Text.ElideRight
        font.family: Theme.titleFamily
        font.pixelSize: 33
        font.bold: true
        color: row.color
    }
    Rectangle {
        objectName: "syncBadge"
        visible: Shell.syncing
        radius: 10
        color: Qt.rgba(1, 1, 1, 0.5)
        implicitWidth: badgeText.implicitWidth + 16
        implicitHeight: badgeText.implicitHeight + 6
        Text {
            id: badgeText
            textFormat: Text.PlainText
            anchors.centerIn: parent
            text: Shell.syncBadge
            color: "white"
            font.pixelSize: 12
            font.family: Theme.fontFamily
        }
    }
    Item { Layout.fillWidth: true }
}
