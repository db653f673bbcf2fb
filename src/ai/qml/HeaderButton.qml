import QtQuick
import QtQuick.Controls
import Wrenlet

// An icon button of the conversation screen's title bar, with its tooltip.
ToolButton {
    id: button
    property string iconName
    property string tip
    implicitWidth: 44
    implicitHeight: 44
    hoverEnabled: true
    BelowToolTip {
        tip: button.tip
        wanted: button.hovered
    }
    contentItem: Item {
        AppIcon {
            anchors.centerIn: parent
            size: 22
            name: button.iconName
            color: Theme.appBarTitleColor
        }
    }
}
