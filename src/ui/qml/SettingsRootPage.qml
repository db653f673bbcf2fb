import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// The "设置" tab: banner, account row, the entries (one list, or two cards in the
// expressive style), the two external links and the window-size sliders.
Page {
    id: page
    objectName: "settingsRootPage"
    background: Rectangle { color: Theme.background }
    // The line on where the keys are kept needs to know whether a keyring answers.
    Component.onCompleted: AppSettings.checkKeyring()


    // The nine entries; the first five form the first group.
    readonly property var entries: [
        { key: "customStudents", icon: "person-card", title: "自定义学生/角色", subtitle: "" },
        { key: "studentSettings", icon: "person-clock", title: "学生设置", subtitle: "" },
        { key: "softwareSettings", icon: "settings", title: "软件设置", subtitle: "" },
        { key: "messages", icon: "chat-bubble", title: "消息管理", subtitle: "" },
        { key: "providers", icon: "robot", title: "模型供应商", subtitle: "providers" },
        { key: "website", icon: "open-in-browser", title: "前往官网", subtitle: "" },
        { key: "tutorial", icon: "book", title: "软件教程", subtitle: "" },
        { key: "about", icon: "apps", title: "关于软件", subtitle: "" },
        { key: "credits", icon: "list", title: "感谢名单", subtitle: "" }
    ]

    function activate(key) {
        switch (key) {
        case "customStudents": Navigation.open(Pages.CustomStudents); break
        case "studentSettings": Navigation.open(Pages.StudentSettings); break
        case "softwareSettings": Navigation.open(Pages.SoftwareSettings); break
        case "messages": Navigation.open(Pages.DataManagement); break
        case "providers": Navigation.open(Pages.Providers); break
        case "website": SettingsActions.openWebsite(); break
        case "tutorial": SettingsActions.openTutorial(); break
        case "about": Navigation.open(Pages.About); break
        case "credits": Navigation.open(Pages.Credits); break
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Item {
            id: column
            width: flick.width
            implicitHeight: panel.y + panel.height

            Image {
                id: banner
                objectName: "settingsBanner"
                width: parent.width
                height: Math.min(Math.round(width * 420 / 1200), 240)
                source: "qrc:/assets/images/icon/banner.jpg"
                fillMode: Image.PreserveAspectCrop
                verticalAlignment: Image.AlignTop
                sourceSize.width: 1200
                opacity: Theme.dark ? 0.5 : 1
                asynchronous: true
            }

            AppCard {
                id: accountCard
                objectName: "accountCard"
                x: 16
                width: parent.width - 32
                y: banner.height - 44
                z: 2
                height: 72
                ItemDelegate {
                    objectName: "accountRow"
                    anchors.fill: parent
                    background: null
                    onClicked: Navigation.open(Pages.Account)
                    contentItem: RowLayout {
                        spacing: 14
                        Item {
                            implicitWidth: 40
                            implicitHeight: 40
                            Image {
                                id: accountPicture
                                anchors.fill: parent
                                visible: false
                                source: SettingsActions.accountAvatar
                                sourceSize: Qt.size(80, 80)
                                fillMode: Image.PreserveAspectCrop
                            }
                            Rectangle {
                                visible: SettingsActions.accountAvatar.length > 0
                                anchors.fill: parent
                                radius: 20
                                color: Theme.primaryContainer
                                clip: true
                                Image {
                                    anchors.fill: parent
                                    source: accountPicture.source
                                    fillMode: Image.PreserveAspectCrop
                                }
                            }
                            AppIcon {
                                visible: SettingsActions.accountAvatar.length === 0
                                anchors.centerIn: parent
                                name: "account"
                                size: 34
                                color: Theme.dark ? Theme.foreground : Qt.darker(Theme.primary, 1.2)
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                textFormat: Text.PlainText
                                objectName: "accountTitle"
                                Layout.fillWidth: true
                                text: AppSettings.loggedIn ? AppSettings.accountUsername : "未登录"
                                font.pixelSize: Theme.largeTextSize + 1
                                font.bold: true
                                color: Theme.foreground
                                elide: Text.ElideRight
                            }
                            Label {
                                textFormat: Text.PlainText
                                objectName: "accountSubtitle"
                                Layout.fillWidth: true
                                text: AppSettings.loggedIn
                                      ? (AppSettings.accountEmail.length > 0 ? AppSettings.accountEmail : "已登录")
                                      : "点击注册 / 登录"
                                color: Theme.subtleForeground
                                elide: Text.ElideRight
                            }
                        }
                        AppIcon { name: "arrow"; size: 18; color: Theme.subtleForeground }
                    }
                }
            }

            Rectangle {
                id: panel
                objectName: "entriesPanel"
                y: banner.height - 20
                width: parent.width
                height: entriesColumn.implicitHeight + 60
                radius: 25
                color: Theme.background

                ColumnLayout {
                    id: entriesColumn
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.topMargin: 48
                    spacing: 0

                    Label {
                        objectName: "keysInFileLine"
                        visible: AppSettings.keysInFile
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        Layout.leftMargin: 20
                        Layout.rightMargin: 20
                        Layout.topMargin: 10
                        Layout.bottomMargin: 6
                        wrapMode: Text.Wrap
                        text: "密钥保存在本机配置文件中（系统钥匙串不可用）"
                        font.pixelSize: Theme.textSize
                        color: Theme.subtleForeground
                    }

                    // Expressive: two cards.
                    SettingsEntryCard {
                        objectName: "entryCard1"
                        onActivated: key => page.activate(key)
                        visible: Theme.expressive
                        rows: Theme.expressive ? page.entries.slice(0, 5) : []
                    }
                    SettingsEntryCard {
                        objectName: "entryCard2"
                        onActivated: key => page.activate(key)
                        visible: Theme.expressive
                        rows: Theme.expressive ? page.entries.slice(5) : []
                    }

                    // Plain: one list with a divider between the groups.
                    ColumnLayout {
                        objectName: "entryList"
                        visible: !Theme.expressive
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        spacing: 0
                        Repeater {
                            model: Theme.expressive ? [] : page.entries.slice(0, 5)
                            delegate: SettingsEntryRow { onActivated: key => page.activate(key) }
                        }
                        Rectangle {
                            objectName: "entryDivider"
                            Layout.fillWidth: true
                            Layout.leftMargin: 10
                            Layout.rightMargin: 10
                            Layout.topMargin: 4
                            Layout.bottomMargin: 4
                            implicitHeight: 1
                            color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.3)
                        }
                        Repeater {
                            model: Theme.expressive ? [] : page.entries.slice(5)
                            delegate: SettingsEntryRow { onActivated: key => page.activate(key) }
                        }
                    }

                    Label {
                        textFormat: Text.PlainText
                        Layout.leftMargin: 20
                        Layout.topMargin: 24
                        text: "PC端尺寸调整（高 * 宽）"
                        font.pixelSize: Theme.textSize
                        font.bold: true
                        color: Theme.subtleForeground
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        spacing: 8
                        Slider {
                            id: heightSlider
                            objectName: "heightSlider"
                            Accessible.name: "窗口高度"
                            Layout.fillWidth: true
                            from: 486
                            to: 810
                            // Starts at the window's height and follows it, whatever changes
                            // it, except while held.
                            value: Window.window ? Window.window.height : 648
                            Connections {
                                target: heightSlider.Window.window
                                function onHeightChanged() {
                                    if (!heightSlider.pressed)
                                        heightSlider.value = heightSlider.Window.window.height
                                }
                            }
                            onMoved: Shell.windowHeightMoved(value)
                            onPressedChanged: if (!pressed) Shell.windowHeightReleased(widthSlider.value, value)
                        }
                        Label {
                            textFormat: Text.PlainText
                            objectName: "heightValue"
                            // The window's own size, also beyond the slider's range (maximised).
                            text: heightSlider.pressed || !heightSlider.Window.window
                                ? Math.ceil(heightSlider.value) : heightSlider.Window.window.height
                            color: Theme.foreground
                            Layout.preferredWidth: 40
                        }
                        Slider {
                            id: widthSlider
                            objectName: "widthSlider"
                            Accessible.name: "窗口宽度"
                            Layout.fillWidth: true
                            from: 921
                            to: 1535
                            value: Window.window ? Window.window.width : 1228
                            Connections {
                                target: widthSlider.Window.window
                                function onWidthChanged() {
                                    if (!widthSlider.pressed)
                                        widthSlider.value = widthSlider.Window.window.width
                                }
                            }
                            onPressedChanged: if (!pressed) Shell.windowWidthReleased(value, heightSlider.value)
                        }
                        Label {
                            textFormat: Text.PlainText
                            objectName: "widthValue"
                            text: widthSlider.pressed || !widthSlider.Window.window
                                ? Math.ceil(widthSlider.value) : widthSlider.Window.window.width
                            color: Theme.foreground
                            Layout.preferredWidth: 44
                        }
                    }
                }
            }
        }
    }
}
