import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// The "消息" page: the search field, the students whose birthday is near (when there are
// any), then one card per chat group. The birthday card stays in place while the groups
// scroll. While the field holds words the results of the search over every chat take the
// place of the groups; Ctrl+F reaches the field from anywhere on the main page.
Page {
    id: page
    objectName: "chatListPage"
    // Room kept free under the last group (the portrait page's add button sits there).
    property real listBottomMargin: 12
    background: Item {}

    function leaveSearch() {
        results.currentIndex = -1
        groups.forceActiveFocus()
    }

    function focusSearch() {
        searchField.forceActiveFocus()
        searchField.selectAll()
    }
    // From anywhere on the main page, its settings section included (which then gives way
    // to the chats).
    Shortcut {
        sequence: StandardKey.Find
        context: Qt.WindowShortcut
        enabled: Navigation.mainPageInFront
        onActivated: {
            Navigation.showSection(Navigation.Conversations)
            if (searchField.visible)
                page.focusSearch()
            else
                Qt.callLater(page.focusSearch)
        }
    }
    Binding {
        target: ChatSearch.results
        property: "highlightColor"
        value: Theme.primary
    }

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

        ChatSearchField {
            id: searchField
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            onLeaving: page.leaveSearch()
            onResultsWanted: {
                if (results.count > 0) {
                    results.currentIndex = 0
                    results.forceActiveFocus()
                }
            }
            onAccepted: ChatSearch.activate(results.count > 0 ? 0 : -1)
        }

        Label {
            textFormat: Text.PlainText
            objectName: "searchUnreadable"
            visible: ChatSearch.active && text.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 6
            text: ChatSearch.unreadableText
            color: Theme.error
            font.pixelSize: Theme.textSize - 2
        }

        ListView {
            id: results
            objectName: "searchResults"
            visible: ChatSearch.active
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 6
            clip: true
            model: ChatSearch.results
            currentIndex: -1
            bottomMargin: page.listBottomMargin
            boundsBehavior: Flickable.StopAtBounds
            highlightMoveDuration: 0
            keyNavigationEnabled: false
            activeFocusOnTab: count > 0
            onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
            Accessible.role: Accessible.List
            Accessible.name: "搜索结果"
            ScrollBar.vertical: ScrollBar {}
            // The next page of results when the list reaches its end.
            onAtYEndChanged: if (atYEnd && count > 0) ChatSearch.fetchMore()
            onCountChanged: if (count === 0) currentIndex = -1
            delegate: SearchResultRow {
                width: results.width
                current: ListView.isCurrentItem && results.activeFocus
                onClicked: {
                    results.currentIndex = index
                    ChatSearch.choose(index)
                }
            }
            Keys.onShortcutOverride: event => event.accepted = event.key === Qt.Key_Escape
            Keys.onEscapePressed: {
                ChatSearch.clear()
                page.leaveSearch()
            }
            Keys.onUpPressed: {
                if (currentIndex <= 0)
                    searchField.forceActiveFocus()
                else
                    decrementCurrentIndex()
            }
            Keys.onDownPressed: incrementCurrentIndex()
            Keys.onReturnPressed: ChatSearch.activate(currentIndex)
            Keys.onEnterPressed: ChatSearch.activate(currentIndex)
            Keys.onSpacePressed: ChatSearch.activate(currentIndex)

            Label {
                textFormat: Text.PlainText
                objectName: "searchState"
                anchors.horizontalCenter: parent.horizontalCenter
                y: 40
                visible: results.count === 0 && text.length > 0
                text: ChatSearch.stateText
                color: Theme.subtleForeground
            }
        }

        BirthdayCard {
            visible: rows.length > 0 && !ChatSearch.active
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 12
        }

        ListView {
            id: groups
            objectName: "groupList"
            visible: !ChatSearch.active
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
        visible: groups.count === 0 && ChatListStore.loaded && !ChatSearch.active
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
