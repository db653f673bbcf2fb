import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// "请选择分组": every group name; tapping one closes the list with its position. Closing
// it otherwise chooses nothing.
AppDialog {
    id: dialog
    objectName: "groupChoiceDialog"
    title: "请选择分组"
    width: 270
    height: 400
    padding: 8
    signal chosen(int groupIndex)

    contentItem: ListView {
        objectName: "groupChoiceList"
        clip: true
        model: ChatListModel
        ScrollBar.vertical: ScrollBar {}
        delegate: RowButton {
            required property int index
            required property string groupName
            objectName: "groupChoice_" + index
            width: ListView.view.width
            text: groupName
            icon.source: "qrc:/assets/icons/chat-bubble.svg"
            icon.color: Theme.subtleForeground
            onClicked: {
                dialog.close()
                dialog.chosen(index)
            }
        }
    }
}
