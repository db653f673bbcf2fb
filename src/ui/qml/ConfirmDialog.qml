import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// A question with "取消" (no) and "确认" (yes); closing it any other way is no.
AppDialog {
    id: dialog
    objectName: "confirmDialog"
    property string text
    // Emitted once with the answer.
    signal answered(bool yes)
    property bool _answered: false

    function answer(yes) {
        if (_answered)
            return
        _answered = true
        answered(yes)
        close()
    }

    contentItem: Label {
        textFormat: Text.PlainText
        objectName: "confirmText"
        text: dialog.text
        wrapMode: Text.Wrap
        color: Theme.foreground
        font.pixelSize: Theme.textSize + 1
        lineHeight: 1.2
    }
    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        Button {
            objectName: "confirmNo"
            text: "取消"
            flat: true
            onClicked: dialog.answer(false)
        }
        Button {
            objectName: "confirmYes"
            text: "确认"
            flat: true
            font.bold: true
            onClicked: dialog.answer(true)
        }
    }
    onClosed: answer(false)
}
