import QtQuick
import Wrenlet

// What the page shows when the celebration code was right: a burst of confetti that
// springs out on a 600 ms elastic curve, then drifts down and fades. Touches pass through.
Item {
    id: overlay
    objectName: "celebrationOverlay"
    anchors.fill: parent
    enabled: false
    visible: celebrating
    z: 500

    property bool celebrating: false
    property var particles: []
    property real burst: 0
    property real fall: 0
    readonly property real originX: width / 2
    readonly property real originY: height * 0.4
    readonly property var palette: ["#ff5252", "#ffb300", "#66bb6a", "#42a5f5", "#ab47bc", "#ff80ab", "#26c6da"]

    // Starts (or restarts) the celebration from the beginning with fresh particles.
    function start() {
        celebrating = true
        particles = []
        const fresh = []
        for (let i = 0; i < 56; ++i) {
            fresh.push({
                angle: (i / 56) * 2 * Math.PI + Math.random() * 0.3,
                distance: Math.min(width, height) * (0.18 + Math.random() * 0.32),
                size: 6 + Math.random() * 8,
                colour: palette[i % palette.length],
                spin: (Math.random() - 0.5) * 720,
                round: i % 3 === 0
            })
        }
        particles = fresh
        burst = 0
        fall = 0
        animation.restart()
    }

    SequentialAnimation {
        id: animation
        objectName: "celebrationAnimation"
        NumberAnimation {
            target: overlay
            property: "burst"
            from: 0
            to: 1
            duration: 600
            easing.type: Easing.OutElastic
            easing.amplitude: 1.0
            easing.period: 0.45
        }
        NumberAnimation {
            target: overlay
            property: "fall"
            from: 0
            to: 1
            duration: 1800
            easing.type: Easing.InQuad
        }
        ScriptAction { script: overlay.celebrating = false }
    }

    // A soft ring that opens with the burst.
    Rectangle {
        width: Math.min(overlay.width, overlay.height) * 0.7 * Math.max(0, overlay.burst)
        height: width
        radius: width / 2
        x: overlay.originX - width / 2
        y: overlay.originY - height / 2
        color: "transparent"
        border.width: 6
        border.color: Qt.rgba(1, 0.72, 0.3, 0.55)
        opacity: 1 - overlay.fall * 2
    }

    Repeater {
        model: overlay.particles
        delegate: Rectangle {
            required property var modelData
            width: modelData.size
            height: modelData.round ? modelData.size : modelData.size * 0.5
            radius: modelData.round ? width / 2 : 1
            color: modelData.colour
            x: overlay.originX + Math.cos(modelData.angle) * modelData.distance * overlay.burst - width / 2
            y: overlay.originY + Math.sin(modelData.angle) * modelData.distance * overlay.burst
               + overlay.fall * overlay.height * 0.45 - height / 2
            rotation: modelData.spin * (overlay.burst + overlay.fall)
            opacity: 1 - overlay.fall
        }
    }
}
