import QtQuick
import QtQuick.Layouts
import Wrenlet

// A card of entries (the expressive style of the settings root page).
Rectangle {
    id: card
    property alias rows: cardRepeater.model
    signal activated(string key)
    Layout.fillWidth: true
    Layout.leftMargin: 20
    Layout.rightMargin: 20
    Layout.topMargin: 20
    implicitHeight: cardColumn.implicitHeight + 16
    radius: Theme.cardRadius
    color: Qt.rgba(Theme.primaryContainer.r, Theme.primaryContainer.g, Theme.primaryContainer.b, Theme.primaryContainer.a * 140 / 255)
    border.width: 1
    border.color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 80 / 255)
    ColumnLayout {
        id: cardColumn
        anchors.fill: parent
        anchors.margins: 8
        spacing: 2
        Repeater {
            id: cardRepeater
            delegate: SettingsEntryRow { onActivated: key => card.activated(key) }
        }
    }
}
