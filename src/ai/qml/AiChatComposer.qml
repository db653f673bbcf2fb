import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// The composer: the current student's avatar (it opens and closes the student strip), the
// text field whose Enter key sends (Shift+Enter breaks the line; it grows to a few lines),
// the picture button and the send button, which is the stop button while the model answers
// (Esc in the field stops too).
Rectangle {
    id: composer
    objectName: "composer"
    signal avatarTapped()
    implicitHeight: Math.max(64, fieldBox.implicitHeight + 16)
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

        AbstractButton {
            objectName: "composerAvatarButton"
            Layout.preferredWidth: 42
            Layout.preferredHeight: 42
            Layout.alignment: Qt.AlignVCenter
            Accessible.name: "常用学生"
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.text: "常用学生"
            ToolTip.delay: 500
            onClicked: composer.avatarTapped()
            background: null
            contentItem: StudentAvatar {
                objectName: "composerAvatar"
                width: 42
                studentId: AiChatController.currentStudentId
                skinIndex: AiChatController.currentSkinIndex
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }
        }

        ScrollView {
            id: fieldBox
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            Layout.maximumHeight: 120
            TextArea {
                id: field
                objectName: "composerField"
                placeholderText: "输入..."
                Accessible.name: "输入..."
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.family: Theme.fontFamily
                Keys.onPressed: event => {
                    if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                        return
                    if (event.modifiers & Qt.ShiftModifier) {
                        field.insert(field.cursorPosition, "\n")
                    } else {
                        composer.send()
                    }
                    event.accepted = true
                }
                // Esc stops an answer; with none on its way it goes back as everywhere else.
                Keys.onShortcutOverride: event => event.accepted = event.key === Qt.Key_Escape && AiChatController.busy
                Keys.onEscapePressed: event => {
                    if (AiChatController.busy)
                        AiChatController.stop()
                    else
                        event.accepted = false
                }
            }
        }

        ToolButton {
            objectName: "pictureButton"
            Accessible.name: "发送图片"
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
            Accessible.name: stops ? "停止回复" : "发送"
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.text: stops ? "停止回复" : "发送"
            ToolTip.delay: 500
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 44
            implicitHeight: 44
            flat: true
            Accessible.role: Accessible.Button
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
