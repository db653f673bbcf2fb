import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// "感谢名单".
SubPage {
    id: page
    objectName: "creditsPage"
    pageTitle: "感谢名单"

    readonly property var developers: [
        { name: "点击输入文本-__-", role: "Wrenlet-AI 维护者" },
        { name: "Wrenlet 开发组", role: "界面、主题与设置" },
        { name: "Wrenlet 开发组", role: "学生目录与同步" },
        { name: "Wrenlet 开发组", role: "对话与 AI 聊天" },
        { name: "每一位反馈问题的老师", role: "测试与建议" }
    ]

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 8
            SettingsGroup {
                Layout.topMargin: 8
                title: "主要开发者"
                Repeater {
                    model: page.developers
                    delegate: SettingsRow {
                        required property var modelData
                        iconName: "account"
                        title: modelData.name
                        subtitle: modelData.role
                    }
                }
            }
        }
    }
}
