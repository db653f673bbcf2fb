import QtQuick
import QtQuick.Controls
import Wrenlet

// A filled button in the theme's primary colour, drawn without layer effects so it shows
// on every renderer.
Button {
    id: button
    property color fill: Theme.primary
    property color ink: Theme.onPrimary
    property bool outlined: false
    implicitHeight: 40
    leftPadding: 20
    rightPadding: 20
    font.bold: !outlined
    contentItem: Text {
        textFormat: Text.PlainText
        text: button.text
        font: button.font
        color: button.outlined ? (Theme.dark ? Theme.foreground : Qt.darker(button.fill, 1.25)) : button.ink
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        opacity: button.enabled ? 1 : 0.5
    }
    background: Rectangle {
        implicitWidth: 88
        radius: Theme.expressive ? height / 2 : Math.max(6, Theme.buttonRadius)
        color: button.outlined ? (button.down ? Qt.rgba(button.fill.r, button.fill.g, button.fill.b, 0.16)
                                              : button.hovered ? Qt.rgba(button.fill.r, button.fill.g, button.fill.b, 0.08) : "transparent")
                               : (button.down ? Qt.darker(button.fill, 1.15) : button.hovered ? Qt.lighter(button.fill, 1.06) : button.fill)
        border.width: button.outlined ? 1 : 0
        border.color: Qt.rgba(button.fill.r, button.fill.g, button.fill.b, 0.7)
    }
}
