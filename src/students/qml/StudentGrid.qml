import QtQuick
import QtQuick.Controls
import Wrenlet

// A grid of student avatars (skin 0), each with the student's name under it, so a grid
// whose pictures have not loaded still says who is who: `perRow` cells per row with
// 10-unit gaps and a 10-unit margin on every side. Tapping a cell picks its student; so
// does Enter or Space on the cell the arrow keys moved to.
GridView {
    id: grid
    property int perRow: 5
    signal picked(int studentId)

    readonly property real gap: 10
    readonly property real nameHeight: 20
    leftMargin: gap
    rightMargin: 0
    topMargin: gap
    bottomMargin: gap
    // Each cell carries the gap on its right and bottom edge.
    cellWidth: (width - gap) / perRow
    cellHeight: cellWidth + nameHeight
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    // One stop for Tab; the arrow keys move between the students.
    activeFocusOnTab: true
    keyNavigationEnabled: true
    highlightFollowsCurrentItem: false
    onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
    Accessible.role: Accessible.List

    delegate: Item {
        id: cell
        required property int index
        required property var studentId
        required property string displayName
        objectName: "pickerCell_" + studentId
        width: grid.cellWidth
        height: grid.cellHeight
        focus: GridView.isCurrentItem
        readonly property bool visualFocus: activeFocus
        Accessible.role: Accessible.Button
        Accessible.name: displayName
        Accessible.onPressAction: grid.picked(studentId)
        Keys.onReturnPressed: grid.picked(studentId)
        Keys.onEnterPressed: grid.picked(studentId)
        Keys.onSpacePressed: grid.picked(studentId)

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
        Text {
            objectName: "pickerCellName"
            anchors.top: face.bottom
            anchors.topMargin: 2
            width: face.width
            text: cell.displayName
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            color: Theme.foreground
            font.family: Theme.fontFamily
            font.pixelSize: Theme.textSize - 3
        }
        MouseArea {
            id: tap
            anchors.fill: parent
            anchors.rightMargin: grid.gap
            anchors.bottomMargin: grid.gap
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: grid.picked(cell.studentId)
        }
        ToolTip.visible: tap.containsMouse
        ToolTip.text: cell.displayName
        ToolTip.delay: 600
    }
}
