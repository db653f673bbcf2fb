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
    // Enter in the field: the form is sent.
    signal accepted()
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
            Accessible.name: field.label
            // Qt leaves a password field's name out of AT-SPI; its description still says
            // which field it is.
            Accessible.description: field.hint.length > 0 ? field.label + "，" + field.hint : field.label
            onAccepted: field.accepted()
        }
        ToolButton {
            visible: !field.plain
            objectName: field.objectName + "Toggle"
            icon.source: "qrc:/assets/icons/eye.svg"
            checkable: true
            Accessible.name: "显示密码"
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
