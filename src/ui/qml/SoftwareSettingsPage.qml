import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// "软件设置": theme, dark mode, custom colours, expressive style, auto-save, answer
// notifications, chat background, font size and the user font.
SubPage {
    id: page
    objectName: "softwareSettingsPage"
    pageTitle: "软件设置"

    Component {
        id: pickerComponent
        ColourPickerDialog {}
    }
    function pickColour(initial, apply) {
        const d = pickerComponent.createObject(page, { initial: initial })
        d.picked.connect(c => { apply(c); Qt.callLater(() => d.destroy()) })
        d.open()
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 8

            SettingsGroup {
                title: "外观"
                Layout.topMargin: 8
                SettingsRow {
                    objectName: "themeRow"
                    iconName: "palette"
                    title: "主题模式"
                    trailing: ComboBox {
                        id: themeBox
                        objectName: "themeBox"
                        width: 140
                        textRole: "text"
                        valueRole: "value"
                        model: [{ text: "Wrenlet", value: 0 }, { text: "自定义", value: 99 }]
                        currentIndex: AppSettings.themeIndex === 99 ? 1 : AppSettings.themeIndex === 0 ? 0 : -1
                        displayText: AppSettings.themeIndex === 1 ? "深色主题"
                                   : AppSettings.themeIndex === 2 ? "蓝色主题" : currentText
                        onActivated: index => Theme.setThemeIndex(valueAt(index))
                    }
                }
                SettingsRow {
                    objectName: "darkModeRow"
                    iconName: "dark-mode"
                    title: "深色模式"
                    subtitle: "当主题模式为Wrenlet时不可用"
                    enabled: AppSettings.themeIndex !== 0
                    trailing: ComboBox {
                        objectName: "darkModeBox"
                        width: 140
                        enabled: AppSettings.themeIndex !== 0
                        model: ["亮色模式", "深色模式", "跟随系统"]
                        currentIndex: AppSettings.darkModeOption >= 0 && AppSettings.darkModeOption <= 2
                                      ? AppSettings.darkModeOption : 2
                        onActivated: index => Theme.setDarkMode(index)
                    }
                }
                SettingsRow {
                    objectName: "customColourRow"
                    iconName: "palette"
                    title: "自定义主题颜色"
                    enabled: AppSettings.themeIndex === 99
                    trailing: ColourSwatch {
                        visible: !AppSettings.denpendTheme
                        color: AppSettings.customAppThemeColor
                    }
                    onClicked: page.pickColour(AppSettings.customAppThemeColor, c => Theme.setCustomThemeColor(c))
                }
                SettingsRow {
                    objectName: "expressiveRow"
                    iconName: "star"
                    title: "Material Design 3 Expressive"
                    subtitle: "更鲜明的Material3风格"
                    trailing: AppSwitch {
                        objectName: "expressiveSwitch"
                        checked: AppSettings.useM3Expressive
                        onToggled: {
                            const on = checked
                            checked = Qt.binding(() => AppSettings.useM3Expressive)
                            Theme.setExpressive(on)
                        }
                    }
                    onClicked: Theme.setExpressive(!AppSettings.useM3Expressive)
                }
                SettingsRow {
                    objectName: "autoSaveRow"
                    iconName: "save"
                    title: "自动保存聊天"
                    trailing: AppSwitch {
                        objectName: "autoSaveSwitch"
                        checked: AppSettings.autoSaveMessage
                        onToggled: {
                            const on = checked
                            checked = Qt.binding(() => AppSettings.autoSaveMessage)
                            SettingsActions.setAutoSave(on)
                        }
                    }
                    onClicked: SettingsActions.setAutoSave(!AppSettings.autoSaveMessage)
                }
                SettingsRow {
                    objectName: "newMessageNoticeRow"
                    iconName: "notifications"
                    title: "新消息通知"
                    trailing: AppSwitch {
                        objectName: "newMessageNoticeSwitch"
                        checked: AppSettings.newMessageNotice
                        onToggled: {
                            const on = checked
                            checked = Qt.binding(() => AppSettings.newMessageNotice)
                            SettingsActions.setNewMessageNotice(on)
                        }
                    }
                    onClicked: SettingsActions.setNewMessageNotice(!AppSettings.newMessageNotice)
                }
            }

            SettingsGroup {
                title: "聊天"
                SettingsRow {
                    objectName: "dependThemeRow"
                    iconName: "wallpaper"
                    title: "背景跟随主题"
                    trailing: AppSwitch {
                        objectName: "dependThemeSwitch"
                        checked: AppSettings.denpendTheme
                        onToggled: {
                            const on = checked
                            checked = Qt.binding(() => AppSettings.denpendTheme)
                            SettingsActions.setDependTheme(on)
                        }
                    }
                    onClicked: SettingsActions.setDependTheme(!AppSettings.denpendTheme)
                }
                SettingsRow {
                    objectName: "chatBackgroundRow"
                    iconName: "image"
                    title: "聊天背景颜色"
                    enabled: !AppSettings.denpendTheme
                    trailing: ColourSwatch {
                        visible: !AppSettings.denpendTheme
                        color: AppSettings.chatBackGroundColor
                    }
                    onClicked: page.pickColour(AppSettings.chatBackGroundColor, c => SettingsActions.setChatBackgroundColour(c))
                }
                SettingsRow {
                    objectName: "chatStyleRow"
                    iconName: "chat-bubble"
                    title: "自定义对话框"
                    showArrow: true
                    onClicked: Navigation.openOnTop(Pages.ChatStyle)
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 18
                    Layout.rightMargin: 14
                    Layout.topMargin: 8
                    spacing: 0
                    RowLayout {
                        spacing: 16
                        AppIcon {
                            name: "format-size"
                            color: Theme.dark ? Theme.foreground : Qt.darker(Theme.primary, 1.25)
                        }
                        Label {
                            textFormat: Text.PlainText
                            objectName: "fontSizeTitle"
                            text: "软件字号(" + fontSlider.value.toFixed(2) + ")"
                            font.pixelSize: Theme.largeTextSize
                            color: Theme.foreground
                        }
                    }
                    Slider {
                        id: fontSlider
                        objectName: "fontSizeSlider"
                        Layout.fillWidth: true
                        from: 10
                        to: 20
                        value: SettingsActions.fontSizeStart()
                        onPressedChanged: if (!pressed) SettingsActions.setAppFontSize(value)
                    }
                }
                SettingsRow {
                    objectName: "fontRow"
                    iconName: "font"
                    title: "软件字体"
                    trailing: Label {
                        textFormat: Text.PlainText
                        objectName: "fontState"
                        text: AppSettings.customFont.length > 0 ? "已配置" : "未配置"
                        color: Theme.subtleForeground
                    }
                    onClicked: SettingsActions.chooseFont()
                }
            }
        }
    }
}
