import QtQuick
import Wrenlet

// A student's avatar: a circle, cover-fitted, with a progress ring while a network
// picture loads and the lost-image picture when it cannot be loaded. What to show is the
// catalogue's rule (StudentCatalogue.avatar); this view only draws it.
Item {
    id: avatar
    property int studentId: 0
    // A skin index, or -1 for none (a student with skins then shows skin entry 0).
    property int skinIndex: -1
    readonly property var info: shown.avatar
    ShownStudent {
        id: shown
        catalogue: StudentCatalogue
        studentId: avatar.studentId
        skinIndex: avatar.skinIndex
    }
    readonly property alias status: picture.status

    implicitWidth: 50
    implicitHeight: width

    RoundedImage {
        id: picture
        objectName: "avatarPicture"
        anchors.fill: parent
        radius: -1
        cover: true
        source: avatar.info.url
        fallback: avatar.info.fallback
    }

    // The loaded fraction when the size is known, a turning arc otherwise; made only while
    // a network picture loads (a list of avatars would otherwise hold a canvas each).
    Loader {
        anchors.fill: parent
        active: picture.status === RoundedImage.Loading && avatar.info.kind === "network"
        sourceComponent: Canvas {
            id: ring
            property real fraction: picture.progress
            property real turn: 0
            onFractionChanged: requestPaint()
            onTurnChanged: requestPaint()
            NumberAnimation on turn {
                running: ring.fraction < 0
                from: 0; to: 2 * Math.PI; duration: 900; loops: Animation.Infinite
            }
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const r = Math.min(width, height) / 2 - 2
                ctx.lineWidth = 2.5
                ctx.strokeStyle = Qt.rgba(0.5, 0.5, 0.5, 0.25)
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
                ctx.stroke()
                ctx.strokeStyle = Theme.primary
                ctx.beginPath()
                if (fraction >= 0)
                    ctx.arc(width / 2, height / 2, r, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * fraction)
                else
                    ctx.arc(width / 2, height / 2, r, turn, turn + Math.PI / 2)
                ctx.stroke()
            }
        }
    }
}
