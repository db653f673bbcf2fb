import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// "关于软件".
SubPage {
    id: page
    objectName: "aboutPage"
    pageTitle: "关于软件"

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 8

            Image {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 16
                source: "qrc:/assets/images/icon/wren.png"
                sourceSize: Qt.size(96, 96)
            }
            Label {
                textFormat: Text.PlainText
                Layout.alignment: Qt.AlignHCenter
                text: "Wrenlet-AI"
                font.family: Theme.titleFamily
                font.pixelSize: 24
                font.bold: true
                color: Theme.foreground
            }
            SettingsGroup {
                Layout.topMargin: 8
                SettingsRow {
                    objectName: "aboutTutorial"
                    iconName: "help"
                    title: "软件教程"
                    onClicked: SettingsActions.openTutorial()
                }
                SettingsRow {
                    objectName: "aboutMaintainer"
                    iconName: "open-in-new"
                    title: "项目维护者"
                    subtitle: "点击输入文本-__-（Wrenlet-AI 维护者）"
                    onClicked: SettingsActions.openMaintainer()
                }
                SettingsRow {
                    objectName: "aboutVersion"
                    iconName: "info"
                    title: "当前版本"
                    subtitle: "1.3.1"
                }
                SettingsRow {
                    objectName: "aboutPermissions"
                    iconName: "shield"
                    title: "权限申请"
                    subtitle: "用于部分情况下，软件未成功申请权限的问题"
                    onClicked: SettingsActions.requestPermissions()
                }
            }
            // Every key and shortcut the window knows, from the table it registers.
            SettingsGroup {
                objectName: "aboutKeys"
                title: "键盘"
                Repeater {
                    model: SettingsActions.keys
                    delegate: RowLayout {
                        required property var modelData
                        objectName: "keyRow"
                        Layout.fillWidth: true
                        Layout.leftMargin: 18
                        Layout.rightMargin: 14
                        Layout.topMargin: 6
                        Layout.bottomMargin: 6
                        spacing: 16
                        Label {
                            textFormat: Text.PlainText
                            objectName: "keyName"
                            text: modelData.keys
                            font.bold: true
                            color: Theme.foreground
                            Layout.preferredWidth: 170
                        }
                        Label {
                            textFormat: Text.PlainText
                            objectName: "keyText"
                            text: modelData.text
                            color: Theme.subtleForeground
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }
    }
}
