import QtQuick
import Wrenlet

// A card in the theme's shape: radius, colour, soft shadow (tinted in the expressive style).
Rectangle {
    id: card
    property color tint: Theme.card
    color: tint
    radius: Theme.cardRadius
    border.width: 1
    border.color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, Theme.dark ? 0.25 : 0.14)

    Rectangle {
        // A soft shadow one step below the card.
        z: -1
        anchors.fill: parent
        anchors.topMargin: Theme.cardElevation
        anchors.bottomMargin: -Theme.cardElevation
        radius: card.radius
        color: Theme.cardShadow
        opacity: 0.5
    }
}
