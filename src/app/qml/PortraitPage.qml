import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// The portrait main page: "消息" and "设置" tabs with a bottom navigation bar (the
// sections of Navigation), the title bar on the first tab, and the add button (hidden in
// forced-entry mode).
Page {
    id: page
    objectName: "portraitPage"
    readonly property bool conversations: Navigation.section === Navigation.Conversations
    background: Rectangle { color: Theme.background }

    // The celebration state: the dialog's success sets the flag, starts the count again and
    // runs the celebration from the beginning with new particles.
    property bool celebrating: false
    function celebrate() {
        celebrating = true
        ChatListController.resetCelebrationTaps()
        celebration.start()
    }

    Component.onCompleted: ChatListController.resetCelebrationTaps()
    // The greeting's three seconds start as the page starts sliding in (it may have been
    // made earlier, during the start screen's pause), and only the first time.
    property bool greeted: false
    StackView.onActivating: {
        if (!greeted) {
            greeted = true
            greeting.show()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "portraitTitleBar"
            visible: page.conversations
            Layout.fillWidth: true
            Layout.preferredHeight: 64
            color: Theme.appBarColor
            WindowDragArea { anchors.fill: parent }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 12
                TitleRow { Layout.fillWidth: true }
                Image {
                    objectName: "portraitIcon"
                    source: "qrc:/assets/images/icon/wren.png"
                    sourceSize: Qt.size(96, 96)
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                    // Every ninth tap opens the celebration dialog.
                    MouseArea {
                        objectName: "portraitIconTap"
                        anchors.fill: parent
                        onClicked: {
                            if (ChatListController.celebrationTap())
                                celebrationDialog.open()
                        }
                    }
                }
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: page.conversations ? 0 : 1
            StackView {
                id: messages
                objectName: "messagesTab"
                clip: true
                initialItem: ChatListPage {
                    // Keeps the last group clear of the add button.
                    listBottomMargin: 90
                }
            }
            Loader {
                objectName: "settingsTab"
                active: !page.conversations
                source: Navigation.source(Pages.SettingsRoot)
            }
        }

        // Bottom navigation: an expressive navigation bar, or a shifting bar.
        Rectangle {
            objectName: "bottomNavigation"
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.expressive ? 76 : 60
            color: Theme.expressive ? (Theme.dark ? Theme.card : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08))
                                    : Theme.appBarColor
            RowLayout {
                anchors.fill: parent
                spacing: 0
                Repeater {
                    model: [
                        { label: "消息", section: Navigation.Conversations, icon: "mail", selectedIcon: Theme.expressive ? "mail-filled" : "mail" },
                        { label: "设置", section: Navigation.Settings, icon: Theme.expressive ? "settings" : "widgets", selectedIcon: Theme.expressive ? "settings-filled" : "widgets" }
                    ]
                    delegate: AbstractButton {
                        required property var modelData
                        required property int index
                        objectName: "nav_" + index
                        readonly property bool selected: Navigation.section === modelData.section
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        onClicked: Navigation.showSection(modelData.section)
                        contentItem: ColumnLayout {
                            spacing: 3
                            Item { Layout.fillHeight: true }
                            Rectangle {
                                Layout.alignment: Qt.AlignHCenter
                                implicitWidth: Theme.expressive ? 60 : 32
                                implicitHeight: 30
                                radius: 15
                                color: Theme.expressive && parent.parent.selected ? Theme.highlight : "transparent"
                                AppIcon {
                                    anchors.centerIn: parent
                                    size: 24
                                    name: parent.parent.parent.selected ? modelData.selectedIcon : modelData.icon
                                    color: Theme.expressive ? Theme.foreground
                                                            : Qt.rgba(Theme.appBarTitleColor.r, Theme.appBarTitleColor.g, Theme.appBarTitleColor.b,
                                                                      parent.parent.parent.selected ? 1 : 0.7)
                                }
                            }
                            Label {
                                textFormat: Text.PlainText
                                Layout.alignment: Qt.AlignHCenter
                                text: modelData.label
                                font.pixelSize: Theme.expressive ? 12 : (parent.parent.selected ? 14 : 12)
                                font.bold: parent.parent.selected
                                color: Theme.expressive ? Theme.foreground
                                                        : Qt.rgba(Theme.appBarTitleColor.r, Theme.appBarTitleColor.g, Theme.appBarTitleColor.b,
                                                                  parent.parent.selected ? 1 : 0.7)
                            }
                            Item { Layout.fillHeight: true }
                        }
                    }
                }
            }
        }
    }

    SpeedDial {
        visible: !Shell.forcedEntry && page.conversations
        anchors.bottomMargin: Theme.expressive ? 76 : 60
    }

    GreetingNotification { id: greeting; y: 0 }

    CelebrationDialog {
        id: celebrationDialog
        onSucceeded: page.celebrate()
    }
    CelebrationOverlay { id: celebration }
}
