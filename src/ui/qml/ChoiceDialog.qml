import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// A list to choose one row from (name and a detail line); closing it chooses nothing.
AppDialog {
    id: dialog
    objectName: "choiceDialog"
    property var items: []
    signal answered(var index)
    property bool _answered: false
    width: 320 + 40

    function answer(index) {
        if (_answered)
            return
        _answered = true
        answered(index)
        close()
    }

    contentItem: ListView {
        objectName: "choiceList"
        implicitWidth: 320
        implicitHeight: 360
        clip: true
        model: dialog.items
        delegate: RowButton {
            objectName: "choice" + index
            text: modelData.name
            Accessible.description: modelData.detail
            width: ListView.view.width
            onClicked: dialog.answer(index)
            contentItem: RowLayout {
                spacing: 12
                AppIcon { name: "archive" }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label { text: modelData.name; color: Theme.foreground; elide: Text.ElideRight; Layout.fillWidth: true }
                    Label { text: modelData.detail; color: Theme.subtleForeground; font.pixelSize: Theme.textSize - 2 }
                }
            }
        }
    }
    onClosed: answer(null)
}
