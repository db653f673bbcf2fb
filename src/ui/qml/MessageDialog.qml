import QtQuick
import QtQuick.Controls
import Wrenlet

// A final message with one "确定" button.
AppDialog {
    id: dialog
    objectName: "messageDialog"
    property string text
    signal answered()
    contentItem: Label {
        textFormat: Text.PlainText
        text: dialog.text
        wrapMode: Text.Wrap
        color: Theme.foreground
        lineHeight: 1.2
    }
    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        Button {
            objectName: "messageOk"
            text: "确定"
            flat: true
            onClicked: dialog.close()
        }
    }
    onClosed: answered()
}
