import QtQuick
import Wrenlet

// One bubble of a teacher or student turn: 5 above it, padding 10 / 7, the chat style's
// corner radius; pictures sit in a white frame (at most 500 high), everything else on the
// box colour of its side.
Item {
    id: box
    property var item
    property bool teacher: false
    property real maxWidth: 300
    readonly property bool framed: item.framed === true

    implicitWidth: frame.width
    implicitHeight: frame.height + 5

    Rectangle {
        id: frame
        objectName: box.framed ? "framedBubble" : "colouredBubble"
        y: 5
        width: content.width + 20
        height: Math.min(content.height + 14, box.framed ? 500 : Number.POSITIVE_INFINITY)
        radius: AppSettings.boxRadius
        clip: box.framed
        color: box.framed ? "white" : box.teacher ? AppSettings.senseiBoxColor : AppSettings.normalBoxColor
        border.width: box.framed ? 0.3 : 0
        border.color: "black"
        BubbleContent {
            id: content
            x: 10
            y: 7
            item: box.item
            teacher: box.teacher
            maxWidth: Math.max(40, box.maxWidth - 20)
        }
    }
}
