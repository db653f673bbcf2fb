import QtQuick
import QtQuick.Controls
import Wrenlet

// A grid of student avatars (skin 0, no names): `perRow` square cells per row with
// 10-unit gaps and a 10-unit margin on every side. Tapping a cell picks its student.
GridView {
    id: grid
    property int perRow: 5
    signal picked(int studentId)

    readonly property real gap: 10
    leftMargin: gap
    rightMargin: 0
    topMargin: gap
    bottomMargin: gap
    // Each cell carries the gap on its right and bottom edge.
    cellWidth: (width - gap) / perRow
    cellHeight: cellWidth
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    delegate: Item {
        id: cell
        required property int index
        required property var studentId
        objectName: "pickerCell_" + studentId
        width: grid.cellWidth
        height: grid.cellHeight

        Rectangle {
            id: face
            width: cell.width - grid.gap
            height: width
            radius: width / 2
            color: tap.containsMouse ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.14) : "transparent"
            scale: tap.pressed ? 0.94 : tap.containsMouse ? 1.04 : 1
            Behavior on scale { NumberAnimation { duration: 100 } }
            StudentAvatar {
                anchors.fill: parent
                anchors.margins: 2
                studentId: cell.studentId
                skinIndex: 0
            }
        }
        MouseArea {
            id: tap
            anchors.fill: face
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: grid.picked(cell.studentId)
        }
    }
}
