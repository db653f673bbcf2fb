import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// A labelled text field of the account forms; hidden characters ("•") with a show/hide
// toggle unless `plain`.
ColumnLayout {
    id: field
    property string label
    property string hint
    property bool plain: false
    property alias text: input.text
    property bool shown: false
    Layout.fillWidth: true
    spacing: 2

    RowLayout {
        Layout.fillWidth: true
        TextField {
            id: input
            objectName: field.objectName + "Input"
            Layout.fillWidth: true
            placeholderText: field.label
            echoMode: field.plain || field.shown ? TextInput.Normal : TextInput.Password
            passwordCharacter: "•"
            color: Theme.foreground
        }
        ToolButton {
            visible: !field.plain
            objectName: field.objectName + "Toggle"
            icon.source: "qrc:/assets/icons/eye.svg"
            checkable: true
            checked: field.shown
            onToggled: field.shown = checked
        }
    }
    Label {
        visible: field.hint.length > 0
        text: field.hint
        font.pixelSize: Theme.textSize - 2
        color: Theme.subtleForeground
    }
}
