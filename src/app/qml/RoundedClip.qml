import QtQuick
import Qt5Compat.GraphicalEffects

// Clips the window's content to its rounded corners (hardware renderers only; created on
// demand so that a software start does not load the effects module).
OpacityMask {
    property real radius: 12
    maskSource: Rectangle {
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        radius: 12
        antialiasing: true
    }
}
