import QtQuick
import Wrenlet

// Three dots that rise in turn while the model answers.
Row {
    id: dots
    spacing: 4
    Repeater {
        model: 3
        delegate: Rectangle {
            required property int index
            width: 6
            height: 6
            radius: 3
            color: Theme.primary
            opacity: 0.35
            SequentialAnimation on opacity {
                loops: Animation.Infinite
                running: dots.visible
                PauseAnimation { duration: index * 160 }
                NumberAnimation { to: 1; duration: 240 }
                NumberAnimation { to: 0.35; duration: 240 }
                PauseAnimation { duration: (2 - index) * 160 + 200 }
            }
        }
    }
}
