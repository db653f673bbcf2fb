import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// "自定义学生列表": the custom students in order; a tap offers delete, edit and the custom
// diff images; the floating button adds a student.
SubPage {
    id: page
    objectName: "customStudentListPage"
    pageTitle: "自定义学生列表"


    function act(action, id) {
        if (action === "delete")
            CustomStudents.requestDelete(id)
        else if (action === "edit")
            infoDialog.openForEdit(id)
        else if (action === "diffs")
            Navigation.open(Pages.CustomDiff, { studentId: id })
    }

    ListView {
        id: list
        objectName: "customStudentList"
        anchors.fill: parent
        topMargin: 8
        bottomMargin: 96
        clip: true
        model: CustomStudentList
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        delegate: RowButton {
            id: row
            required property int studentId
            required property string name
            required property string idLine
            objectName: "customStudent_" + studentId
            text: name
            Accessible.description: idLine
            width: ListView.view.width
            implicitHeight: 72
            leftPadding: 18
            rightPadding: 14
            background: Rectangle {
                radius: Theme.rowRadius
                color: row.down ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.16)
                     : row.hovered ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08)
                     : "transparent"
            }
            contentItem: RowLayout {
                spacing: 14
                StudentAvatar {
                    studentId: row.studentId
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Label {
                        textFormat: Text.PlainText
                        objectName: "customStudentName"
                        Layout.fillWidth: true
                        text: row.name
                        font.pixelSize: Theme.largeTextSize
                        font.bold: true
                        color: Theme.foreground
                        elide: Text.ElideRight
                    }
                    Label {
                        textFormat: Text.PlainText
                        objectName: "customStudentIdLine"
                        Layout.fillWidth: true
                        text: row.idLine
                        font.pixelSize: Theme.textSize - 1
                        color: Theme.subtleForeground
                    }
                }
                AppIcon { name: "arrow"; size: 18; color: Theme.subtleForeground }
            }
            onClicked: actions.openFor(studentId)
        }
    }

    ColumnLayout {
        objectName: "customStudentsEmpty"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 320)
        visible: list.count === 0
        spacing: 12
        AppIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "person-card"
            size: 52
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.6)
        }
        Label {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "还没有自定义学生\n点右下角按钮添加"
            color: Theme.subtleForeground
            lineHeight: 1.3
        }
    }

    CornerAddButton {
        objectName: "addCustomStudentButton"
        iconName: "person-add"
        tip: "添加自定义学生"
        onClicked: infoDialog.openForAdd()
    }

    StudentActionDialog {
        id: actions
        onChosen: (action, id) => page.act(action, id)
    }
    StudentInfoDialog { id: infoDialog }
}
