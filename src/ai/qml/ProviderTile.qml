import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// One provider on the "模型供应商" page: name, address and enable switch; expanded, the
// API key, the custom address, the default model and the fetched model list.
ColumnLayout {
    id: tile
    required property string modelData
    required property int index
    readonly property string providerId: modelData
    readonly property var row: ProviderSettings.rows[index]
    property bool expanded: false
    objectName: "providerTile_" + providerId
    spacing: 0

    RowButton {
        id: header
        objectName: "providerHeader_" + tile.providerId
        text: tile.row.name
        Accessible.description: tile.row.subtitle
        Layout.fillWidth: true
        implicitHeight: tile.row.subtitle.length > 0 ? 66 : 56
        leftPadding: 16
        rightPadding: 12
        background: Rectangle {
            radius: Theme.rowRadius
            color: header.down ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.14)
                 : header.hovered ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06)
                 : "transparent"
        }
        contentItem: RowLayout {
            spacing: 12
            AppIcon {
                name: "chevron-down"
                size: 20
                color: Theme.subtleForeground
                rotation: tile.expanded ? 0 : -90
                Behavior on rotation { NumberAnimation { duration: 150 } }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    textFormat: Text.PlainText
                    objectName: "providerName"
                    Layout.fillWidth: true
                    text: tile.row.name
                    font.pixelSize: Theme.largeTextSize
                    font.bold: tile.row.enabled
                    color: Theme.foreground
                    elide: Text.ElideRight
                }
                Label {
                    textFormat: Text.PlainText
                    objectName: "providerSubtitle_" + tile.providerId
                    Layout.fillWidth: true
                    visible: tile.row.subtitle.length > 0
                    text: tile.row.subtitle
                    font.pixelSize: Theme.textSize - 1
                    color: tile.row.enabled ? (Theme.dark ? Theme.accent : Qt.darker(Theme.primary, 1.1)) : Theme.subtleForeground
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            AppSwitch {
                objectName: "providerSwitch_" + tile.providerId
                Accessible.name: "启用 " + tile.row.name
                checked: tile.row.enabled
                onToggled: {
                    const on = checked
                    checked = Qt.binding(() => tile.row.enabled)
                    ProviderSettings.setEnabled(tile.providerId, on)
                }
            }
        }
        onClicked: tile.expanded = !tile.expanded
    }

    ColumnLayout {
        objectName: "providerBody_" + tile.providerId
        visible: tile.expanded
        Layout.fillWidth: true
        Layout.leftMargin: 48
        Layout.rightMargin: 16
        Layout.bottomMargin: 12
        spacing: 6

        Label {
            textFormat: Text.PlainText
            text: "API KEY"
            font.pixelSize: Theme.textSize - 1
            font.bold: true
            color: Theme.subtleForeground
        }
        TextField {
            objectName: "apiKeyField_" + tile.providerId
            Accessible.name: "API KEY"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            placeholderText: "sk-xxxxxxxx…"
            selectByMouse: true
            // Filled once from the stored key; every edit is stored (trimmed) at once.
            Component.onCompleted: text = tile.row.apiKey
            onTextEdited: ProviderSettings.setApiKey(tile.providerId, text)
        }
        Label {
            textFormat: Text.PlainText
            visible: tile.providerId === "custom"
            Layout.topMargin: 4
            text: "API 基础地址"
            font.pixelSize: Theme.textSize - 1
            font.bold: true
            color: Theme.subtleForeground
        }
        TextField {
            objectName: "customUrlField_" + tile.providerId
            Accessible.name: "API 基础地址"
            visible: tile.providerId === "custom"
            Layout.fillWidth: true
            placeholderText: "https://api.example.com/v1/"
            selectByMouse: true
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
            Component.onCompleted: text = tile.row.customUrl
            onTextEdited: ProviderSettings.setCustomUrl(tile.providerId, text)
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 8
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "流式输出"
                color: Theme.foreground
            }
            AppSwitch {
                objectName: "streamSwitch_" + tile.providerId
                Accessible.name: "流式输出"
                checked: tile.row.stream
                onToggled: {
                    const on = checked
                    checked = Qt.binding(() => tile.row.stream)
                    ProviderSettings.setStreaming(tile.providerId, on)
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 8
            Label {
                textFormat: Text.PlainText
                objectName: "defaultModel_" + tile.providerId
                Layout.fillWidth: true
                text: "默认模型：" + tile.row.defaultModelText
                color: Theme.foreground
                elide: Text.ElideRight
            }
            Item {
                Layout.preferredWidth: Math.max(fetchButton.implicitWidth, 40)
                Layout.preferredHeight: 40
                AccentButton {
                    id: fetchButton
                    objectName: "fetchModels_" + tile.providerId
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !tile.row.fetching
                    outlined: true
                    implicitHeight: 36
                    leftPadding: 14
                    rightPadding: 14
                    text: "获取模型列表"
                    onClicked: ProviderSettings.requestModels(tile.providerId)
                }
                BusyIndicator {
                    objectName: "fetchSpinner_" + tile.providerId
                    anchors.centerIn: parent
                    visible: tile.row.fetching
                    running: visible
                    implicitWidth: 32
                    implicitHeight: 32
                }
            }
        }
        Label {
            textFormat: Text.PlainText
            objectName: "modelsHint_" + tile.providerId
            visible: tile.row.models.length === 0
            Layout.fillWidth: true
            text: "展开后点击「获取模型列表」拉取该供应商模型"
            font.pixelSize: Theme.textSize - 1
            color: Theme.subtleForeground
            wrapMode: Text.Wrap
        }
        Repeater {
            model: tile.row.models
            delegate: RowButton {
                id: modelRow
                required property string modelData
                required property int index
                readonly property bool isDefault: modelData === tile.row.checkedModel
                objectName: "model_" + tile.providerId + "_" + index
                text: modelData
                Layout.fillWidth: true
                implicitHeight: 42
                leftPadding: 10
                rightPadding: 10
                background: Rectangle {
                    radius: 8
                    color: modelRow.isDefault ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)
                         : modelRow.hovered ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06)
                         : "transparent"
                }
                contentItem: RowLayout {
                    spacing: 8
                    Label {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: modelRow.modelData
                        color: Theme.foreground
                        font.bold: modelRow.isDefault
                        elide: Text.ElideRight
                    }
                    AppIcon {
                        objectName: "modelCheck"
                        visible: modelRow.isDefault
                        name: "check"
                        size: 20
                        color: Theme.dark ? Theme.accent : Qt.darker(Theme.primary, 1.1)
                    }
                }
                onClicked: ProviderSettings.chooseModel(tile.providerId, modelData)
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        implicitHeight: 1
        visible: tile.index < ProviderSettings.providerIds.length - 1
        color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.18)
    }
}
