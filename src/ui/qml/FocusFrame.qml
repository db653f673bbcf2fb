import QtQuick
import QtQuick.Controls
import Wrenlet

// The keyboard's mark: a ring in the theme's colour around the item that has the focus,
// while it came from the keyboard (a control's `visualFocus`; an item that only the
// keyboard focuses, such as a chat row, whenever it has the focus). One ring for the
// whole window, above its dialogs, following the item as it moves. An item may ask for
// another colour (`focusRingColor`: the title bars' buttons use the bar's text colour).
Item {
    id: frame
    objectName: "focusFrame"
    parent: Overlay.overlay
    anchors.fill: parent
    z: 950

    readonly property Item target: Window.window ? Window.window.activeFocusItem : null
    readonly property bool wanted: {
        const t = frame.target
        if (!t || !t.visible || t.width <= 0 || t.height <= 0)
            return false
        return t.visualFocus !== undefined ? t.visualFocus : t.activeFocusOnTab
    }

    function follow() {
        if (!wanted)
            return
        const r = target.mapToItem(frame, 0, 0, target.width, target.height)
        ring.x = r.x - 3
        ring.y = r.y - 3
        ring.width = r.width + 6
        ring.height = r.height + 6
    }
    onTargetChanged: follow()
    onWantedChanged: follow()
    Connections {
        target: frame.Window.window
        enabled: frame.wanted
        // Once per frame, so the ring stays on an item that scrolls or slides.
        function onAfterAnimating() { frame.follow() }
    }

    Rectangle {
        id: ring
        objectName: "focusRing"
        visible: frame.wanted
        readonly property color tone: frame.target && frame.target.focusRingColor !== undefined
                                      ? frame.target.focusRingColor : Theme.primary
        readonly property real targetRadius: frame.target && frame.target.background && frame.target.background.radius !== undefined
                                             ? frame.target.background.radius : 6
        radius: Math.min(targetRadius + 3, height / 2)
        color: "transparent"
        border.width: 2
        border.color: tone
        antialiasing: true
        // A thin inner line in the page's colour keeps the ring apart from a control
        // of the same colour.
        Rectangle {
            anchors.fill: parent
            anchors.margins: 2
            radius: Math.max(0, parent.radius - 2)
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(Theme.background.r, Theme.background.g, Theme.background.b, 0.8)
            antialiasing: true
        }
    }
}
