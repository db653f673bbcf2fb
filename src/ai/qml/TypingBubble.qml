import QtQuick
import Wrenlet

// The student's answer while it is streamed: the avatar, the name and one bubble whose text
// grows as it arrives. The text comes in blocks (AiChatController.streamingText), so only
// the last block is laid out again as the text grows.
Item {
    id: typing
    objectName: "typingBubble"
    readonly property bool shown: !AiChatController.streamingText.empty
    readonly property real columnWidth: width - 16 - 50 - 14 - 16
    readonly property real textWidth: Math.max(40, columnWidth - 8 - 24 - 20)
    visible: shown
    implicitHeight: shown ? Math.max(avatar.height, column.height) + 8 : 0

    StudentAvatar {
        id: avatar
        y: 4
        x: 16
        width: 50
        studentId: AiChatController.currentStudentId
        skinIndex: AiChatController.currentSkinIndex
    }
    Column {
        id: column
        y: 4
        x: 16 + 50 + 14
        width: typing.columnWidth
        Text {
            width: parent.width
            text: AiChatController.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.foreground
            font.family: Theme.fontFamily
            font.pixelSize: 15
        }
        Row {
            x: -8
            BubbleArrow { source: "qrc:/assets/images/chatres/arrow_left.webp"; color: AppSettings.normalBoxColor }
            Item {
                width: frame.width
                height: frame.height + 5
                Rectangle {
                    id: frame
                    objectName: "typingFrame"
                    y: 5
                    width: blocks.width + 20
                    height: blocks.height + 14
                    radius: AppSettings.boxRadius
                    color: AppSettings.normalBoxColor
                    Column {
                        id: blocks
                        x: 10
                        y: 7
                        Repeater {
                            model: AiChatController.streamingText
                            // The block's text comes from the model's "text" role into the
                            // Text's own property.
                            delegate: Text {
                                required text
                                objectName: "typingText"
                                width: Math.min(implicitWidth, typing.textWidth)
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: AppSettings.fontColor
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.textSize
                                font.letterSpacing: -0.6
                                font.wordSpacing: -0.6
                                lineHeight: 1.1
                            }
                        }
                    }
                }
            }
        }
    }
}
