import QtQuick
import QtQuick.Controls
import Wrenlet

// "Alert": an HSV colour picker without buttons. Every change is kept; closing the
// dialog (tapping outside it) hands over the last picked colour.
AppDialog {
    id: dialog
    objectName: "colourPickerDialog"
    title: "Alert"
    width: 300 + leftPadding + rightPadding
    background: Rectangle { color: Theme.dialog; radius: 20 }
    property color initial: "white"
    signal picked(color colour)

    onAboutToShow: picker.load(initial)
    onClosed: picked(picker.colour)

    contentItem: HsvColourPicker { id: picker }
}
