import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// "请选择学生": the built-in students and the custom students as avatar grids in two tabs,
// a name search over every language (on each change and on Enter), the filter dialog, and
// on the custom tab a button that adds a custom student.
//
// Tapping a student closes the page and hands the id back: the `chosen` signal for a
// page opened by QML, and the answer of the "pickStudent" request it was opened for
// (`requestId`); leaving without choosing answers nothing.
SubPage {
    id: page
    objectName: "studentPickerPage"
    pageTitle: "请选择学生"
    property int requestId: -1
    property bool answered: false
    readonly property int perRow: Shell.landscape ? 12 : 5
    signal chosen(int studentId)

    function choose(studentId) {
        if (answered)
            return
        answered = true
        chosen(studentId)
        if (requestId >= 0)
            Interaction.respond(requestId, studentId)
        if (page.StackView.status === StackView.Active)
            Navigation.close(Pages.StudentPicker)
    }

    Component.onDestruction: {
        if (!answered && requestId >= 0)
            Interaction.respond(requestId, null)
    }

    StudentPickerModel {
        id: picker
        objectName: "pickerModel"
        catalogue: StudentCatalogue
        schools: AppDataFeed.schoolList
    }

    // Enter searches while the picker is the page in front and no dialog is open.
    Shortcut {
        sequences: ["Return", "Enter"]
        context: Qt.ApplicationShortcut
        enabled: page.StackView.status === StackView.Active && !filterDialog.visible && !addDialog.visible
        onActivated: picker.search(searchField.text)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TabBar {
            id: tabs
            objectName: "pickerTabs"
            Layout.fillWidth: true
            TabButton {
                objectName: "pickerTabBuiltIn"
                text: "内置"
            }
            TabButton {
                objectName: "pickerTabCustom"
                text: "自定义"
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 10
            Layout.topMargin: 10
            spacing: 8
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    textFormat: Text.PlainText
                    text: "学生"
                    color: Theme.primary
                    font.pixelSize: Theme.textSize - 2
                }
                TextField {
                    id: searchField
                    objectName: "pickerSearch"
                    Layout.fillWidth: true
                    placeholderText: "支持游戏所支持的语言"
                    selectByMouse: true
                    leftPadding: 34
                    onTextChanged: picker.search(text)
                    AppIcon {
                        anchors.left: parent.left
                        anchors.leftMargin: 4
                        anchors.verticalCenter: parent.verticalCenter
                        name: "search"
                        size: 22
                        color: Theme.subtleForeground
                    }
                }
            }
            ToolButton {
                objectName: "pickerFilterButton"
                Layout.alignment: Qt.AlignBottom
                icon.source: "qrc:/assets/icons/filter.svg"
                icon.color: picker.filtersChosen ? Theme.primary : Theme.foreground
                onClicked: filterDialog.open()
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex
            StudentGrid {
                objectName: "builtInGrid"
                perRow: page.perRow
                model: picker.builtInList
                onPicked: studentId => page.choose(studentId)
            }
            StudentGrid {
                objectName: "customGrid"
                perRow: page.perRow
                model: picker.customList
                bottomMargin: 90
                onPicked: studentId => page.choose(studentId)
            }
        }
    }

    RoundButton {
        objectName: "pickerAddButton"
        visible: tabs.currentIndex === 1
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 20
        implicitWidth: 58
        implicitHeight: 58
        highlighted: true
        icon.source: "qrc:/assets/icons/person-add.svg"
        icon.color: Theme.onPrimary
        icon.width: 26
        icon.height: 26
        onClicked: addDialog.beginAdd()
    }

    StudentFilterDialog {
        id: filterDialog
        picker: picker
        searchText: searchField.text
    }

    // A student added here shows on the custom tab at once.
    CustomStudentDialog {
        id: addDialog
        title: "添加自定义学生"
        showPreview: true
        onSubmitted: picker.reloadCustom()
    }
}
