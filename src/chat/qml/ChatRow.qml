import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// One chat of a group: the student's avatar, the title and second line, and the unread
// badge. A tap opens the chat; a long press or a right click opens the chat menu.
Item {
    id: row
    objectName: "chatRow_" + chatTileUID
    required property int index
    required property var senderId
    required property string chatTileUID
    required property string tileTitle
    required property string tileSubtitle
    required property var unreadNum
    required property string unreadText
    required property bool unreadVisible
    required property int groupIndex
    readonly property bool isOpen: OpenConversation.chatId === chatTileUID && chatTileUID.length > 0
    signal menuRequested()

    implicitHeight: 70

    function open() {
        Navigation.openChat(chatTileUID)
    }

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        anchors.bottomMargin: 4
        radius: 10
        color: row.isOpen ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.16)
             : mouse.pressed ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.14)
             : mouse.containsMouse ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.07)
             : "transparent"
        Behavior on color { ColorAnimation { duration: 120 } }
    }

    MouseArea {
        id: mouse
        objectName: "chatRowArea"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: mouseEvent => {
            if (mouseEvent.button === Qt.RightButton)
                row.menuRequested()
            else
                row.open()
        }
        onPressAndHold: mouseEvent => {
            if (mouseEvent.button === Qt.LeftButton)
                row.menuRequested()
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.bottomMargin: 4
        spacing: 12

        StudentAvatar {
            objectName: "chatRowAvatar"
            studentId: row.senderId
            skinIndex: 0
            width: 50
            Layout.preferredWidth: 50
            Layout.preferredHeight: 50
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Label {
                textFormat: Text.PlainText
                objectName: "chatRowTitle"
                Layout.fillWidth: true
                text: row.tileTitle
                elide: Text.ElideRight
                color: Theme.foreground
                font.pixelSize: Theme.largeTextSize
                font.bold: row.unreadVisible
            }
            Label {
                textFormat: Text.PlainText
                objectName: "chatRowSubtitle"
                Layout.fillWidth: true
                text: row.tileSubtitle
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.subtleForeground
                font.pixelSize: Theme.textSize - 1
            }
        }
        UnreadBadge {
            visible: row.unreadVisible
            text: row.unreadText
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
        }
    }
}
