import QtQuick
import Wrenlet

// One turn of a conversation in the look of a game messenger: student turns with avatar,
// name and bubbles with a small arrow, teacher turns as right-aligned bubbles, and the
// layouts of system notices, narration, reply choices and image cards. What to draw comes
// from the core (`description`): the conversation list hands over the model's `bubble`
// role; other places (the chat style preview) give a turn object and the markdown switch.
Item {
    id: bubble
    objectName: "messageBubble"
    // Read as its speaker and words ("千空：老师好"); the conversation's arrow keys move the
    // focus from turn to turn.
    Accessible.role: Accessible.ListItem
    Accessible.name: description.spoken || ""
    readonly property bool visualFocus: activeFocus

    property int position: -1
    property var turn: ({})
    property bool markdown: true
    property var description: Bubbles.describe(turn, markdown)

    readonly property string layout: description.layout
    readonly property var items: description.items
    readonly property bool teacher: layout === "teacher"
    // The turn a jump brought into view: it lights up once.
    property bool flashing: false

    implicitWidth: 360
    implicitHeight: body.item ? body.item.implicitHeight : 0

    Rectangle {
        id: flash
        objectName: "bubbleFlash"
        anchors.fill: parent
        z: 1
        radius: 8
        color: Theme.primary
        opacity: 0
        visible: opacity > 0
    }
    onFlashingChanged: if (flashing) flashAnimation.restart()
    Component.onCompleted: if (flashing) flashAnimation.restart()
    SequentialAnimation {
        id: flashAnimation
        NumberAnimation { target: flash; property: "opacity"; from: 0; to: 0.3; duration: 180; easing.type: Easing.OutQuad }
        PauseAnimation { duration: 320 }
        NumberAnimation { target: flash; property: "opacity"; to: 0; duration: 500; easing.type: Easing.InQuad }
    }

    Loader {
        id: body
        width: bubble.width
        sourceComponent: {
            switch (bubble.layout) {
            case "teacher": return teacherTurn
            case "notice": return noticeTurn
            case "narration": return narrationTurn
            case "choices": return choicesTurn
            case "card": return cardTurn
            default: return studentTurn
            }
        }
    }

    // Teacher: right-aligned bubbles, the arrow on the right of the first one.
    Component {
        id: teacherTurn
        Column {
            objectName: "teacherTurn"
            topPadding: 4
            bottomPadding: 4
            Repeater {
                model: bubble.items
                delegate: Item {
                    required property var modelData
                    required property int index
                    width: bubble.width
                    height: row.height
                    Row {
                        id: row
                        anchors.right: parent.right
                        anchors.rightMargin: 15
                        layoutDirection: Qt.RightToLeft
                        BubbleArrow { source: modelData.arrow; color: AppSettings.senseiBoxColor }
                        BubbleBox {
                            item: modelData
                            teacher: true
                            maxWidth: bubble.width - 30 - 8 - 40
                        }
                    }
                }
            }
        }
    }

    // System notice: the first content, centred on a light grey box.
    Component {
        id: noticeTurn
        Item {
            objectName: "noticeTurn"
            implicitHeight: box.height + 10
            Rectangle {
                id: box
                y: 5
                x: 20 + (bubble.width - 30 - width) / 2
                width: Math.min(label.implicitWidth, bubble.width - 40) + 10
                height: label.height + 4
                radius: 8
                color: Qt.rgba(220 / 255, 230 / 255, 230 / 255, 1)
                Text {
                    id: label
                    objectName: "noticeText"
                    x: 5
                    y: 2
                    width: parent.width - 10
                    text: bubble.description.first
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    color: "black"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.textSize - 1
                }
            }
        }
    }

    // Narration: the first content as centred text.
    Component {
        id: narrationTurn
        Item {
            objectName: "narrationTurn"
            implicitHeight: label.height + 10
            Text {
                id: label
                objectName: "narrationText"
                x: 25
                y: 5
                width: bubble.width - 50
                text: bubble.description.first
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: Theme.subtleForeground
                font.family: Theme.fontFamily
                font.pixelSize: Theme.textSize
            }
        }
    }

    // Reply choices: the head picture, one option strip per content, the tail picture.
    Component {
        id: choicesTurn
        Item {
            objectName: "choicesTurn"
            implicitHeight: column.height + 6
            Column {
                id: column
                y: 3
                anchors.right: parent.right
                anchors.rightMargin: 20
                width: 280
                Image {
                    width: 280
                    height: 36
                    source: "qrc:/assets/images/chattools/reply_head.png"
                    sourceSize: Qt.size(560, 72)
                }
                Repeater {
                    model: bubble.items
                    delegate: ReplyOption { required property var modelData; text: modelData.text }
                }
                Image {
                    width: 280
                    height: 14
                    source: "qrc:/assets/images/chattools/reply_tail.png"
                    sourceSize: Qt.size(560, 28)
                }
            }
        }
    }

    // Image card: the first content's picture in a light frame, centred.
    Component {
        id: cardTurn
        Item {
            objectName: "cardTurn"
            implicitHeight: frame.height + 10
            Rectangle {
                id: frame
                y: 5
                x: (bubble.width - width) / 2
                width: picture.width + 10
                height: picture.height + 10
                radius: 8
                color: Qt.rgba(1, 1, 1, 98 / 255)
                border.width: 1
                border.color: "black"
                RoundedImage {
                    id: picture
                    objectName: "cardPicture"
                    readonly property bool lost: bubble.description.cardSource === ""
                    readonly property size box: Bubbles.fittedImageBox(AppSettings.emojiSize, pictureSize, 190, 390)
                    x: 5
                    y: 5
                    width: box.width
                    height: box.height
                    radius: 6
                    cover: false
                    source: lost ? "qrc:/assets/images/icon/IMAGELOST.png" : bubble.description.cardSource
                    fallback: "qrc:/assets/images/icon/IMAGELOST.png"
                }
            }
        }
    }

    // Student: avatar, name line and bubbles; mirrored when `boxAlign` is set.
    Component {
        id: studentTurn
        Item {
            id: studentRow
            objectName: "studentTurn"
            readonly property bool mirrored: bubble.description.boxAlign === true
            readonly property real columnWidth: bubble.width - 16 - 50 - 14 - 16
            implicitHeight: Math.max(avatar.height, column.height) + 8

            StudentAvatar {
                id: avatar
                objectName: "bubbleAvatar"
                y: 4
                x: studentRow.mirrored ? bubble.width - 16 - width : 16
                width: 50
                studentId: bubble.description.senderId
                skinIndex: bubble.description.skinIndex
            }
            Column {
                id: column
                y: 4
                x: studentRow.mirrored ? 16 : 16 + 50 + 14
                width: studentRow.columnWidth
                Text {
                    objectName: "bubbleName"
                    width: parent.width
                    text: bubble.description.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    horizontalAlignment: studentRow.mirrored ? Text.AlignRight : Text.AlignLeft
                    color: Theme.foreground
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                }
                Repeater {
                    model: bubble.items
                    delegate: Item {
                        required property var modelData
                        required property int index
                        width: column.width
                        height: row.height
                        Row {
                            id: row
                            objectName: "bubbleRow"
                            // The bubbles move 8 towards the avatar, so the arrow sits in the gap.
                            x: studentRow.mirrored ? parent.width - width + 8 : -8
                            layoutDirection: studentRow.mirrored ? Qt.RightToLeft : Qt.LeftToRight
                            BubbleArrow { source: modelData.arrow; color: AppSettings.normalBoxColor }
                            BubbleBox {
                                item: modelData
                                teacher: false
                                maxWidth: column.width - 8 - 24
                            }
                        }
                    }
                }
            }
        }
    }
}
