import QtQuick
import QtQuick.Controls.impl
import Wrenlet

// One icon of our set (assets/icons/<name>.svg), tinted with `color`.
Item {
    id: icon
    property string name
    property real size: 24
    property color color: Theme.foreground
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    IconImage {
        anchors.fill: parent
        source: icon.name ? "qrc:/assets/icons/" + icon.name + ".svg" : ""
        sourceSize: Qt.size(icon.size * 2, icon.size * 2)
        color: icon.color
    }
}
