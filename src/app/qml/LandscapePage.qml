import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// The landscape main page: a 75 px title bar, the left rail and the middle and right
// panels (widths 1 : 5 : 6). The right panel draws Navigation's panel stack; the rail
// shows and sets its section.
Page {
    id: page
    objectName: "landscapePage"
    readonly property bool conversations: Navigation.section === Navigation.Conversations
    background: Rectangle { color: Theme.background }

    Connections {
        target: Navigation
        function onReplaced(which, source, args) {
            if (which === Navigation.Panel)
                rightStack.replace(null, source, args)
        }
        function onPushed(which, source, args) {
            if (which === Navigation.Panel)
                rightStack.push(source, args)
        }
        function onPopped(which, depth) {
            if (which !== Navigation.Panel)
                return
            if (depth === 0)
                rightStack.replace(null, placeholder)
            else
                rightStack.pop(rightStack.get(depth - 1, StackView.DontLoad))
        }
    }

    // The greeting's three seconds start as the page starts sliding in (it may have been
    // made earlier, during the start screen's pause), and only the first time.
    property bool greeted: false
    StackView.onActivating: {
        if (!greeted) {
            greeted = true
            greeting.show()
        }
    }

    WindowDragArea { anchors.fill: parent }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Title bar.
        Rectangle {
            id: titleBar
            objectName: "titleBar"
            Layout.fillWidth: true
            Layout.preferredHeight: 75
            color: Theme.appBarColor
            WindowDragArea { anchors.fill: parent }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 18
                anchors.rightMargin: 14
                spacing: 12
                Image {
                    objectName: "titleIcon"
                    source: "qrc:/assets/images/icon/wren.png"
                    sourceSize: Qt.size(96, 96)
                    Layout.preferredWidth: 46
                    Layout.preferredHeight: 46
                }
                TitleRow { Layout.fillWidth: true }
                WindowButton {
                    objectName: "minimiseButton"
                    iconName: "minimise"
                    onClicked: Window.window.showMinimized()
                }
                WindowButton {
                    objectName: "fullScreenButton"
                    iconName: Window.window && Window.window.visibility === Window.FullScreen ? "fullscreen-exit" : "fullscreen"
                    onClicked: Window.window.toggleFullScreen()
                }
                WindowButton {
                    objectName: "closeButton"
                    iconName: "close"
                    danger: true
                    onClicked: Shell.closeApplication()
                }
            }
        }

        Item {
            id: panels
            Layout.fillWidth: true
            Layout.fillHeight: true
            readonly property real unit: width / 12

            // Left rail.
            Rectangle {
                id: rail
                objectName: "leftRail"
                width: panels.unit
                height: parent.height
                color: Qt.rgba(74 / 255, 91 / 255, 111 / 255, 1)
                WindowDragArea { anchors.fill: parent }
                Column {
                    anchors.top: parent.top
                    anchors.topMargin: 18
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 14
                    Repeater {
                        model: [
                            { name: "railConversations", picture: "home_person.png", section: Navigation.Conversations },
                            { name: "railSettings", picture: "home_mes.png", section: Navigation.Settings }
                        ]
                        delegate: AbstractButton {
                            required property var modelData
                            objectName: modelData.name
                            readonly property bool selected: Navigation.section === modelData.section
                            width: Math.min(rail.width - 16, 64)
                            height: 46
                            onClicked: Navigation.showSection(modelData.section)
                            background: Rectangle {
                                radius: 10
                                color: parent.selected ? Qt.rgba(1, 1, 1, 0.22) : "transparent"
                            }
                            contentItem: Item {
                                Image {
                                    anchors.centerIn: parent
                                    height: 30
                                    width: 30
                                    source: "qrc:/assets/images/icon/" + modelData.picture
                                    sourceSize: Qt.size(96, 96)
                                    opacity: parent.parent.selected ? 1 : 0.3
                                }
                            }
                        }
                    }
                }
            }

            // Middle panel.
            Rectangle {
                id: middle
                objectName: "middlePanel"
                x: panels.unit
                width: panels.unit * 5
                height: parent.height
                color: Theme.dark ? Qt.lighter(Theme.background, 1.15) : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.05)
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 0
                    RowLayout {
                        objectName: "toolRow"
                        visible: page.conversations
                        Layout.fillWidth: true
                        Layout.preferredHeight: 52
                        Layout.rightMargin: 10
                        spacing: 6
                        Item { Layout.fillWidth: true }
                        Repeater {
                            model: [
                                { name: "newAiChat", tool: Shell.NewAiChat, picture: "ai_btn.png", tip: "AI聊天" },
                                { name: "saveConversation", tool: Shell.SaveConversation, picture: "save_btn.png", tip: "保存聊天" },
                                { name: "addGroup", tool: Shell.AddGroup, picture: "group_add_btn.png", tip: "添加分组" }
                            ]
                            delegate: AbstractButton {
                                required property var modelData
                                objectName: "tool_" + modelData.name
                                implicitWidth: 40
                                implicitHeight: 40
                                hoverEnabled: true
                                BelowToolTip {
                                    tip: modelData.tip
                                    wanted: parent.hovered
                                    delay: 600
                                }
                                onClicked: Shell.runTool(modelData.tool)
                                contentItem: Image {
                                    source: "qrc:/assets/images/chattools/" + modelData.picture
                                    sourceSize: Qt.size(96, 96)
                                    scale: parent.down ? 0.92 : parent.hovered ? 1.05 : 1
                                    Behavior on scale { NumberAnimation { duration: 100 } }
                                }
                            }
                        }
                    }
                    StackLayout {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        currentIndex: page.conversations ? 0 : 1
                        StackView {
                            id: middleStack
                            objectName: "middleStack"
                            clip: true
                            initialItem: ChatListPage {}
                        }
                        Loader {
                            objectName: "middleSettings"
                            active: !page.conversations
                            source: Navigation.source(Pages.SettingsRoot)
                        }
                    }
                }
                Rectangle {
                    anchors.right: parent.right
                    width: 1
                    height: parent.height
                    color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.2)
                }
            }

            // Right panel.
            StackView {
                id: rightStack
                objectName: "rightPanel"
                x: panels.unit * 6
                width: parent.width - x
                height: parent.height
                clip: true
                initialItem: placeholder
                Component {
                    id: placeholder
                    Item {
                        Label {
                            textFormat: Text.PlainText
                            objectName: "rightPlaceholder"
                            anchors.centerIn: parent
                            text: "请选择学生"
                            color: Theme.subtleForeground
                            font.pixelSize: 18
                        }
                    }
                }
                replaceEnter: Transition {
                    NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200 }
                }
                replaceExit: Transition {
                    NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 }
                }
            }
        }
    }

    GreetingNotification { id: greeting; y: 0 }
}
