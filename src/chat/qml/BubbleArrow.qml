import QtQuick
import Wrenlet

// The small arrow beside a first bubble (the asset tinted in the bubble's colour, drawn at
// a twentieth of its size), or a blank of width 6 when the bubble has none.
Item {
    id: arrow
    objectName: source.toString() !== "" ? "bubbleArrow" : "bubbleArrowBlank"
    property url source
    property color color
    width: source.toString() !== "" ? 8 : 6
    height: 22
    TintedImage {
        visible: arrow.source.toString() !== ""
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        width: 8
        height: 10
        source: arrow.source
        color: arrow.color
    }
}
