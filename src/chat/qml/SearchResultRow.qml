import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// One search result: the student's avatar, the chat's name (with the chat's count on its
// first row) and the snippet with the matches highlighted. The button's text is what a
// screen reader says for the row (an item of a list, as delegates are); a tap or Enter
// chooses it.
ItemDelegate {
    id: row
    objectName: "searchResult_" + index
    required property int index
    required property var senderId
    required property string chatTitle
    required property string snippetMarkup
    required property string chatCountText
    required property string accessibleText
    required property bool firstInChat
    property bool current: false

    text: accessibleText
    Accessible.name: accessibleText
    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    padding: 0
    implicitHeight: 64 + (divider.visible ? 9 : 0)

    background: Item {
        Rectangle {
            objectName: "searchResultDivider"
            id: divider
            visible: row.firstInChat && row.index > 0
            x: 16
            width: parent.width - 32
            y: 4
            height: 1
            color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.25)
        }
        Rectangle {
            anchors.fill: parent
            anchors.topMargin: divider.visible ? 9 : 0
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            radius: 10
            color: row.current ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.16)
                 : row.down ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.14)
                 : row.hovered ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.07)
                 : "transparent"
        }
    }

    contentItem: Item {
        RowLayout {
            anchors.fill: parent
            anchors.topMargin: divider.visible ? 9 : 0
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 12
            StudentAvatar {
                objectName: "searchResultAvatar"
                studentId: row.senderId
                skinIndex: 0
                width: 42
                Layout.preferredWidth: 42
                Layout.preferredHeight: 42
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Label {
                        textFormat: Text.PlainText
                        objectName: "searchResultTitle"
                        Layout.fillWidth: true
                        text: row.chatTitle
                        elide: Text.ElideRight
                        color: Theme.foreground
                        font.bold: true
                    }
                    Label {
                        textFormat: Text.PlainText
                        objectName: "searchResultCount"
                        visible: row.firstInChat && text.length > 0
                        text: row.chatCountText
                        color: Theme.subtleForeground
                        font.pixelSize: Theme.textSize - 2
                    }
                }
                Label {
                    objectName: "searchResultSnippet"
                    Layout.fillWidth: true
                    textFormat: Text.StyledText
                    text: row.snippetMarkup
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.subtleForeground
                    font.pixelSize: Theme.textSize - 1
                }
            }
        }
    }
}
