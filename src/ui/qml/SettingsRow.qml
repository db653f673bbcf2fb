import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// One row of a settings list: leading icon, title, optional second line, trailing item.
RowButton {
    id: row
    property string iconName
    property string title
    property string subtitle
    property alias trailing: trailingSlot.data
    property bool showArrow: false
    // A row whose trailing item is a control (a switch, a drop-down) is used through that
    // control, which takes the row's title as its name; any other row is a button.
    readonly property bool hasControl: {
        for (let i = 0; i < trailingSlot.children.length; ++i) {
            const c = trailingSlot.children[i]
            if (c.focusPolicy !== undefined && c.focusPolicy !== Qt.NoFocus)
                return true
        }
        return false
    }
    focusPolicy: hasControl ? Qt.NoFocus : Qt.StrongFocus
    text: title
    Accessible.description: subtitle

    Layout.fillWidth: true
    implicitHeight: Math.max(subtitle.length > 0 ? 64 : 52, contentRow.implicitHeight + 16)
    leftPadding: Theme.expressive ? 16 : 18
    rightPadding: 14

    background: Rectangle {
        radius: Theme.rowRadius
        color: row.down ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.16)
             : row.hovered ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08)
             : "transparent"
    }

    contentItem: RowLayout {
        id: contentRow
        spacing: 16
        opacity: row.enabled ? 1 : 0.45
        AppIcon {
            visible: row.iconName.length > 0
            name: row.iconName
            color: Theme.dark ? Theme.foreground : Qt.darker(Theme.primary, 1.25)
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: row.title
                font.pixelSize: Theme.largeTextSize
                color: Theme.foreground
                elide: Text.ElideRight
            }
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: row.subtitle.length > 0
                text: row.subtitle
                font.pixelSize: Theme.textSize - 1
                color: Theme.subtleForeground
                wrapMode: Text.Wrap
            }
        }
        Row {
            id: trailingSlot
            spacing: 8
            Layout.alignment: Qt.AlignVCenter
        }
        AppIcon {
            visible: row.showArrow
            name: "arrow"
            size: 18
            color: Theme.subtleForeground
        }
    }
}
