import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// "自定义对话框": edits the chat style with a live preview. Changes act at once on every
// bubble; they are stored only by "应用所有修改" or "恢复默认数值".
SubPage {
    id: page
    objectName: "chatStylePage"
    pageTitle: "自定义对话框"

    Component.onCompleted: {
        ChatStyle.side = 0
        reload()
        radiusSlider.value = AppSettings.boxRadius
        sizeField.text = Math.round(AppSettings.emojiSize)
    }

    // Loads the six colour sliders from the chosen side.
    function reload() {
        const box = ChatStyle.boxColour, fg = ChatStyle.textColour
        boxSliders.load(box)
        textSliders.load(fg)
    }

    Connections {
        target: ChatStyle
        function onSideChanged() { page.reload() }
        function onReset() {
            radiusSlider.value = 6
            sizeField.text = Math.round(AppSettings.emojiSize)
            page.reload()
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 20
            width: parent.width - 40
            spacing: 6

            RowLayout {
                Layout.topMargin: 14
                spacing: 10
                AccentButton {
                    objectName: "studentSideButton"
                    text: "普通消息"
                    outlined: ChatStyle.side !== 0
                    onClicked: ChatStyle.side = 0
                }
                AccentButton {
                    objectName: "teacherSideButton"
                    text: "老师消息"
                    outlined: ChatStyle.side !== 1
                    onClicked: ChatStyle.side = 1
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 6
                implicitHeight: previewItem.implicitHeight + 16
                radius: Theme.cardRadius
                color: AppSettings.denpendTheme
                       ? (Theme.dark ? Qt.lighter(Theme.background, 1.3) : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06))
                       : AppSettings.chatBackGroundColor
                border.color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.2)
                ChatStylePreview {
                    id: previewItem
                    anchors.fill: parent
                    anchors.topMargin: 8
                    sender: ChatStyle.previewSender
                }
            }

            StyleHeading { text: "圆角弧度" }
            Slider {
                id: radiusSlider
                objectName: "radiusSlider"
                Layout.fillWidth: true
                from: 0
                to: 10
                onMoved: ChatStyle.setRadius(value)
            }

            StyleDivider {}
            StyleHeading { text: "对话框颜色" }
            ColourChannelSliders { id: boxSliders; objectName: "boxSliders"; box: true }

            StyleDivider {}
            StyleHeading { text: "字体颜色" }
            ColourChannelSliders { id: textSliders; objectName: "textSliders"; box: false }

            StyleDivider {}
            StyleHeading { text: "差分表情大小" }
            TextField {
                id: sizeField
                objectName: "emojiSizeField"
                Accessible.name: "差分表情大小"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                inputMethodHints: Qt.ImhDigitsOnly
                selectByMouse: true
                onTextEdited: ChatStyle.setEmojiSizeText(text)
            }

            RowLayout {
                Layout.topMargin: 16
                Layout.alignment: Qt.AlignHCenter
                spacing: 16
                AccentButton {
                    objectName: "applyStyleButton"
                    text: "应用所有修改"
                    onClicked: ChatStyle.applyAll()
                }
                AccentButton {
                    objectName: "restoreStyleButton"
                    text: "恢复默认数值"
                    outlined: true
                    onClicked: ChatStyle.restoreDefaults()
                }
            }
        }
    }
}
