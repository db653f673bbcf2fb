import QtQuick

// Pressing and dragging where no control takes the press moves the window: the window
// manager moves it, or, where none can, the window follows the pointer itself.
MouseArea {
    acceptedButtons: Qt.LeftButton
    property point grabbedAt
    property bool byHand: false
    onPressed: mouse => {
        const w = Window.window
        mouse.accepted = true
        if (!w || w.visibility === Window.FullScreen)
            return
        byHand = !w.startSystemMove()
        grabbedAt = mapToGlobal(mouse.x, mouse.y)
        grabbedAt = Qt.point(grabbedAt.x - w.x, grabbedAt.y - w.y)
    }
    onPositionChanged: mouse => {
        if (!byHand || !pressed)
            return
        const w = Window.window
        const p = mapToGlobal(mouse.x, mouse.y)
        w.x = p.x - grabbedAt.x
        w.y = p.y - grabbedAt.y
    }
    onReleased: byHand = false
}
