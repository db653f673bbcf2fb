import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// "学生设置": how student names show, and the entries for nicknames, the teacher's avatar,
// the greeting student and the greeting text.
SubPage {
    id: page
    objectName: "studentSettingsPage"
    pageTitle: "学生设置"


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
                title: "名字显示"
                Layout.topMargin: 8
                SettingsRow {
                    objectName: "familyNameRow"
                    iconName: "person-card"
                    title: "显示学生姓氏"
                    trailing: AppSwitch {
                        objectName: "familyNameSwitch"
                        checked: StudentSettings.showFamilyName
                        onToggled: {
                            const on = checked
                            checked = Qt.binding(() => StudentSettings.showFamilyName)
                            StudentSettings.setShowFamilyName(on)
                        }
                    }
                    onClicked: StudentSettings.setShowFamilyName(!StudentSettings.showFamilyName)
                }
                SettingsRow {
                    objectName: "nameReverseRow"
                    iconName: "refresh"
                    title: "姓名反转"
                    enabled: StudentSettings.reverseEnabled
                    trailing: AppSwitch {
                        objectName: "nameReverseSwitch"
                        enabled: StudentSettings.reverseEnabled
                        checked: StudentSettings.nameReverse
                        onToggled: {
                            const on = checked
                            checked = Qt.binding(() => StudentSettings.nameReverse)
                            StudentSettings.setNameReverse(on)
                        }
                    }
                    onClicked: StudentSettings.setNameReverse(!StudentSettings.nameReverse)
                }
                SettingsRow {
                    objectName: "nameLanguageRow"
                    iconName: "book"
                    title: "学生名字语言"
                    subtitle: StudentSettings.previewName.length > 0 ? "示例：" + StudentSettings.previewName : ""
                    trailing: ComboBox {
                        objectName: "nameLanguageBox"
                        width: 140
                        model: StudentSettings.languageLabels
                        currentIndex: StudentSettings.languageIndex
                        onActivated: index => StudentSettings.setLanguageIndex(index)
                    }
                }
            }

            SettingsGroup {
                title: "学生与问候"
                SettingsRow {
                    objectName: "nicknamesRow"
                    iconName: "edit"
                    title: "学生备注"
                    showArrow: true
                    onClicked: Navigation.openOnTop(Pages.Nicknames)
                }
                SettingsRow {
                    objectName: "teacherAvatarRow"
                    iconName: "account"
                    title: "设置老师头像"
                    trailing: StudentAvatar {
                        studentId: 1
                        width: 32
                    }
                    onClicked: HomeGreeting.changeTeacherAvatar()
                }
                SettingsRow {
                    id: greetingRow
                    objectName: "greetingStudentRow"
                    iconName: "person-clock"
                    title: "自定义学生"
                    readonly property var greetingId: AppSettings.customGreetStudent
                    readonly property bool chosen: greetingId !== undefined && greetingId !== null
                    subtitle: chosen ? greetingStudent.name : "默认（随机）"
                    ShownStudent {
                        id: greetingStudent
                        catalogue: StudentCatalogue
                        studentId: greetingRow.chosen ? greetingRow.greetingId : 0
                    }
                    onClicked: StudentSettings.chooseGreetingStudent()
                }
                SettingsRow {
                    objectName: "greetingTextRow"
                    iconName: "chat-bubble"
                    title: "自定义问候语"
                    subtitle: {
                        const text = AppSettings.customGreetContent
                        return text === undefined || text === null ? "默认（随机）" : text
                    }
                    onClicked: HomeGreeting.editGreetingText()
                }
            }
        }
    }
}
