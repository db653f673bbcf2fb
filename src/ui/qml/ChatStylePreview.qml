import QtQuick
import Wrenlet

// The chat style page's preview: one turn of the preview sender ("演示", two contents)
// drawn by the conversation's own bubble view with the live chat style, markdown off.
MessageBubble {
    id: preview
    objectName: "chatStylePreview"
    property int sender: 115
    property string name: "演示"
    property var contents: ["你好", "这是一段消息演示"]
    markdown: false
    turn: ({ senderId: preview.sender, sendMessageName: preview.name, messageContentList: preview.contents })
}
