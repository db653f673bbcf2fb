import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import Wrenlet

// The floating add button: unfolds upward into "AI聊天" and "添加分组", dimming the page.
Item {
    id: dial
    objectName: "speedDial"
    property bool open: false
    anchors.fill: parent

    Rectangle {
        objectName: "speedDialDim"
        anchors.fill: parent
        color: "black"
        opacity: dial.open ? 0.45 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 150 } }
        MouseArea { anchors.fill: parent; onClicked: dial.open = false }
    }

    ColumnLayout {
        anchors.right: parent.right
        anchors.bottom: fab.top
        anchors.rightMargin: 22
        anchors.bottomMargin: 14
        spacing: 12
        opacity: dial.open ? 0.8 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 150 } }
        Repeater {
            model: [
                { name: "newAiChat", tool: Shell.NewAiChat, label: "AI聊天", icon: "robot" },
                { name: "addGroup", tool: Shell.AddGroup, label: "添加分组", icon: "group-add" }
            ]
            delegate: RowLayout {
                required property var modelData
                Layout.alignment: Qt.AlignRight
                spacing: 10
                Label {
                    textFormat: Text.PlainText
                    text: modelData.label
                    color: "white"
                    font.pixelSize: 15
                    padding: 6
                    background: Rectangle { radius: 6; color: Qt.rgba(0, 0, 0, 0.6) }
                }
                AbstractButton {
                    objectName: "dial_" + modelData.name
                    implicitWidth: 46
                    implicitHeight: 46
                    background: Rectangle {
                        radius: Theme.expressive ? 14 : 23
                        color: Theme.primary
                    }
                    contentItem: Item {
                        AppIcon { anchors.centerIn: parent; name: modelData.icon; color: Theme.onPrimary }
                    }
                    onClicked: {
                        dial.open = false
                        Shell.runTool(modelData.tool)
                    }
                }
            }
        }
    }

    AbstractButton {
        id: fab
        objectName: "speedDialButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 18
        implicitWidth: 58
        implicitHeight: 58
        onClicked: dial.open = !dial.open
        background: Rectangle {
            radius: Theme.expressive ? 16 : width / 2
            color: fab.down ? Qt.darker(Theme.primary, 1.15) : Theme.primary
            Rectangle {
                z: -1
                anchors.fill: parent
                anchors.topMargin: 3
                anchors.bottomMargin: -3
                radius: parent.radius
                color: Qt.rgba(0, 0, 0, 0.18)
            }
        }
        contentItem: Item {
            AppIcon {
                anchors.centerIn: parent
                name: "add"
                size: 28
                color: Theme.onPrimary
                rotation: dial.open ? 45 : 0
                Behavior on rotation { NumberAnimation { duration: 150 } }
            }
        }
    }
}
