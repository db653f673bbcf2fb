import QtQuick
import QtQuick.Layouts
import Wrenlet

// A titled group of settings rows on a card.
ColumnLayout {
    id: group
    property string title
    default property alias rows: body.data
    Layout.fillWidth: true
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    spacing: 6

    Text {
        textFormat: Text.PlainText
        visible: group.title.length > 0
        Layout.leftMargin: 8
        Layout.topMargin: 10
        text: group.title
        color: Theme.dark ? Theme.foreground : Qt.darker(Theme.primary, 1.3)
        font.family: Theme.fontFamily
        font.pixelSize: Theme.textSize - 1
        font.bold: true
    }
    AppCard {
        Layout.fillWidth: true
        implicitHeight: body.implicitHeight + 12
        tint: Theme.expressive
              ? Qt.rgba(Theme.primaryContainer.r, Theme.primaryContainer.g, Theme.primaryContainer.b, 0.35)
              : Theme.card
        ColumnLayout {
            id: body
            anchors.fill: parent
            anchors.margins: 6
            spacing: 0
        }
    }
}
