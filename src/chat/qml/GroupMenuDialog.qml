import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Wrenlet

// The group menu: rename the group ("修改") or delete it ("删除", which asks three times).
// Closing it otherwise changes nothing.
AppDialog {
    id: dialog
    objectName: "groupMenuDialog"
    title: "编辑/删除"
    property int groupIndex: -1

    function show(index, name) {
        groupIndex = index
        nameField.text = name
        open()
    }

    onOpened: nameField.forceActiveFocus()

    contentItem: ColumnLayout {
        spacing: 6
        Label {
            textFormat: Text.PlainText
            text: "分组名"
            color: Theme.subtleForeground
        }
        TextField {
            id: nameField
            objectName: "groupNameField"
            Accessible.name: "分组名"
            Layout.fillWidth: true
            selectByMouse: true
        }
    }
    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        // The dialog's own rounded background shows through.
        background: Item {}
        Button {
            objectName: "groupMenuDelete"
            text: "删除"
            flat: true
            Material.foreground: Theme.error
            onClicked: {
                const index = dialog.groupIndex
                dialog.close()
                ChatListController.deleteGroupAsked(index)
            }
        }
        Button {
            objectName: "groupMenuRename"
            text: "修改"
            flat: true
            font.bold: true
            onClicked: {
                const index = dialog.groupIndex
                const name = nameField.text
                dialog.close()
                ChatListStore.renameGroup(index, name)
            }
        }
    }
}
