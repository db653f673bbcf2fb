import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// Long operations: title, message, bar and percentage. The user cannot dismiss it.
Popup {
    id: popup
    objectName: "progressDialog"
    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: Overlay.overlay
    width: Math.min(380, (parent ? parent.width : 380) - 40)
    padding: 22
    visible: Interaction.progressShown
    background: Rectangle {
        color: Theme.dialog
        radius: Theme.dialogRadius
    }
    contentItem: ColumnLayout {
        spacing: 10
        Label {
            textFormat: Text.PlainText
            objectName: "progressTitle"
            text: Interaction.progressTitle
            font.pixelSize: 18
            font.bold: true
            color: Theme.foreground
            Layout.fillWidth: true
            wrapMode: Text.Wrap
        }
        Label {
            textFormat: Text.PlainText
            text: Interaction.progressMessage
            color: Theme.subtleForeground
            Layout.fillWidth: true
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            ProgressBar {
                Layout.fillWidth: true
                value: Interaction.progressValue
            }
            Label {
                textFormat: Text.PlainText
                objectName: "progressPercent"
                text: Math.floor(Interaction.progressValue * 100) + "%"
                color: Theme.foreground
            }
        }
    }
}
