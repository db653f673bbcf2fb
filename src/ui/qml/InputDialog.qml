import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// One text field and one button; the button answers the text, closing otherwise answers
// nothing.
AppDialog {
    id: dialog
    objectName: "inputDialog"
    property alias text: field.text
    property string label
    property string hint
    property string button: "确认"
    property bool password: false
    signal answered(var text)
    property bool _answered: false

    function answer(value) {
        if (_answered)
            return
        _answered = true
        answered(value)
        close()
    }

    onOpened: field.forceActiveFocus()

    contentItem: ColumnLayout {
        spacing: 6
        Label {
            textFormat: Text.PlainText
            visible: dialog.label.length > 0
            text: dialog.label
            color: Theme.subtleForeground
        }
        TextField {
            id: field
            objectName: "inputField"
            Accessible.name: dialog.label.length > 0 ? dialog.label : dialog.title
            Layout.fillWidth: true
            placeholderText: dialog.hint
            echoMode: dialog.password ? TextInput.Password : TextInput.Normal
            selectByMouse: true
            onAccepted: dialog.answer(text)
        }
    }
    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        Button {
            objectName: "inputButton"
            text: dialog.button
            flat: true
            font.bold: true
            onClicked: dialog.answer(field.text)
        }
    }
    onClosed: answer(null)
}
