import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// "点击框外选择原皮": one row per skin; closing the dialog without a choice picks the base
// look (index 0).
AppDialog {
    id: dialog
    objectName: "skinDialog"
    title: "点击框外选择原皮"
    property int studentId: 0
    property var labels: []
    property int _picked: -1
    signal picked(int studentId, int skinIndex)
    padding: 8
    topPadding: 4

    function openFor(id, skinLabels) {
        studentId = id
        labels = skinLabels
        _picked = -1
        open()
    }
    function pick(index) {
        _picked = index
        close()
    }
    onClosed: picked(studentId, _picked < 0 ? 0 : _picked)

    contentItem: ListView {
        implicitHeight: Math.min(contentHeight, 360)
        clip: true
        model: dialog.labels
        boundsBehavior: Flickable.StopAtBounds
        delegate: RowButton {
            id: skinRow
            required property string modelData
            required property int index
            objectName: "skinRow_" + index
            text: modelData
            width: ListView.view.width
            implicitHeight: 60
            background: Rectangle {
                radius: 8
                color: skinRow.down ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.16)
                     : skinRow.hovered ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08)
                     : "transparent"
            }
            contentItem: RowLayout {
                spacing: 14
                StudentAvatar {
                    studentId: dialog.studentId
                    skinIndex: skinRow.index
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                }
                Label {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: skinRow.modelData
                    font.pixelSize: Theme.largeTextSize
                    color: Theme.foreground
                    elide: Text.ElideRight
                }
            }
            onClicked: dialog.pick(index)
        }
    }
}
