import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// "请输入备注": one field and no buttons. Tapping outside (or Enter) closes it; the text
// typed by then is the nickname.
AppDialog {
    id: dialog
    objectName: "nicknameInputDialog"
    title: "请输入备注"
    property int studentId: 0
    property int skinIndex: 0
    signal entered(int studentId, int skinIndex, string text)

    function openFor(id, skin) {
        studentId = id
        skinIndex = skin
        field.text = ""
        open()
    }
    onOpened: field.forceActiveFocus()
    onClosed: {
        const text = field.text
        field.text = ""
        entered(studentId, skinIndex, text)
    }

    contentItem: ColumnLayout {
        spacing: 8
        RowLayout {
            spacing: 10
            StudentAvatar {
                studentId: dialog.studentId
                skinIndex: dialog.skinIndex
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
            }
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: shown.name
                ShownStudent {
                    id: shown
                    catalogue: StudentCatalogue
                    studentId: dialog.studentId
                    skinIndex: dialog.skinIndex
                }
                color: Theme.subtleForeground
                elide: Text.ElideRight
            }
        }
        TextField {
            id: field
            objectName: "nicknameField"
            Layout.fillWidth: true
            selectByMouse: true
            onAccepted: dialog.close()
        }
    }
}
