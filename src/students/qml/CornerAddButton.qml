import QtQuick
import QtQuick.Controls
import Wrenlet

// The floating button in a page's lower right corner.
AbstractButton {
    id: fab
    property string iconName: "add"
    property string tip
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    anchors.margins: 20
    implicitWidth: 56
    implicitHeight: 56
    hoverEnabled: true
    Accessible.name: tip
    ToolTip.visible: tip.length > 0 && hovered
    ToolTip.text: tip
    ToolTip.delay: 600

    background: Item {
        Rectangle {
            // A soft shadow one step below the button.
            anchors.fill: parent
            anchors.topMargin: 3
            anchors.bottomMargin: -3
            radius: face.radius
            color: Qt.rgba(0, 0, 0, Theme.dark ? 0.35 : 0.16)
        }
        Rectangle {
            id: face
            anchors.fill: parent
            radius: Theme.expressive ? 16 : width / 2
            color: fab.down ? Qt.darker(Theme.primary, 1.15)
                 : fab.hovered ? Qt.lighter(Theme.primary, 1.08) : Theme.primary
        }
    }
    contentItem: Item {
        AppIcon {
            anchors.centerIn: parent
            name: fab.iconName
            size: 26
            color: Theme.onPrimary
        }
    }
}
