import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// The home greeting: a card at the top for three seconds that can be swiped away
// sideways or upwards.
Item {
    id: note
    objectName: "greetingNotification"
    property var greeting: ({})
    property bool shown: false
    anchors.left: parent.left
    anchors.right: parent.right
    height: card.height + 24
    z: 100

    function show() {
        greeting = HomeGreeting.greeting()
        card.x = (width - card.width) / 2
        shown = true
        timer.restart()
    }
    function dismiss() {
        shown = false
    }

    Timer {
        id: timer
        interval: 3000
        onTriggered: note.dismiss()
    }

    Rectangle {
        id: card
        objectName: "greetingCard"
        width: Math.min(note.width - 32, 440)
        height: 72
        x: (note.width - width) / 2
        y: note.shown ? 14 : -height - 20
        opacity: note.shown ? 1 : 0
        visible: opacity > 0
        radius: 5
        color: Theme.card
        border.color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.2)
        Behavior on y { NumberAnimation { duration: 280; easing.type: Easing.OutCubic } }
        Behavior on opacity { NumberAnimation { duration: 220 } }

        Rectangle {
            z: -1
            anchors.fill: parent
            anchors.topMargin: 3
            anchors.bottomMargin: -3
            radius: 5
            color: Qt.rgba(0, 0, 0, Theme.dark ? 0.4 : 0.12)
        }

        RowLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 12
            StudentAvatar {
                objectName: "greetingAvatar"
                implicitWidth: 48
                studentId: note.greeting.studentId !== undefined ? note.greeting.studentId : 0
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    textFormat: Text.PlainText
                    objectName: "greetingTitle"
                    Layout.fillWidth: true
                    text: note.greeting.title || ""
                    font.bold: true
                    font.pixelSize: Theme.largeTextSize
                    color: Theme.foreground
                    elide: Text.ElideRight
                }
                Label {
                    textFormat: Text.PlainText
                    objectName: "greetingText"
                    Layout.fillWidth: true
                    text: note.greeting.text || ""
                    color: Theme.subtleForeground
                    elide: Text.ElideRight
                }
            }
        }

        DragHandler {
            id: swipe
            target: card
            yAxis.maximum: 14
            onActiveChanged: {
                if (active)
                    return
                if (Math.abs(card.x - (note.width - card.width) / 2) > card.width / 3 || card.y < -10)
                    note.dismiss()
                else
                    card.x = (note.width - card.width) / 2
                card.y = Qt.binding(() => note.shown ? 14 : -card.height - 20)
            }
        }
    }
}
