import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// The data page ("数据管理"): figures of the chats, the chats with a delete button each,
// export and import of the data folder, clearing all messages and resetting the settings.
// Every rule and text of the flows lives in DataTools; this page only lays out and forwards.
SubPage {
    id: page
    objectName: "dataManagementPage"
    pageTitle: "数据管理"
    property bool chatListOpen: false

    Component.onCompleted: DataTools.watch()
    Component.onDestruction: DataTools.unwatch()

    // A row of the page's cards: icon, title (in `tone`), optional second line.
    component ActionRow: RowButton {
        id: row
        property string iconName
        property string title
        property string subtitle
        text: title
        Accessible.description: subtitle
        property color tone: Theme.foreground
        property alias trailing: trailingSlot.data

        Layout.fillWidth: true
        implicitHeight: Math.max(subtitle.length > 0 ? 64 : 52, content.implicitHeight + 16)
        leftPadding: 18
        rightPadding: 14
        background: Rectangle {
            radius: Theme.rowRadius
            color: row.down ? Qt.rgba(row.tone.r, row.tone.g, row.tone.b, 0.14)
                 : row.hovered ? Qt.rgba(row.tone.r, row.tone.g, row.tone.b, 0.07)
                 : "transparent"
        }
        contentItem: RowLayout {
            id: content
            spacing: 16
            AppIcon {
                visible: row.iconName.length > 0
                name: row.iconName
                color: row.tone
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: row.title
                    font.pixelSize: Theme.largeTextSize
                    color: row.tone
                    elide: Text.ElideRight
                }
                Label {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    visible: row.subtitle.length > 0
                    text: row.subtitle
                    font.pixelSize: Theme.textSize - 1
                    color: Theme.subtleForeground
                    wrapMode: Text.Wrap
                }
            }
            Row {
                id: trailingSlot
                Layout.alignment: Qt.AlignVCenter
            }
        }
    }

    // One figure of the statistics card: a large bold value over a grey label.
    component Figure: ColumnLayout {
        id: figure
        property string value
        property string label
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        spacing: 4
        Label {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: figure.value
            font.pixelSize: 26
            font.bold: true
            color: Theme.foreground
        }
        Label {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: figure.label
            font.pixelSize: Theme.textSize - 1
            color: Theme.subtleForeground
        }
    }

    component SectionTitle: Label {
        textFormat: Text.PlainText
        Layout.leftMargin: 24
        Layout.topMargin: 4
        font.pixelSize: Theme.textSize - 1
        font.bold: true
        color: Theme.dark ? Theme.foreground : Qt.darker(Theme.primary, 1.3)
    }

    // A card holding rows.
    component RowsCard: AppCard {
        default property alias rows: body.data
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        implicitHeight: body.implicitHeight + 12
        ColumnLayout {
            id: body
            anchors.fill: parent
            anchors.margins: 6
            spacing: 0
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: flick.width
            spacing: 8

            AppCard {
                objectName: "statisticsCard"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 16
                implicitHeight: statistics.implicitHeight + 32
                ColumnLayout {
                    id: statistics
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 14
                    Label {
                        textFormat: Text.PlainText
                        text: "数据统计"
                        font.pixelSize: Theme.largeTextSize
                        font.bold: true
                        color: Theme.foreground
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

            RowsCard {
                ActionRow {
                    objectName: "chatListToggle"
                    iconName: "chat-bubble"
                    title: "聊天列表"
                    subtitle: DataTools.chatListSubtitle
                    onClicked: page.chatListOpen = !page.chatListOpen
                    trailing: AppIcon {
                        name: "chevron-down"
                        size: 20
                        color: Theme.subtleForeground
                        rotation: page.chatListOpen ? 180 : 0
                        Behavior on rotation { NumberAnimation { duration: 150 } }
                    }
                }

                ColumnLayout {
                    objectName: "chatList"
                    Layout.fillWidth: true
                    visible: page.chatListOpen
                    spacing: 0

                    Label {
                        textFormat: Text.PlainText
                        objectName: "noChats"
                        Layout.fillWidth: true
                        Layout.margins: 16
                        visible: DataTools.chatRows.count === 0
                        horizontalAlignment: Text.AlignHCenter
                        text: "暂无聊天记录"
                        color: Theme.subtleForeground
                    }

                    Repeater {
                        objectName: "chatRows"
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
                            implicitHeight: isHeader ? 34 : 60

                            Label {
                                textFormat: Text.PlainText
                                visible: entry.isHeader
                                anchors.left: parent.left
                                anchors.leftMargin: 18
                                anchors.bottom: parent.bottom
                                anchors.bottomMargin: 6
                                text: entry.text
                                font.pixelSize: Theme.textSize - 1
                                font.bold: true
                                color: Theme.dark ? Theme.foreground : Qt.darker(Theme.primary, 1.3)
                            }

                            RowLayout {
                                visible: !entry.isHeader
                                anchors.fill: parent
                                anchors.leftMargin: 18
                                anchors.rightMargin: 6
                                spacing: 14
                                Rectangle {
                                    implicitWidth: 40
                                    implicitHeight: 40
                                    radius: 20
                                    color: Theme.primary
                                    Label {
                                        textFormat: Text.PlainText
                                        anchors.centerIn: parent
                                        text: entry.badge
                                        color: Theme.onPrimary
                                        font.pixelSize: 17
                                    }
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2
                                    Label {
                                        textFormat: Text.PlainText
                                        Layout.fillWidth: true
                                        text: entry.text
                                        font.pixelSize: Theme.largeTextSize
                                        color: Theme.foreground
                                        elide: Text.ElideRight
                                    }
                                    Label {
                                        textFormat: Text.PlainText
                                        Layout.fillWidth: true
                                        text: entry.messageCountText
                                        font.pixelSize: Theme.textSize - 1
                                        color: Theme.subtleForeground
                                    }
                                }
                                ToolButton {
                                    objectName: "deleteChat"
                                    Accessible.name: "删除聊天"
                                    Accessible.description: entry.text
                                    icon.source: "qrc:/assets/icons/delete.svg"
                                    icon.color: Theme.error
                                    onClicked: DataTools.deleteChat(entry.chatId, entry.groupIndex,
                                                                    entry.tileIndex)
                                }
                            }
                        }
                    }
                }
            }

            StyleDivider { Layout.leftMargin: 16; Layout.rightMargin: 16 }
            SectionTitle { text: "备份操作" }
            RowsCard {
                ActionRow {
                    objectName: "exportData"
                    iconName: "save"
                    title: "数据导出"
                    onClicked: DataTools.exportData()
                }
                ActionRow {
                    objectName: "importData"
                    iconName: "open-in-new"
                    title: "数据导入"
                    subtitle: "完全替换现有数据"
                    onClicked: DataTools.importData()
                }
            }

            StyleDivider { Layout.leftMargin: 16; Layout.rightMargin: 16 }
            SectionTitle {
                objectName: "dangerTitle"
                text: "危险操作"
                color: Theme.error
            }
            RowsCard {
                ActionRow {
                    objectName: "clearAllMessages"
                    iconName: "delete"
                    title: "清空所有消息"
                    subtitle: "删除所有聊天记录和图片缓存"
                    tone: Theme.error
                    onClicked: DataTools.clearAllMessages()
                }
                ActionRow {
                    objectName: "resetSettings"
                    iconName: "refresh"
                    title: "重置配置文件"
                    tone: Theme.error
                    onClicked: DataTools.resetSettings()
                }
            }
        }
    }
}
