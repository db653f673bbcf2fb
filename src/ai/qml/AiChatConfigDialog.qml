import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// "AI 会话配置": the conversation's provider, model (typed or chosen from the refreshed
// list), system prompt, the two tool switches, the workspace folder, the persona switch
// with the system message it sends, and the switch that brings back the recent turns. The dialog works on
// copies; choosing another provider applies it at once, "确定" applies the rest and writes
// the conversation's settings file.
AppDialog {
    id: dialog
    objectName: "aiChatConfigDialog"
    title: "AI 会话配置"
    width: Math.min(560, (parent ? parent.width : 560) - 32)
    closePolicy: Popup.CloseOnEscape

    property string provider
    property var providers: []

    // Takes the starting copies (this also starts a model-list refresh) and opens.
    function start() {
        const data = AiChatController.configDialogData()
        providers = data.providers
        provider = data.provider
        let index = 0
        for (let i = 0; i < providers.length; ++i)
            if (providers[i].id === provider)
                index = i
        providerBox.currentIndex = providers.length > 0 ? index : -1
        modelField.text = data.model
        promptField.text = data.systemPrompt
        toolsSwitch.checked = data.tools
        workspaceSwitch.checked = data.workspace
        workspaceField.text = data.workspacePath
        personaSwitch.checked = data.persona
        memorySwitch.checked = data.memory
        open()
    }

    component Caption: Label {
        textFormat: Text.PlainText
        color: Theme.subtleForeground
        font.pixelSize: 13
        Layout.topMargin: 6
    }

    contentItem: Flickable {
        implicitHeight: Math.min(form.implicitHeight, (dialog.parent ? dialog.parent.height : 600) - 200)
        contentHeight: form.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        ColumnLayout {
            id: form
            width: parent.width
            spacing: 4

            ComboBox {
                id: providerBox
                objectName: "providerBox"
                Accessible.name: "模型供应商"
                Layout.fillWidth: true
                model: dialog.providers
                textRole: "name"
                valueRole: "id"
                onActivated: index => {
                    dialog.provider = valueAt(index)
                    modelField.text = AiChatController.chooseProvider(dialog.provider)
                }
            }

            Caption { text: "模型" }
            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                TextField {
                    id: modelField
                    objectName: "modelField"
                    Accessible.name: "模型"
                    Layout.fillWidth: true
                    selectByMouse: true
                    rightPadding: 40
                    ToolButton {
                        objectName: "modelMenuButton"
                        Accessible.name: "模型列表"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        implicitWidth: 36
                        implicitHeight: 36
                        onClicked: modelMenu.open()
                        contentItem: Item {
                            AppIcon {
                                anchors.centerIn: parent
                                size: 20
                                name: "chevron-down"
                                color: Theme.subtleForeground
                            }
                        }
                    }
                    Menu {
                        id: modelMenu
                        objectName: "modelMenu"
                        y: modelField.height
                        width: modelField.width
                        Instantiator {
                            model: AiChatController.modelMenu
                            delegate: MenuItem {
                                required property string modelData
                                text: modelData
                                onTriggered: modelField.text = modelData
                            }
                            onObjectAdded: (index, object) => modelMenu.insertItem(index, object)
                            onObjectRemoved: (index, object) => modelMenu.removeItem(object)
                        }
                    }
                }
                Item {
                    Layout.preferredWidth: 44
                    Layout.preferredHeight: 44
                    ToolButton {
                        objectName: "refreshModelsButton"
                        Accessible.name: "刷新模型列表"
                        anchors.fill: parent
                        visible: !AiChatController.loadingModels
                        hoverEnabled: true
                        ToolTip.visible: hovered
                        ToolTip.text: "刷新模型列表"
                        ToolTip.delay: 500
                        onClicked: AiChatController.refreshModels()
                        contentItem: Item {
                            AppIcon {
                                anchors.centerIn: parent
                                size: 22
                                name: "refresh"
                                color: Theme.foreground
                            }
                        }
                    }
                    BusyIndicator {
                        objectName: "modelsLoading"
                        anchors.centerIn: parent
                        width: 26
                        height: 26
                        running: AiChatController.loadingModels
                        visible: running
                    }
                }
            }

            Caption { text: "系统提示词" }
            ScrollView {
                id: promptScroll
                Layout.fillWidth: true
                // Up to three lines; longer prompts scroll.
                Layout.preferredHeight: Math.min(promptField.implicitHeight,
                                                 promptMetrics.height * 3 + promptField.topPadding + promptField.bottomPadding)
                TextArea {
                    id: promptField
                    objectName: "promptField"
                    Accessible.name: "系统提示词"
                    placeholderText: "You are a student."
                    wrapMode: TextEdit.Wrap
                    selectByMouse: true
                }
            }
            FontMetrics { id: promptMetrics; font: promptField.font }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 8
                Label {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: "模型工具（差分图片 列出/查看/发送）"
                    wrapMode: Text.Wrap
                    color: Theme.foreground
                }
                AppSwitch { id: toolsSwitch; objectName: "toolsSwitch"; Accessible.name: "模型工具（差分图片 列出/查看/发送）" }
            }
            RowLayout {
                Layout.fillWidth: true
                Label {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: "工作区（模型可读写本地目录，默认关闭）"
                    wrapMode: Text.Wrap
                    color: Theme.foreground
                }
                AppSwitch { id: workspaceSwitch; objectName: "workspaceSwitch"; Accessible.name: "工作区（模型可读写本地目录，默认关闭）" }
            }

            ColumnLayout {
                Layout.fillWidth: true
                visible: workspaceSwitch.checked
                spacing: 2
                Caption { text: "工作区目录" }
                TextField {
                    id: workspaceField
                    objectName: "workspaceField"
                    Accessible.name: "工作区目录"
                    Layout.fillWidth: true
                    selectByMouse: true
                }
                Label {
                    textFormat: Text.PlainText
                    text: "模型可在该目录内列出 / 读取 / 写入文件"
                    color: Theme.subtleForeground
                    font.pixelSize: 12
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Label {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: "使用学生资料作为角色设定"
                    wrapMode: Text.Wrap
                    color: Theme.foreground
                }
                AppSwitch {
                    id: personaSwitch
                    objectName: "personaSwitch"
                    Accessible.name: "使用学生资料作为角色设定"
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                visible: personaSwitch.checked
                spacing: 2
                Caption { text: "将发送的系统提示词" }
                Label {
                    objectName: "systemMessagePreview"
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: AiChatController.systemMessagePreview(personaSwitch.checked, promptField.text)
                    wrapMode: Text.Wrap
                    color: Theme.subtleForeground
                    font.pixelSize: 12
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Label {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: "打开时带上最近的聊天记录"
                    wrapMode: Text.Wrap
                    color: Theme.foreground
                }
                AppSwitch {
                    id: memorySwitch
                    objectName: "memorySwitch"
                    Accessible.name: "打开时带上最近的聊天记录"
                }
            }
        }
    }

    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        background: Item {}
        Button {
            objectName: "configCancel"
            text: "取消"
            flat: true
            onClicked: dialog.close()
        }
        Button {
            objectName: "configConfirm"
            text: "确定"
            flat: true
            font.bold: true
            onClicked: {
                AiChatController.saveConfig(dialog.provider, promptField.text, modelField.text,
                                            toolsSwitch.checked, workspaceSwitch.checked, workspaceField.text,
                                            personaSwitch.checked, memorySwitch.checked)
                dialog.close()
            }
        }
    }
}
