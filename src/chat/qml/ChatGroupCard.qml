import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// One group of the chat list: a card whose panel is open exactly while the group is the
// store's selected one. Tapping the header opens it (closing the open one) or closes it;
// the menu button opens the group menu.
Item {
    id: card
    objectName: "groupCard_" + index
    required property int index
    required property string groupName
    required property bool expanded
    required property int tileCount
    required property var tiles
    required property string spokenName
    signal menuRequested()
    signal chatMenuRequested(int tileIndex, var unreadNum, string title)

    implicitHeight: frame.height + 12

    Rectangle {
        id: frame
        x: 12
        y: 12
        width: parent.width - 24
        height: header.height + body.height
        radius: 12
        color: Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, 100 / 255)
        border.width: 1
        border.color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, Theme.dark ? 0.22 : 0.12)
        clip: true

        RowButton {
            id: header
            objectName: "groupHeader"
            width: parent.width
            height: 56
            leftPadding: 6
            rightPadding: 14
            // An entry of the chat list for the arrow keys (see ChatListPage).
            readonly property bool chatListEntry: true
            Accessible.name: card.spokenName
            Accessible.description: card.expanded ? "已展开" : "已收起"
            onClicked: ChatListStore.toggleGroup(card.index)
            background: Rectangle {
                radius: 12
                color: header.down ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)
                     : header.hovered ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06)
                     : "transparent"
            }
            contentItem: RowLayout {
                spacing: 6
                ToolButton {
                    objectName: "groupMenuButton"
                    Accessible.name: "编辑/删除"
                    Accessible.description: card.groupName
                    hoverEnabled: true
                    ToolTip.visible: hovered
                    ToolTip.text: "编辑/删除"
                    ToolTip.delay: 600
                    icon.source: "qrc:/assets/icons/menu.svg"
                    icon.color: Theme.dark ? Theme.foreground : Qt.darker(Theme.primary, 1.2)
                    onClicked: card.menuRequested()
                }
                Label {
                    textFormat: Text.PlainText
                    objectName: "groupName"
                    Layout.fillWidth: true
                    text: card.groupName
                    elide: Text.ElideRight
                    color: Theme.foreground
                    font.pixelSize: Theme.largeTextSize
                    font.bold: true
                }
                Label {
                    textFormat: Text.PlainText
                    visible: card.tileCount > 0
                    text: card.tileCount
                    color: Theme.subtleForeground
                    font.pixelSize: Theme.textSize - 1
                }
                AppIcon {
                    name: "chevron-down"
                    size: 20
                    color: Theme.subtleForeground
                    rotation: card.expanded ? 180 : 0
                    Behavior on rotation { NumberAnimation { duration: 200 } }
                }
            }
        }

        Item {
            id: body
            objectName: "groupBody"
            y: header.height
            width: parent.width
            height: card.expanded ? rows.implicitHeight : 0
            clip: true
            Behavior on height { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
            // Rows of a closed group are not built; they stay while the panel closes.
            readonly property bool showRows: card.expanded || height > 0

            Column {
                id: rows
                width: parent.width
                topPadding: 2
                bottomPadding: 6
                Repeater {
                    model: body.showRows ? card.tiles : null
                    delegate: ChatRow {
                        width: rows.width
                        onMenuRequested: card.chatMenuRequested(index, unreadNum, tileTitle)
                    }
                }
            }
        }
    }
}
