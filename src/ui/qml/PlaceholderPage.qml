import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// Stands in for a page that a later part of the application provides.
SubPage {
    id: page
    objectName: "placeholderPage"
    property string message: "该功能将在后续版本中提供"
    property string iconName: "widgets"

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 360)
        spacing: 14
        AppIcon {
            Layout.alignment: Qt.AlignHCenter
            name: page.iconName
            size: 56
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.8)
        }
        Label {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: page.pageTitle
            font.pixelSize: 20
            font.bold: true
            color: Theme.foreground
        }
        Label {
            textFormat: Text.PlainText
            objectName: "placeholderMessage"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: page.message
            color: Theme.subtleForeground
        }
    }
}
