import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// A page with the themed app bar: title in "ResourceHanCN" at 20, a back button while
// there is something to go back to.
Page {
    id: page
    property string pageTitle
    property bool showBack: StackView.view !== null && StackView.index > 0
    property alias headerActions: actions.data
    background: Rectangle { color: Theme.background }

    header: Rectangle {
        implicitHeight: 52
        color: Theme.appBarColor
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: page.showBack ? 4 : 18
            anchors.rightMargin: 8
            spacing: 4
            ToolButton {
                objectName: "pageBack"
                visible: page.showBack
                icon.source: "qrc:/assets/icons/back.svg"
                icon.color: Theme.appBarTitleColor
                onClicked: Navigation.back()
            }
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: page.pageTitle
                elide: Text.ElideRight
                color: Theme.appBarTitleColor
                font.family: Theme.titleFamily
                font.pixelSize: Theme.titleSize
                font.bold: true
            }
            Row { id: actions }
        }
    }
}
