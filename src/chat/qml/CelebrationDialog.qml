import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// The celebration dialog of the portrait app icon: a hidden code; "确认" with the right
// one closes it with success, a wrong one shows "密码错误" and keeps it open.
AppDialog {
    id: dialog
    objectName: "celebrationDialog"
    title: "🎉"
    width: Math.min(340, (parent ? parent.width : 340) - 40)
    signal succeeded()

    onAboutToShow: codeField.text = ""
    onOpened: codeField.forceActiveFocus()

    function confirm() {
        if (ChatListController.checkCelebrationCode(codeField.text)) {
            dialog.close()
            dialog.succeeded()
        }
    }

    contentItem: TextField {
        id: codeField
        objectName: "celebrationCode"
        Accessible.name: "输入密码..."
        placeholderText: "输入密码..."
        echoMode: TextInput.Password
        inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
        onAccepted: dialog.confirm()
    }
    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        // The dialog's own rounded background shows through.
        background: Item {}
        Button {
            objectName: "celebrationConfirm"
            text: "确认"
            flat: true
            font.bold: true
            onClicked: dialog.confirm()
        }
    }
}
