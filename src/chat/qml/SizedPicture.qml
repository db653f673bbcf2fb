import QtQuick
import Wrenlet

// A picture whose shorter side is the chat style's image size, rounded at the corners,
// with the lost-picture placeholder when it cannot be loaded. The wait for its size ends
// after 20 seconds; the picture then keeps the plain width.
RoundedImage {
    id: picture
    objectName: "sizedPicture"
    property bool waitedOut: false
    readonly property size box: Bubbles.sizedImageBox(AppSettings.emojiSize, pictureSize, waitedOut)
    width: box.width
    height: box.height
    radius: 6
    cover: false
    fallback: "qrc:/assets/images/icon/IMAGELOST.png"

    Timer {
        interval: 20000
        running: picture.status === RoundedImage.Loading && !picture.waitedOut
        onTriggered: picture.waitedOut = true
    }
}
