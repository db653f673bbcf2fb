import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// The composer: the current student's avatar (it opens and closes the student strip), the
// text field whose Enter key sends, the picture button and the send button.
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
            objectName: "sendButton"
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 44
            implicitHeight: 44
            flat: true
            onClicked: composer.send()
            background: Rectangle {
                radius: width / 2
                color: parent.down ? Qt.darker(Theme.primary, 1.15) : parent.hovered ? Qt.lighter(Theme.primary, 1.06) : Theme.primary
            }
            contentItem: Item {
                AppIcon {
                    anchors.centerIn: parent
                    size: 20
                    name: "send"
                    color: Theme.onPrimary
                }
            }
        }
    }
}
