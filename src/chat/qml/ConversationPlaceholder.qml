import QtQuick
import Wrenlet

// Shown for an opened chat in a build without the conversation screen.
PlaceholderPage {
    objectName: "conversationPlaceholder"
    // Navigation.openChat's argument, which the conversation screen takes (unused here).
    property int messageIndex: -1
    pageTitle: StudentCatalogue.displayName(OpenConversation.senderId, 0)
    iconName: "chat-bubble"
    message: "AI 聊天界面将在后续版本中提供。"
}
