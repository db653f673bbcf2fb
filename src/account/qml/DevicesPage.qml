import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// "登录设备": the account's devices, each with its icon, last-seen text and a logout
// button (not on this device), and "退出其它所有设备" under the list.
SubPage {
    id: page
    objectName: "devicesPage"
    pageTitle: "登录设备"
    headerActions: [
        ToolButton {
            objectName: "devicesRefresh"
            text: "刷新"
            enabled: !Account.devicesLoading
            onClicked: Account.loadDevices()
        }
    ]

    Component.onCompleted: Account.loadDevices()
    Component.onDestruction: Account.devicesClosed()
    Connections {
        target: Account
        function onDevicesGoBack() { Navigation.close(Pages.Devices) }
    }

    ListView {
        id: list
        objectName: "devicesList"
        anchors.fill: parent
        anchors.margins: 12
        clip: true
        spacing: 6
        model: Account.devicesLoading || Account.devicesError.length > 0 ? [] : Account.devices
        onDragEnded: if (contentY < -60 && !Account.devicesLoading) Account.loadDevices()

        header: ColumnLayout {
            width: list.width
            spacing: 12
            Label {
                objectName: "devicesHeader"
                Layout.fillWidth: true
                text: Account.devicesHeader
                wrapMode: Text.Wrap
                color: Theme.subtleForeground
            }
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                visible: Account.devicesLoading
                running: visible
            }
            ColumnLayout {
                visible: !Account.devicesLoading && Account.devicesError.length > 0
                Layout.fillWidth: true
                Label {
                    objectName: "devicesError"
                    Layout.fillWidth: true
                    text: Account.devicesError
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.foreground
                }
                AccentButton {
                    objectName: "devicesRetry"
                    Layout.alignment: Qt.AlignHCenter
                    visible: Account.loggedIn
                    text: "重试"
                    onClicked: Account.loadDevices()
                }
            }
            Label {
                objectName: "devicesEmpty"
                visible: !Account.devicesLoading && Account.devicesError.length === 0 && Account.devices.length === 0
                Layout.fillWidth: true
                text: "当前没有已登记的登录设备。\n若本机是旧版本登录的账号，绑定失败时可退出登录后重新登录。"
                wrapMode: Text.Wrap
                color: Theme.subtleForeground
            }
        }

        delegate: AppCard {
            objectName: "deviceRow" + index
            width: list.width
            height: rowLayout.implicitHeight + 24
            RowLayout {
                id: rowLayout
                anchors.fill: parent
                anchors.margins: 12
                spacing: 12
                AppIcon {
                    name: modelData.icon
                    color: modelData.current ? Theme.primary : Theme.foreground
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    RowLayout {
                        Label {
                            objectName: "deviceName"
                            text: modelData.name
                            font.bold: true
                            color: Theme.foreground
                        }
                        Label {
                            visible: modelData.current
                            text: "本机"
                            font.pixelSize: Theme.textSize - 3
                            color: Theme.onPrimary
                            padding: 2
                            leftPadding: 6
                            rightPadding: 6
                            background: Rectangle { radius: 6; color: Theme.primary }
                        }
                    }
                    Label {
                        objectName: "deviceDetail"
                        Layout.fillWidth: true
                        text: modelData.detail
                        wrapMode: Text.Wrap
                        color: Theme.subtleForeground
                        font.pixelSize: Theme.textSize - 1
                    }
                }
                AccentButton {
                    objectName: "deviceLogout"
                    visible: !modelData.current
                    outlined: true
                    text: "退出该设备"
                    onClicked: Account.revokeDevice(index)
                }
            }
        }

        footer: AccentButton {
            objectName: "logoutOthers"
            width: list.width
            visible: Account.loggedIn
            text: "退出其它所有设备"
            onClicked: Account.revokeOthers()
        }
    }
}
