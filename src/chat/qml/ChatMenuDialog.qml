import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Wrenlet

// The chat menu: the unread count and the title ("确认" applies them), "更改分组" (moves
// the chat to the group chosen from the list) and "删除" (asks first).
AppDialog {
    id: dialog
    objectName: "chatMenuDialog"
    title: "编辑/删除"
    property int groupIndex: -1
    property int tileIndex: -1

    function show(group, tile, unreadNum, title) {
        groupIndex = group
        tileIndex = tile
        unreadField.text = String(unreadNum)
        titleField.text = title
        open()
    }

    GroupChoiceDialog {
        id: groupChoice
        onChosen: target => {
            ChatListController.moveChatTo(dialog.groupIndex, dialog.tileIndex, target)
            dialog.close()
        }
    }

    contentItem: ColumnLayout {
        spacing: 6
        Label {
            textFormat: Text.PlainText
            text: "未读消息数"
            color: Theme.subtleForeground
        }
        TextField {
            id: unreadField
            objectName: "chatMenuUnread"
            Accessible.name: "未读消息数"
            Layout.fillWidth: true
            inputMethodHints: Qt.ImhFormattedNumbersOnly
            selectByMouse: true
        }
        Label {
            textFormat: Text.PlainText
            Layout.topMargin: 6
            text: "故事名"
            color: Theme.subtleForeground
        }
        TextField {
            id: titleField
            objectName: "chatMenuTitle"
            Accessible.name: "故事名"
            Layout.fillWidth: true
            selectByMouse: true
        }
        Button {
            objectName: "chatMenuMove"
            Layout.topMargin: 8
            text: "更改分组"
            icon.source: "qrc:/assets/icons/list.svg"
            flat: true
            onClicked: groupChoice.open()
        }
    }
    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        // The dialog's own rounded background shows through.
        background: Item {}
        Button {
            objectName: "chatMenuDelete"
            text: "删除"
            flat: true
            Material.foreground: Theme.error
            onClicked: {
                const group = dialog.groupIndex
                const tile = dialog.tileIndex
                dialog.close()
                ChatListController.deleteChatAsked(group, tile)
            }
        }
        Button {
            objectName: "chatMenuConfirm"
            text: "确认"
            flat: true
            font.bold: true
            onClicked: {
                dialog.close()
                ChatListController.applyChatMenu(dialog.groupIndex, dialog.tileIndex,
                                                 unreadField.text, titleField.text)
            }
        }
    }
}
