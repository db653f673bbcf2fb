import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// "账户设置": the login and register forms while logged out; the account, its devices,
// the server and the backup row while logged in. The rules live in Account (C++).
SubPage {
    id: page
    objectName: "accountPage"
    pageTitle: "账户设置"

    Component.onCompleted: if (Account.loggedIn) CloudBackup.startReload()
    Connections {
        target: Account
        function onGoBack() { Navigation.close(Pages.Account) }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: body.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: body
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 12

            // Logged out: two tabs over the forms.
            TabBar {
                id: tabs
                objectName: "accountTabs"
                visible: !Account.loggedIn
                Layout.fillWidth: true
                TabButton { objectName: "loginTab"; text: "登录" }
                TabButton { objectName: "registerTab"; text: "注册" }
            }
            StackLayout {
                visible: !Account.loggedIn
                Layout.fillWidth: true
                Layout.preferredHeight: 420
                currentIndex: tabs.currentIndex

                ColumnLayout {
                    objectName: "loginForm"
                    spacing: 10
                    PasswordField { id: loginName; objectName: "loginName"; label: "用户名"; plain: true }
                    PasswordField { id: loginPassword; objectName: "loginPassword"; label: "密码" }
                    AccentButton {
                        objectName: "loginButton"
                        Layout.fillWidth: true
                        text: Account.busy ? "" : "登录"
                        enabled: !Account.busy
                        onClicked: Account.submitLogin(loginName.text, loginPassword.text)
                        BusyIndicator { anchors.centerIn: parent; running: Account.busy; visible: running; width: 24; height: 24 }
                    }
                    Item { Layout.fillHeight: true }
                }
                ColumnLayout {
                    objectName: "registerForm"
                    spacing: 10
                    PasswordField { id: registerName; objectName: "registerName"; label: "用户名"; hint: "3-20 位字母/数字/下划线/中文"; plain: true }
                    PasswordField { id: registerEmail; objectName: "registerEmail"; label: "邮箱（默认绑定）"; hint: "注册后自动绑定，不做验证码校验"; plain: true }
                    PasswordField { id: registerPassword; objectName: "registerPassword"; label: "密码"; hint: "6-64 位" }
                    PasswordField { id: registerConfirm; objectName: "registerConfirm"; label: "确认密码" }
                    AccentButton {
                        objectName: "registerButton"
                        Layout.fillWidth: true
                        text: Account.busy ? "" : "注册并登录"
                        enabled: !Account.busy
                        onClicked: Account.submitRegister(registerName.text, registerEmail.text,
                                                          registerPassword.text, registerConfirm.text)
                        BusyIndicator { anchors.centerIn: parent; running: Account.busy; visible: running; width: 24; height: 24 }
                    }
                    Item { Layout.fillHeight: true }
                }
            }

            // Logged in.
            RowLayout {
                visible: Account.loggedIn
                Layout.fillWidth: true
                spacing: 14
                Item {
                    objectName: "accountAvatar"
                    implicitWidth: 56
                    implicitHeight: 56
                    Rectangle {
                        anchors.fill: parent
                        radius: 28
                        clip: true
                        color: Theme.primaryContainer
                        Image {
                            anchors.fill: parent
                            visible: Account.avatar.length > 0
                            source: Account.avatar
                            cache: false
                            fillMode: Image.PreserveAspectCrop
                        }
                        AppIcon {
                            visible: Account.avatar.length === 0
                            anchors.centerIn: parent
                            name: "account"
                            size: 40
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: Account.pickAvatar()
                        onPressAndHold: Account.deleteAvatar()
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        objectName: "accountName"
                        text: Account.username
                        font.pixelSize: Theme.largeTextSize + 2
                        font.bold: true
                        color: Theme.foreground
                    }
                    Label {
                        objectName: "accountEmail"
                        Layout.fillWidth: true
                        text: Account.emailLine
                        color: Theme.subtleForeground
                        elide: Text.ElideRight
                    }
                }
                ToolButton {
                    objectName: "avatarEdit"
                    icon.source: "qrc:/assets/icons/edit.svg"
                    onClicked: Account.pickAvatar()
                }
            }
            SettingsRow {
                objectName: "devicesRow"
                visible: Account.loggedIn
                iconName: "devices"
                title: "登录设备"
                subtitle: "查看账号登录过的设备，可让其它设备退出登录"
                showArrow: true
                onClicked: Navigation.open(Pages.Devices)
            }
            SettingsRow {
                objectName: "serverRow"
                visible: Account.loggedIn
                iconName: "open-in-browser"
                title: "服务器"
                subtitle: Account.serverAddress
            }
            SettingsRow {
                objectName: "backupRow"
                visible: Account.loggedIn
                iconName: "upload"
                title: "备份"
                subtitle: CloudBackup.statusText + "\n每个账号仅 1 份额度，新备份会直接覆盖"
                showArrow: true
                onClicked: backupDialog.open()
            }
            AccentButton {
                objectName: "logoutButton"
                visible: Account.loggedIn
                Layout.fillWidth: true
                outlined: true
                text: "退出登录"
                enabled: !Account.busy
                onClicked: Account.logout()
            }
        }
    }

    BackupDialog { id: backupDialog }
}
