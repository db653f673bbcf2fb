import QtQuick
import Wrenlet

// What fills one bubble: plain text, markdown (rich text made by the core, which never
// loads anything by itself), a picture sized by the chat style, or a picture of the chats'
// folder scaled down to fit.
Item {
    id: content
    property var item
    property bool teacher: false
    property real maxWidth: 300
    readonly property string fill: item.fill
    readonly property color textColour: teacher ? AppSettings.senseiFontColor : AppSettings.fontColor

    implicitWidth: loader.item ? loader.item.width : 0
    implicitHeight: loader.item ? loader.item.height : 0
    width: implicitWidth
    height: implicitHeight

    Loader {
        id: loader
        sourceComponent: content.fill === "markdown" ? markdownText
                       : content.fill === "image" ? sizedPicture
                       : content.fill === "fitted" ? fittedPicture : plainText
    }

    Component {
        id: plainText
        Text {
            objectName: "plainContent"
            width: Math.min(implicitWidth, content.maxWidth)
            text: content.item.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: content.textColour
            font.family: Theme.fontFamily
            font.pixelSize: Theme.textSize
            font.letterSpacing: -0.6
            font.wordSpacing: -0.6
            lineHeight: 1.1
        }
    }

    Component {
        id: markdownText
        Text {
            objectName: "markdownContent"
            width: Math.min(implicitWidth, content.maxWidth)
            text: Bubbles.markdownHtml(content.item.text, content.textColour)
            textFormat: Text.RichText
            wrapMode: Text.Wrap
            color: content.textColour
            font.family: Theme.fontFamily
            font.pixelSize: Theme.textSize
            onLinkActivated: link => Interaction.openUrl(link)
        }
    }

    Component {
        id: sizedPicture
        SizedPicture {
            source: content.item.source !== "" ? content.item.source : "qrc:/assets/images/icon/IMAGELOST.png"
        }
    }

    Component {
        id: fittedPicture
        RoundedImage {
            objectName: "fittedPicture"
            readonly property size box: Bubbles.fittedImageBox(AppSettings.emojiSize, pictureSize, content.maxWidth, 486)
            width: box.width
            height: box.height
            radius: 6
            cover: false
            source: content.item.source !== "" ? content.item.source : "qrc:/assets/images/icon/IMAGELOST.png"
            fallback: "qrc:/assets/images/icon/IMAGELOST.png"
        }
    }
}
