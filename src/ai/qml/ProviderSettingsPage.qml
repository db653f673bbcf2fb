import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// "模型供应商": which language-model services are enabled, their API keys, the custom
// address and each one's default model.
SubPage {
    id: page
    objectName: "providerSettingsPage"
    pageTitle: "模型供应商"

    Component.onCompleted: ProviderSettings.prepare()
    Component.onDestruction: ProviderSettings.leave()

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 12

            Label {
                textFormat: Text.PlainText
                objectName: "providerHint"
                Layout.fillWidth: true
                Layout.topMargin: 14
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                text: "勾选右侧开关启用供应商（可多选），点击列表展开配置各家 API Key 与模型"
                color: Theme.subtleForeground
                wrapMode: Text.Wrap
            }

            AppCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                implicitHeight: tiles.implicitHeight + 12
                ColumnLayout {
                    id: tiles
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 6
                    spacing: 0
                    Repeater {
                        model: ProviderSettings.providerIds
                        delegate: ProviderTile { Layout.fillWidth: true }
                    }
                }
            }

            Label {
                textFormat: Text.PlainText
                objectName: "enabledSummary"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                text: ProviderSettings.enabledSummary
                color: Theme.foreground
                wrapMode: Text.Wrap
            }
        }
    }
}
