import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// "学生信息": the id, the name and the avatar of a custom student, for adding and editing.
// "保存" closes the dialog and hands the three answers to the controller, which checks them.
AppDialog {
    id: dialog
    objectName: "studentInfoDialog"
    title: "学生信息"
    // The id being edited; 0 while adding.
    property int editingId: 0

    function openForAdd() {
        const start = CustomStudents.beginAdd()
        editingId = 0
        idField.text = start.id
        nameField.text = start.name
        open()
    }
    function openForEdit(id) {
        const start = CustomStudents.beginEdit(id)
        editingId = id
        idField.text = start.id
        nameField.text = start.name
        open()
    }
    function save() {
        const idText = idField.text
        const nameText = nameField.text
        const avatar = CustomStudents.chosenAvatarPath
        close()
        if (editingId > 0)
            CustomStudents.submitEdit(editingId, idText, nameText, avatar)
        else
            CustomStudents.submitAdd(idText, nameText, avatar)
    }

    onOpened: nameField.forceActiveFocus()

    contentItem: ColumnLayout {
        spacing: 6
        Label {
            textFormat: Text.PlainText
            text: "ID"
            color: Theme.subtleForeground
        }
        TextField {
            id: idField
            objectName: "studentIdField"
            Accessible.name: "ID"
            Layout.fillWidth: true
            placeholderText: "请输入6位数字ID"
            inputMethodHints: Qt.ImhDigitsOnly
            selectByMouse: true
            onAccepted: nameField.forceActiveFocus()
        }
        Label {
            textFormat: Text.PlainText
            Layout.topMargin: 6
            text: "姓名"
            color: Theme.subtleForeground
        }
        TextField {
            id: nameField
            objectName: "studentNameField"
            Accessible.name: "姓名"
            Layout.fillWidth: true
            placeholderText: "请使用空格分割姓和名"
            selectByMouse: true
            onAccepted: dialog.save()
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 10
            spacing: 8
            Label {
                textFormat: Text.PlainText
                objectName: "avatarState"
                Layout.fillWidth: true
                text: CustomStudents.chosenAvatarPath.length > 0 ? "已选择头像" : "未选择头像"
                color: CustomStudents.chosenAvatarPath.length > 0 ? Theme.foreground : Theme.subtleForeground
            }
            RoundButton {
                objectName: "pickAvatarButton"
                Accessible.name: "选择头像"
                flat: true
                icon.source: "qrc:/assets/icons/image.svg"
                icon.color: Theme.dark ? Theme.foreground : Qt.darker(Theme.primary, 1.2)
                ToolTip.visible: hovered
                ToolTip.text: "选择头像"
                ToolTip.delay: 600
                onClicked: CustomStudents.pickAvatar()
            }
            AccentButton {
                objectName: "saveStudentButton"
                text: "保存"
                onClicked: dialog.save()
            }
        }
    }
}
