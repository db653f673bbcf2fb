import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// The data page ("数据管理"): figures of the chats, the chats with a delete button each,
// export and import of the data folder, clearing all messages and resetting the settings.
// Every rule and text of the flows lives in DataTools; this page only lays out and forwards.
Page {
    id: page
    objectName: "dataManagementPage"
    title: "数据管理"
    property bool chatListOpen: false
    readonly property color dangerColour: "#d32f2f"

    Component.onCompleted: DataTools.refresh()

    header: ToolBar {
        Label {
            anchors.fill: parent
            anchors.leftMargin: 18
            verticalAlignment: Text.AlignVCenter
            text: page.title
            font.pixelSize: 20
            font.bold: true
            elide: Text.ElideRight
        }
    }

    component ActionRow: ItemDelegate {
        id: row
        property string subtitle
        property color textColour: palette.text
        Layout.fillWidth: true
        contentItem: ColumnLayout {
            spacing: 2
            Label {
                Layout.fillWidth: true
                text: row.text
                color: row.textColour
                font.pixelSize: 16
                elide: Text.ElideRight
            }
            Label {
                Layout.fillWidth: true
                visible: row.subtitle.length > 0
                text: row.subtitle
                color: "#808080"
                font.pixelSize: 13
                elide: Text.ElideRight
            }
        }
    }

    component Figure: ColumnLayout {
        property string value
        property string label
        Layout.fillWidth: true
        spacing: 4
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: parent.value
            font.pixelSize: 24
            font.bold: true
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: parent.label
            color: "#808080"
            font.pixelSize: 13
        }
    }

    component SectionTitle: Label {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.topMargin: 8
        font.pixelSize: 14
        font.bold: true
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 24
        clip: true
        ScrollBar.vertical: ScrollBar { }

        ColumnLayout {
            id: column
            width: flick.width
            spacing: 4

            Frame {
                objectName: "statisticsCard"
                Layout.fillWidth: true
                Layout.margins: 12
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 12
                    Label {
                        text: "数据统计"
                        font.pixelSize: 16
                        font.bold: true
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Figure {
                            objectName: "chatCountFigure"
                            value: DataTools.chatCount
                            label: "聊天数"
                        }
                        Figure {
                            objectName: "messageCountFigure"
                            value: DataTools.messageCount
                            label: "消息数"
                        }
                        Figure {
                            objectName: "dataSizeFigure"
                            value: DataTools.dataSizeText
                            label: "数据大小"
                        }
                    }
                }
            }

            ActionRow {
                objectName: "chatListToggle"
                text: "聊天列表"
                subtitle: DataTools.chatListSubtitle
                onClicked: page.chatListOpen = !page.chatListOpen
            }

            ColumnLayout {
                objectName: "chatList"
                Layout.fillWidth: true
                visible: page.chatListOpen
                spacing: 0

                Label {
                    objectName: "noChats"
                    Layout.fillWidth: true
                    Layout.margins: 16
                    visible: DataTools.chatRows.count === 0
                    horizontalAlignment: Text.AlignHCenter
                    text: "暂无聊天记录"
                    color: "#808080"
                }

                Repeater {
                    model: DataTools.chatRows
                    delegate: Item {
                        id: entry
                        required property bool isHeader
                        required property string text
                        required property string badge
                        required property string messageCountText
                        required property string chatId
                        required property int groupIndex
                        required property int tileIndex
                        objectName: isHeader ? "groupHeader" : "chatRow"
                        Layout.fillWidth: true
                        implicitHeight: isHeader ? 36 : 60

                        Label {
                            visible: entry.isHeader
                            anchors.left: parent.left
                            anchors.leftMargin: 16
                            anchors.verticalCenter: parent.verticalCenter
                            text: entry.text
                            font.bold: true
                            color: "#808080"
                        }

                        RowLayout {
                            visible: !entry.isHeader
                            anchors.fill: parent
                            anchors.leftMargin: 16
                            anchors.rightMargin: 8
                            spacing: 12
                            Rectangle {
                                implicitWidth: 40
                                implicitHeight: 40
                                radius: 20
                                color: page.palette.highlight
                                Label {
                                    anchors.centerIn: parent
                                    text: entry.badge
                                    color: "white"
                                    font.pixelSize: 17
                                }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Label {
                                    Layout.fillWidth: true
                                    text: entry.text
                                    elide: Text.ElideRight
                                    font.pixelSize: 15
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: entry.messageCountText
                                    color: "#808080"
                                    font.pixelSize: 12
                                }
                            }
                            ToolButton {
                                objectName: "deleteChat"
                                text: "✕"
                                palette.buttonText: page.dangerColour
                                onClicked: DataTools.deleteChat(entry.chatId, entry.groupIndex, entry.tileIndex)
                            }
                        }
                    }
                }
            }

            MenuSeparator { Layout.fillWidth: true }
            SectionTitle { text: "备份操作" }
            ActionRow {
                objectName: "exportData"
                text: "数据导出"
                onClicked: DataTools.exportData()
            }
            ActionRow {
                objectName: "importData"
                text: "数据导入"
                subtitle: "完全替换现有数据"
                onClicked: DataTools.importData()
            }

            MenuSeparator { Layout.fillWidth: true }
            SectionTitle {
                text: "危险操作"
                color: page.dangerColour
            }
            ActionRow {
                objectName: "clearAllMessages"
                text: "清空所有消息"
                subtitle: "删除所有聊天记录和图片缓存"
                textColour: page.dangerColour
                onClicked: DataTools.clearAllMessages()
            }
            ActionRow {
                objectName: "resetSettings"
                text: "重置配置文件"
                textColour: page.dangerColour
                onClicked: DataTools.resetSettings()
            }
        }
    }
}
