import QtQuick
import QtQuick.Controls
import Wrenlet

// The menu of one message (right click, or a long press in the portrait layout): copy,
// delete, regenerate the student's newest answer, edit a teacher's text and send it again.
// Which entries apply comes from AiChatController.bubbleMenu.
Menu {
    id: menu
    objectName: "bubbleMenu"
    property int row: -1
    property var entries: ({})

    function openFor(turnRow, x, y) {
        row = turnRow
        entries = AiChatController.bubbleMenu(turnRow)
        popup(x, y)
    }

    component Entry: MenuItem {
        property bool applies: true
        visible: applies
        height: applies ? implicitHeight : 0
        Accessible.role: Accessible.MenuItem
        Accessible.name: text
    }

    Entry {
        objectName: "menuCopy"
        text: "复制"
        applies: menu.entries.copy === true
        onTriggered: AiChatController.copyContent(menu.row, 0)
    }
    Entry {
        objectName: "menuRegenerate"
        text: "重新生成"
        applies: menu.entries.regenerate === true
        onTriggered: AiChatController.regenerateAt(menu.row)
    }
    Entry {
        objectName: "menuEdit"
        text: "编辑并重新发送"
        applies: menu.entries.edit === true
        onTriggered: AiChatController.editAt(menu.row)
    }
    Entry {
        objectName: "menuDelete"
        text: "删除"
        applies: menu.entries.remove === true
        onTriggered: AiChatController.askToDelete(menu.row)
    }
}
