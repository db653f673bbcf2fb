import QtQuick
import QtQuick.Controls
import Wrenlet

// Covers the window while the core reports that it is busy; swallows input.
Rectangle {
    id: overlay
    objectName: "busyOverlay"
    // Made when the first busy spell may already be on: it fades in too.
    property bool made: false
    Component.onCompleted: Qt.callLater(() => overlay.made = true)
    property bool shown: made && Interaction.busyShown
    anchors.fill: parent
    color: Qt.rgba(0, 0, 0, 0.32)
    opacity: shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 150 } }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }
    Rectangle {
        objectName: "busyBox"
        visible: overlay.shown
        Accessible.role: Accessible.AlertMessage
        Accessible.name: "正在处理，请稍候"
        anchors.centerIn: parent
        width: 96
        height: 96
        radius: 20
        color: Theme.dialog
        BusyIndicator {
            Accessible.name: "正在处理，请稍候"
            anchors.centerIn: parent
            running: overlay.visible
        }
    }
}
