import QtQuick
import QtQuick.Controls

// The root view: hosts the start screen, then the main page.
Item {
    id: root
    objectName: "rootView"

    function goBack() {
        if (stack.depth > 1) {
            stack.pop()
            return true
        }
        return false
    }

    StackView {
        id: stack
        anchors.fill: parent
        initialItem: Page {
            objectName: "startScreen"
            Column {
                anchors.centerIn: parent
                spacing: 16
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Wrenlet-AI"
                    font.pixelSize: 33
                    font.bold: true
                }
            }
        }
    }
}
