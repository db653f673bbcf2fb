import QtQuick
import QtQuick.Controls

// A tooltip that opens under its control. Controls just below the title bar use it: one
// opening above them would cover the window's own buttons. Made only while it is wanted.
Loader {
    id: host
    property string tip
    property bool wanted: false
    property int delay: 500
    anchors.fill: parent
    active: wanted && tip.length > 0
    sourceComponent: ToolTip {
        visible: true
        text: host.tip
        delay: host.delay
        x: (host.width - width) / 2
        y: host.height + 6
    }
}
