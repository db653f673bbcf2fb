import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// The "消息" page: the students whose birthday is near (when there are any), then one
// card per chat group. The birthday card stays in place while the groups scroll.
Page {
    id: page
    objectName: "chatListPage"
    // Room kept free under the last group (the portrait page's add button sits there).
    property real listBottomMargin: 12
    background: Item {}

    // The arrow keys go from entry to entry (the birthday header, the group headers, the
    // rows of the open group), in the order Tab takes.
    function step(forward) {
        const start = Window.activeFocusItem
        let item = start
        for (let i = 0; i < 500 && item; ++i) {
            item = item.nextItemInFocusChain(forward)
            if (!item || item === start)
                return
            if (item.chatListEntry === true && page.holds(item)) {
                item.forceActiveFocus(Qt.TabFocusReason)
                return
            }
        }
    }
    function holds(item) {
        for (let p = item; p; p = p.parent) {
            if (p === page)
                return true
        }
        return false
    }
    Keys.onUpPressed: step(false)
    Keys.onDownPressed: step(true)

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        BirthdayCard {
            visible: rows.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 12
        }

        ListView {
            id: groups
            objectName: "groupList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: ChatListModel
            bottomMargin: page.listBottomMargin
            boundsBehavior: Flickable.StopAtBounds
            keyNavigationEnabled: false
            Accessible.name: "聊天列表"
            ScrollBar.vertical: ScrollBar {}
            delegate: ChatGroupCard {
                width: groups.width
                onMenuRequested: groupMenu.show(index, groupName)
                onChatMenuRequested: (tileIndex, unreadNum, title) => chatMenu.show(index, tileIndex, unreadNum, title)
            }
        }
    }

    ColumnLayout {
        objectName: "noGroups"
        visible: groups.count === 0 && ChatListStore.loaded
        anchors.centerIn: parent
        spacing: 10
        AppIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "chat-bubble"
            size: 44
            color: Qt.rgba(Theme.subtleForeground.r, Theme.subtleForeground.g, Theme.subtleForeground.b, 0.5)
        }
        Label {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            text: "暂无分组，请先创建分组"
            color: Theme.subtleForeground
        }
    }

    // The menus are made when first opened, not with the page. A popup takes its loader as
    // its parent, so the loader spans the page the menus are sized by.
    Loader {
        id: groupMenu
        anchors.fill: parent
        active: false
        source: "GroupMenuDialog.qml"
        function show(index, name) {
            active = true
            item.show(index, name)
        }
    }
    Loader {
        id: chatMenu
        anchors.fill: parent
        active: false
        source: "ChatMenuDialog.qml"
        function show(group, tile, unreadNum, title) {
            active = true
            item.show(group, tile, unreadNum, title)
        }
    }
}
