import QtQuick
import QtQuick.Controls
import Wrenlet

// A row that is pressed like a button: a list entry, a settings row, a panel header. It
// is a button to the keyboard (a Tab stop, Enter and Space) and to a screen reader (a
// "push button" with a press action, named by its text), which an ItemDelegate is not.
// Rows draw their own content and may draw their own background.
AbstractButton {
    id: row
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    leftPadding: 16
    rightPadding: 16
    topPadding: 8
    bottomPadding: 8
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding, 48)

    background: Rectangle {
        radius: 8
        color: row.down ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.14)
             : row.hovered ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.07)
             : "transparent"
    }
    contentItem: Label {
        textFormat: Text.PlainText
        text: row.text
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        color: Theme.foreground
    }
}
