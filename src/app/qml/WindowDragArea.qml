import QtQuick

// Pressing and dragging where no control takes the press moves the window.
MouseArea {
    acceptedButtons: Qt.LeftButton
    onPressed: mouse => {
        const w = Window.window
        if (w && w.visibility !== Window.FullScreen)
            w.startSystemMove()
        mouse.accepted = true
    }
}
