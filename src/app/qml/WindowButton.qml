import QtQuick
import QtQuick.Controls
import Wrenlet

// One of the title bar's window buttons.
ToolButton {
    id: button
    property string iconName
    property bool danger: false
    // What the button does, said by its tooltip and to a screen reader.
    property string tip
    property color focusRingColor: Theme.appBarTitleColor
    Accessible.name: tip
    hoverEnabled: true
    BelowToolTip {
        tip: button.tip
        wanted: button.hovered
    }
    implicitWidth: 44
    implicitHeight: 40
    icon.source: "qrc:/assets/icons/" + iconName + ".svg"
    icon.width: 20
    icon.height: 20
    icon.color: hovered && danger ? "white" : Theme.appBarTitleColor
    background: Rectangle {
        radius: 8
        color: button.hovered ? (button.danger ? "#e53935" : Qt.rgba(1, 1, 1, 0.22)) : "transparent"
    }
}
