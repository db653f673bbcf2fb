import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// The composer: the current student's avatar (it opens and closes the student strip), the
// text field whose Enter key sends, the picture button and the send button, which is the
// stop button while the model answers (Esc in the field stops too).
Rectangle {
    id: composer
    objectName: "composer"
    signal avatarTapped()
    implicitHeight: 64
    color: Theme.dark ? Qt.lighter(Theme.background, 1.1) : Theme.card

    function send() {
        if (AiChatController.sendText(field.text))
            field.clear()
    }

    Rectangle {
        width: parent.width
        height: 1
        color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.18)
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8

        StudentAvatar {
            objectName: "composerAvatar"
            Layout.preferredWidth: 42
            Layout.preferredHeight: 42
            width: 42
            studentId: AiChatController.currentStudentId
            skinIndex: AiChatController.currentSkinIndex
            TapHandler { onTapped: composer.avatarTapped() }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }

        TextField {
            id: field
            objectName: "composerField"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            placeholderText: "输入..."
            selectByMouse: true
            font.family: Theme.fontFamily
            onAccepted: composer.send()
            // Esc stops an answer; with none on its way it goes back as everywhere else.
            Keys.onShortcutOverride: event => event.accepted = event.key === Qt.Key_Escape && AiChatController.busy
            Keys.onEscapePressed: event => {
                if (AiChatController.busy)
                    AiChatController.stop()
                else
                    event.accepted = false
            }
        }

        ToolButton {
            objectName: "pictureButton"
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 42
            implicitHeight: 42
            hoverEnabled: true
            enabled: !AiChatController.busy
            ToolTip.visible: hovered
            ToolTip.text: "发送图片"
            ToolTip.delay: 500
            onClicked: AiChatController.pickAndSendPicture()
            contentItem: Item {
                AppIcon {
                    anchors.centerIn: parent
                    size: 24
                    name: "image"
                    color: Theme.subtleForeground
                    opacity: parent.parent.enabled ? 1 : 0.4
                }
            }
        }

        RoundButton {
            id: sendButton
            objectName: "sendButton"
            // While the model answers this is the stop button.
            readonly property bool stops: AiChatController.busy
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 44
            implicitHeight: 44
            flat: true
            hoverEnabled: true
            Accessible.role: Accessible.Button
            Accessible.name: stops ? "停止回复" : "发送"
            ToolTip.visible: stops && hovered
            ToolTip.text: "停止回复"
            ToolTip.delay: 500
            onClicked: stops ? AiChatController.stop() : composer.send()
            background: Rectangle {
                radius: width / 2
                color: parent.down ? Qt.darker(Theme.primary, 1.15) : parent.hovered ? Qt.lighter(Theme.primary, 1.06) : Theme.primary
            }
            contentItem: Item {
                AppIcon {
                    objectName: "sendIcon"
                    anchors.centerIn: parent
                    size: 20
                    name: sendButton.stops ? "stop" : "send"
                    color: Theme.onPrimary
                }
            }
        }
    }
}
