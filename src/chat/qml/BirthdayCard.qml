import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// The students whose birthday is near, in one panel that starts open; tapping the header
// opens or closes it.
Rectangle {
    id: card
    objectName: "birthdayCard"
    property bool open: true
    readonly property var rows: ChatListController.birthdays

    implicitHeight: header.height + body.height
    radius: 12
    color: Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, 100 / 255)
    border.width: 1
    border.color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, Theme.dark ? 0.22 : 0.12)
    clip: true

    RowButton {
        id: header
        objectName: "birthdayHeader"
        width: parent.width
        height: 56
        leftPadding: 18
        rightPadding: 14
        readonly property bool chatListEntry: true
        Accessible.name: "生日学生"
        Accessible.description: card.open ? "已展开" : "已收起"
        onClicked: card.open = !card.open
        background: Rectangle {
            radius: 12
            color: header.down ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)
                 : header.hovered ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06)
                 : "transparent"
        }
        contentItem: RowLayout {
            spacing: 14
            AppIcon {
                name: "cake"
                color: "#f06292"
            }
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "生日学生"
                color: Theme.foreground
                font.pixelSize: Theme.largeTextSize
                font.bold: true
            }
            AppIcon {
                name: "chevron-down"
                size: 20
                color: Theme.subtleForeground
                rotation: card.open ? 180 : 0
                Behavior on rotation { NumberAnimation { duration: 200 } }
            }
        }
    }

    Item {
        id: body
        objectName: "birthdayBody"
        y: header.height
        width: parent.width
        height: card.open ? list.height + 8 : 0
        clip: true
        Behavior on height { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

        // A long list scrolls inside the card, so the groups keep their room.
        ListView {
            id: list
            objectName: "birthdayList"
            width: parent.width
            height: Math.min(contentHeight, 58 * 2.5)
            interactive: contentHeight > height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            model: card.rows
            delegate: RowLayout {
                required property var modelData
                objectName: "birthdayRow_" + modelData.studentId
                width: ListView.view.width
                height: 58
                spacing: 12
                StudentAvatar {
                    Layout.leftMargin: 16
                    Layout.preferredWidth: 44
                    Layout.preferredHeight: 44
                    width: 44
                    studentId: modelData.studentId
                    skinIndex: 0
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.rightMargin: 16
                    spacing: 2
                    Label {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: modelData.name
                        elide: Text.ElideRight
                        color: Theme.foreground
                        font.pixelSize: Theme.largeTextSize
                    }
                    Label {
                        textFormat: Text.PlainText
                        objectName: "birthdayText"
                        Layout.fillWidth: true
                        text: modelData.text
                        elide: Text.ElideRight
                        color: modelData.today ? "#e91e63" : Theme.subtleForeground
                        font.pixelSize: Theme.textSize - 1
                    }
                }
            }
        }
    }
}
