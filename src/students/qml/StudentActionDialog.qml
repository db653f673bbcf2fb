import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// What to do with one custom student. Closing it without a choice is a cancel.
AppDialog {
    id: dialog
    objectName: "studentActionDialog"
    property int studentId: 0
    property bool _chosen: false
    signal chosen(string action, int studentId)

    title: studentId > 0 ? shown.name : ""
    ShownStudent {
        id: shown
        catalogue: StudentCatalogue
        studentId: dialog.studentId
    }
    padding: 8
    topPadding: 4

    function openFor(id) {
        studentId = id
        _chosen = false
        open()
    }
    function choose(action) {
        _chosen = true
        close()
        chosen(action, studentId)
    }
    onClosed: if (!_chosen) CustomStudents.actionCancelled()

    contentItem: ColumnLayout {
        spacing: 0
        Repeater {
            model: [
                { key: "delete", text: "删除学生", icon: "delete" },
                { key: "edit", text: "编辑学生信息", icon: "edit" },
                { key: "diffs", text: "管理自定义差分", icon: "image" }
            ]
            delegate: ItemDelegate {
                required property var modelData
                objectName: "studentAction_" + modelData.key
                Layout.fillWidth: true
                implicitHeight: 50
                background: Rectangle {
                    radius: 8
                    color: parent.down ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.16)
                         : parent.hovered ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08)
                         : "transparent"
                }
                contentItem: RowLayout {
                    spacing: 14
                    AppIcon {
                        name: modelData.icon
                        size: 22
                        color: modelData.key === "delete" ? Theme.error
                             : Theme.dark ? Theme.foreground : Qt.darker(Theme.primary, 1.2)
                    }
                    Label {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: modelData.text
                        font.pixelSize: Theme.largeTextSize
                        color: modelData.key === "delete" ? Theme.error : Theme.foreground
                    }
                }
                onClicked: dialog.choose(modelData.key)
            }
        }
    }
}
