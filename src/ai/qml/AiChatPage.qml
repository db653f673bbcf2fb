import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// The conversation screen of the open chat: the current student in the title with the
// settings, clear and save buttons, the messages (built lazily, newest at the bottom), the
// status line while the model answers, the composer and the strip of usual students.
// Everything it does goes through AiChatController; the controller starts whenever a chat
// opens, before this page shows it.
SubPage {
    id: page
    objectName: "aiChatPage"
    pageTitle: AiChatController.title

    property bool stripShown: false
    // The turn to bring into view, by its index in the conversation (Navigation.openChat's
    // argument: a search result's or a notification's turn); -1: the newest, as for a tap
    // on the chat's row. Where the list goes for it is this page's to decide.
    property int messageIndex: -1
    // The turn that lights up once it is brought into view; -1 when none does.
    property int flashPosition: -1

    // The newest message: at once, or animated in 200 ms with an ease-out curve. From far
    // away the glide starts one screen before the newest message (the bubbles in between are
    // never built), and it ends exactly on the newest message even when the heights of the
    // bubbles it passed differ from the list's estimate.
    function showNewest(animated) {
        if (!list.visible || list.count === 0)
            return
        scrollAnimation.stop()
        list.heldRow = -1
        if (!animated) {
            list.positionViewAtBeginning()
            return
        }
        let from = list.contentY
        list.positionViewAtBeginning()
        const to = list.contentY
        if (Math.abs(to - from) < 0.5)
            return
        if (Math.abs(to - from) > list.height)
            from = to + (from < to ? -list.height : list.height)
        list.contentY = from
        scrollAnimation.from = from
        scrollAnimation.to = to
        scrollAnimation.start()
    }

    // The turn of `messageIndex` in the middle of the list, built there at once however long
    // the conversation is, and held there while the list settles its size; a turn the
    // conversation no longer has shows the newest instead.
    function showMessage() {
        const row = list.model.rowOf(page.messageIndex)
        if (row < 0) {
            page.showNewest(false)
            return
        }
        scrollAnimation.stop()
        list.heldRow = row
        list.positionViewAtIndex(row, ListView.Center)
        page.flashPosition = page.messageIndex
        flashEnd.restart()
    }
    Timer {
        id: flashEnd
        interval: 1200
        onTriggered: page.flashPosition = -1
    }
    Component.onCompleted: if (messageIndex >= 0) Qt.callLater(page.showMessage)

    Connections {
        target: AiChatController
        function onJumpToNewestRequested() {
            if (page.messageIndex >= 0)
                page.showMessage()
            else
                page.showNewest(false)
        }
        function onScrollToNewestRequested() { page.showNewest(true) }
    }

    Component {
        id: configDialogComponent
        AiChatConfigDialog {}
    }

    // The bubble menu is made on its first use.
    Component {
        id: bubbleMenuComponent
        BubbleMenu {}
    }
    property BubbleMenu bubbleMenu: null
    function openBubbleMenu(row, item, point) {
        if (!bubbleMenu)
            bubbleMenu = bubbleMenuComponent.createObject(page)
        const at = item.mapToItem(page, point.x, point.y)
        bubbleMenu.openFor(row, at.x, at.y)
    }
    function showConfig() {
        const dialog = configDialogComponent.createObject(page)
        dialog.closed.connect(() => Qt.callLater(() => dialog.destroy()))
        dialog.start()
    }

    headerActions: [
        HeaderButton {
            objectName: "configButton"
            iconName: "settings"
            tip: "API 设置"
            onClicked: page.showConfig()
        },
        HeaderButton {
            objectName: "clearButton"
            iconName: "delete"
            tip: "清除对话"
            onClicked: AiChatController.askToClear()
        },
        HeaderButton {
            objectName: "saveButton"
            iconName: "save"
            tip: "保存对话"
            onClicked: AiChatController.save()
        }
    ]

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: AppSettings.denpendTheme
                   ? (Theme.dark ? Qt.lighter(Theme.background, 1.25) : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.05))
                   : AppSettings.chatBackGroundColor
            clip: true

            ListView {
                id: list
                objectName: "messageList"
                anchors.fill: parent
                // Newest first, laid out from the bottom: the list opens at the newest
                // message and builds only the bubbles on screen and a little margin.
                verticalLayoutDirection: ListView.BottomToTop
                model: ReversedRowsModel { sourceModel: ConversationModel }
                cacheBuffer: 240
                boundsBehavior: Flickable.StopAtBounds
                // One stop for Tab; the arrow keys then go through the turns, starting at
                // the turn a search brought into view or else the newest, and the list follows.
                Accessible.role: Accessible.List
                Accessible.name: "消息"
                activeFocusOnTab: count > 0
                currentIndex: -1
                highlightFollowsCurrentItem: false
                onActiveFocusChanged: if (activeFocus) currentIndex = heldRow >= 0 ? heldRow : 0
                onCurrentIndexChanged: if (activeFocus && currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Contain)
                // Whether the newest message is in view; the list keeps it there when its
                // height changes (the student strip opens, the window is resized).
                property bool atNewest: true
                onContentYChanged: if (!resizing) atNewest = atYEnd
                property bool resizing: false
                // The row a jump brought into view, kept there until the list is moved.
                property int heldRow: -1
                onMovementStarted: heldRow = -1
                onHeightChanged: {
                    if (heldRow >= 0) {
                        resizing = true
                        positionViewAtIndex(heldRow, ListView.Center)
                        resizing = false
                        return
                    }
                    if (!atNewest)
                        return
                    resizing = true
                    positionViewAtBeginning()
                    resizing = false
                }
                // The bottom of the list: the answer being streamed, then a margin.
                header: Column {
                    width: ListView.view.width
                    TypingBubble {
                        width: parent.width
                        onImplicitHeightChanged: if (list.atNewest) list.positionViewAtBeginning()
                    }
                    Item { width: 1; height: 10 }
                }
                footer: Item { height: 10 }
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                delegate: MessageBubble {
                    required property var bubble
                    required property var contents
                    required property int index
                    width: ListView.view.width
                    description: bubble
                    position: list.count - 1 - index
                    flashing: position === page.flashPosition
                    focus: ListView.isCurrentItem
                    TapHandler {
                        onDoubleTapped: AiChatController.copyFirstContent(contents)
                        onLongPressed: if (!Shell.landscape) page.openBubbleMenu(position, parent, point.position)
                    }
                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: eventPoint => page.openBubbleMenu(position, parent, eventPoint.position)
                    }
                }

                NumberAnimation {
                    id: scrollAnimation
                    target: list
                    property: "contentY"
                    duration: 200
                    easing.type: Easing.Bezier
                    easing.bezierCurve: [0.165, 0.84, 0.44, 1.0, 1, 1]
                    onFinished: list.positionViewAtBeginning()
                }
            }

            Label {
                textFormat: Text.PlainText
                objectName: "emptyConversation"
                anchors.centerIn: parent
                visible: list.count === 0
                text: "开始 AI 对话"
                color: "grey"
                font.pixelSize: 16
            }

            // The status line floats above the newest message while the model answers.
            Rectangle {
                objectName: "statusLine"
                visible: AiChatController.busy
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 8
                width: statusRow.implicitWidth + 24
                height: 30
                radius: 15
                color: Theme.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.06)
                Row {
                    id: statusRow
                    anchors.centerIn: parent
                    spacing: 8
                    TypingDots { anchors.verticalCenter: parent.verticalCenter }
                    Label {
                        textFormat: Text.PlainText
                        objectName: "statusText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: AiChatController.statusText
                        color: Theme.subtleForeground
                        font.pixelSize: 13
                    }
                }
            }
        }

        AiChatComposer {
            Layout.fillWidth: true
            onAvatarTapped: page.stripShown = !page.stripShown
        }

        UsualStudentStrip {
            Layout.fillWidth: true
            visible: page.stripShown
        }
    }
}
