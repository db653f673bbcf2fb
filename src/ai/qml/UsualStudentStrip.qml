import QtQuick
import QtQuick.Controls
import Wrenlet

// The usual students of the open chat as a row of square avatars, 110 high. Tapping one
// makes it the student (and skin) of this screen: the title, new messages and the tools
// use it; the chat itself keeps its student.
Rectangle {
    id: strip
    objectName: "studentStrip"
    implicitHeight: 110
    color: Theme.dark ? Qt.lighter(Theme.background, 1.1) : Theme.card

    ListView {
        id: row
        objectName: "studentStripList"
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        orientation: ListView.Horizontal
        spacing: 10
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // Read afresh whenever the strip opens or another chat is open.
        model: strip.visible ? (OpenConversation.chatId, AiChatController.usualStudentChoices()) : []
        ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }
        delegate: Item {
            id: entry
            required property var modelData
            objectName: "stripStudent"
            readonly property bool current: modelData.id === AiChatController.currentStudentId
                                            && modelData.skin === AiChatController.currentSkinIndex
            width: 88
            height: row.height
            Rectangle {
                anchors.centerIn: picture
                width: picture.width + 6
                height: picture.height + 6
                radius: 12
                color: "transparent"
                border.width: 2.5
                border.color: Theme.primary
                visible: entry.current
            }
            RoundedImage {
                id: picture
                readonly property var info: shown.avatar
                ShownStudent {
                    id: shown
                    catalogue: StudentCatalogue
                    studentId: entry.modelData.id
                    skinIndex: entry.modelData.skin
                }
                anchors.centerIn: parent
                width: 82
                height: 82
                radius: 10
                cover: true
                source: info.url
                fallback: info.fallback
            }
            TapHandler {
                onTapped: AiChatController.chooseStudent(entry.modelData.id, entry.modelData.skin)
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
}
