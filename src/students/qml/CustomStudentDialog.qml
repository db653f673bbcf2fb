import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// The custom student dialog: "ID" (prefilled), "姓名", the avatar state with its picture
// button, and "保存", which hands the three answers to the custom students' checks. The
// picker shows the chosen picture as an 80 × 80 preview; the list page shows a line of
// text instead (`showPreview` false).
AppDialog {
    id: dialog
    objectName: "customStudentDialog"
    title: "添加自定义学生"
    property bool showPreview: true
    readonly property string avatarPath: CustomStudents.chosenAvatarPath
    // "保存" handed the answers on.
    signal submitted()

    // Starts an add: a suggested id, an empty name, no picture.
    function beginAdd() {
        const start = CustomStudents.beginAdd()
        idField.text = start.id
        nameField.text = start.name
        open()
    }

    function fileUrl(path) {
        return "file://" + path.split("/").map(encodeURIComponent).join("/")
    }

    contentItem: ColumnLayout {
        spacing: 6
        Label {
            textFormat: Text.PlainText
            text: "ID"
            color: Theme.subtleForeground
        }
        TextField {
            id: idField
            objectName: "customIdField"
            Layout.fillWidth: true
            placeholderText: "请输入6位数字ID"
            inputMethodHints: Qt.ImhDigitsOnly
            selectByMouse: true
        }
        Label {
            textFormat: Text.PlainText
            Layout.topMargin: 6
            text: "姓名"
            color: Theme.subtleForeground
        }
        TextField {
            id: nameField
            objectName: "customNameField"
            Layout.fillWidth: true
            placeholderText: "请使用空格分割姓和名"
            selectByMouse: true
        }
        RowLayout {
            Layout.topMargin: 10
            spacing: 12
            RoundedImage {
                objectName: "customAvatarPreview"
                visible: dialog.showPreview
                Layout.preferredWidth: 80
                Layout.preferredHeight: 80
                radius: 10
                cover: true
                source: dialog.avatarPath.length > 0 ? dialog.fileUrl(dialog.avatarPath)
                                                     : "qrc:/assets/images/icon/DISUPLOAD.jpg"
                fallback: "qrc:/assets/images/icon/DISUPLOAD.jpg"
            }
            Label {
                textFormat: Text.PlainText
                visible: !dialog.showPreview
                text: dialog.avatarPath.length > 0 ? "已选择头像" : "未选择头像"
                color: Theme.subtleForeground
            }
            ToolButton {
                objectName: "customPickAvatar"
                icon.source: "qrc:/assets/icons/image.svg"
                icon.color: Theme.primary
                onClicked: CustomStudents.pickAvatar()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "customSave"
                text: "保存"
                highlighted: true
                onClicked: {
                    const id = idField.text
                    const name = nameField.text
                    const avatar = dialog.avatarPath
                    dialog.close()
                    CustomStudents.submitAdd(id, name, avatar)
                    dialog.submitted()
                }
            }
        }
    }
}
