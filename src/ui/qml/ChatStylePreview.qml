import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Wrenlet

// The chat style page's preview: one turn of the preview sender ("演示", two contents)
// drawn with the live chat style. Kept behind this one name so that the conversation's
// own bubble view can take its place.
Item {
    id: preview
    objectName: "chatStylePreview"
    property int sender: 115
    property string name: "演示"
    property var contents: ["你好", "这是一段消息演示"]
    readonly property bool teacher: sender === 1
    implicitHeight: column.implicitHeight + 16

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            visible: !preview.teacher
            Rectangle {
                Layout.alignment: Qt.AlignTop
                implicitWidth: 46
                implicitHeight: 46
                radius: 23
                color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.25)
                Image {
                    anchors.fill: parent
                    anchors.margins: 3
                    source: "qrc:/assets/images/icon/wren.png"
                    sourceSize: Qt.size(80, 80)
                    fillMode: Image.PreserveAspectFit
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Label {
                    text: preview.name
                    font.pixelSize: 15
                    color: Theme.foreground
                }
                Repeater {
                    model: preview.contents
                    delegate: bubbleRow
                }
            }
        }
        Repeater {
            model: preview.teacher ? preview.contents : []
            delegate: bubbleRow
        }
    }

    Component {
        id: bubbleRow
        RowLayout {
            required property string modelData
            required property int index
            Layout.fillWidth: true
            Layout.leftMargin: preview.teacher ? 15 : -8
            Layout.rightMargin: preview.teacher ? 15 : 0
            layoutDirection: preview.teacher ? Qt.RightToLeft : Qt.LeftToRight
            spacing: 0
            Item {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 12
                implicitWidth: 8
                implicitHeight: 10
                IconImage {
                    visible: index === 0
                    anchors.fill: parent
                    source: preview.teacher ? "qrc:/assets/images/chatres/arrow_teacher.webp"
                                            : "qrc:/assets/images/chatres/arrow_left.webp"
                    color: preview.teacher ? AppSettings.senseiBoxColor : AppSettings.normalBoxColor
                }
            }
            Rectangle {
                Layout.topMargin: 5
                Layout.maximumWidth: preview.width * 0.7
                implicitWidth: text.implicitWidth + 20
                implicitHeight: text.implicitHeight + 14
                radius: AppSettings.boxRadius
                color: preview.teacher ? AppSettings.senseiBoxColor : AppSettings.normalBoxColor
                Text {
                    id: text
                    x: 10
                    y: 7
                    width: Math.min(implicitWidth, parent.Layout.maximumWidth - 20)
                    text: modelData
                    wrapMode: Text.Wrap
                    color: preview.teacher ? AppSettings.senseiFontColor : AppSettings.fontColor
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.textSize + 1
                    font.letterSpacing: -0.6
                    font.wordSpacing: -0.6
                    lineHeight: 1.1
                }
            }
            Item { Layout.fillWidth: true }
        }
    }
}
