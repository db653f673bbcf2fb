import QtQuick
import QtQuick.Controls
import Wrenlet

// The search field at the top of the chat list. It hands what is typed to ChatSearch;
// Escape clears it and gives the focus back (`leaving`), Down goes on to the results
// (`resultsWanted`) and Enter is `accepted`.
TextField {
    id: field
    objectName: "chatSearchField"
    placeholderText: "搜索聊天记录"
    Accessible.name: "搜索聊天记录"
    Accessible.role: Accessible.EditableText
    selectByMouse: true
    leftPadding: 34
    rightPadding: clearButton.visible ? 34 : 10
    text: ChatSearch.query
    onTextEdited: ChatSearch.query = text

    signal leaving()
    signal resultsWanted()

    Keys.onShortcutOverride: event => event.accepted = event.key === Qt.Key_Escape
    Keys.onEscapePressed: {
        ChatSearch.clear()
        field.leaving()
    }
    Keys.onDownPressed: field.resultsWanted()

    AppIcon {
        anchors.left: parent.left
        anchors.leftMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        name: "search"
        size: 22
        color: Theme.subtleForeground
    }
    ToolButton {
        id: clearButton
        objectName: "chatSearchClear"
        visible: field.text.length > 0
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 34
        height: 34
        focusPolicy: Qt.NoFocus
        icon.source: "qrc:/assets/icons/close.svg"
        icon.color: Theme.subtleForeground
        icon.width: 18
        icon.height: 18
        text: "清除搜索"
        display: AbstractButton.IconOnly
        Accessible.name: "清除搜索"
        onClicked: {
            ChatSearch.clear()
            field.forceActiveFocus()
        }
    }
}
