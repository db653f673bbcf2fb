import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// "学生备注": one panel per student with nicknames (one open at a time); a long press
// removes a nickname; "+" chooses a student, its skin when it has several, and the text.
SubPage {
    id: page
    objectName: "nicknamePage"
    pageTitle: "学生备注"

    // The add flow after the picker has chosen: the skin dialog only for students with two
    // or more skins, then the text.
    function addFor(studentId) {
        const labels = CustomStudents.skinLabels(studentId)
        if (labels.length > 0)
            skinDialog.openFor(studentId, labels)
        else
            textDialog.openFor(studentId, 0)
    }
    Connections {
        target: StudentSettings
        function onNicknameStudentChosen(studentId) { page.addFor(studentId) }
    }

    ListView {
        id: list
        objectName: "nicknameList"
        anchors.fill: parent
        topMargin: 8
        bottomMargin: 96
        clip: true
        model: NicknameList
        spacing: 6
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        header: Item {
            width: list.width
            height: list.count > 0 ? hint.implicitHeight + 8 : 0
            Label {
                id: hint
                textFormat: Text.PlainText
                objectName: "nicknameHint"
                visible: list.count > 0
                width: parent.width
                leftPadding: 20
                rightPadding: 20
                text: "点击学生展开备注，长按备注可删除"
                color: Theme.subtleForeground
                font.pixelSize: Theme.textSize - 1
                wrapMode: Text.Wrap
            }
        }

        delegate: Item {
            id: panel
            required property int studentId
            required property string name
            required property var nicknames
            required property bool open
            objectName: "nicknamePanel_" + studentId
            width: ListView.view.width
            height: card.height

            AppCard {
                id: card
                x: 14
                width: parent.width - 28
                height: column.implicitHeight
                clip: true
                Behavior on height { NumberAnimation { duration: 160; easing.type: Easing.OutCubic } }

                ColumnLayout {
                    id: column
                    width: parent.width
                    spacing: 0

                    RowButton {
                        id: header
                        objectName: "nicknameHeader_" + panel.studentId
                        text: panel.name
                        Layout.fillWidth: true
                        implicitHeight: 64
                        leftPadding: 14
                        rightPadding: 14
                        background: Rectangle {
                            radius: card.radius
                            color: header.down ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.14)
                                 : header.hovered ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06)
                                 : "transparent"
                        }
                        contentItem: RowLayout {
                            spacing: 14
                            StudentAvatar {
                                studentId: panel.studentId
                                Layout.preferredWidth: 42
                                Layout.preferredHeight: 42
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Label {
                                    textFormat: Text.PlainText
                                    Layout.fillWidth: true
                                    text: panel.name
                                    font.pixelSize: Theme.largeTextSize
                                    font.bold: true
                                    color: Theme.foreground
                                    elide: Text.ElideRight
                                }
                                Label {
                                    textFormat: Text.PlainText
                                    Layout.fillWidth: true
                                    text: panel.nicknames.length + " 条备注"
                                    font.pixelSize: Theme.textSize - 1
                                    color: Theme.subtleForeground
                                }
                            }
                            AppIcon {
                                name: "chevron-down"
                                size: 20
                                color: Theme.subtleForeground
                                rotation: panel.open ? 180 : 0
                                Behavior on rotation { NumberAnimation { duration: 160 } }
                            }
                        }
                        onClicked: NicknameList.toggle(panel.studentId)
                    }

                    Rectangle {
                        visible: panel.open
                        Layout.fillWidth: true
                        Layout.leftMargin: 14
                        Layout.rightMargin: 14
                        implicitHeight: 1
                        color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.2)
                    }

                    Repeater {
                        model: panel.open ? panel.nicknames : []
                        delegate: RowButton {
                            id: nick
                            required property var modelData
                            required property int index
                            objectName: "nickname_" + panel.studentId + "_" + index
                            text: nick.modelData.text
                            Layout.fillWidth: true
                            implicitHeight: 56
                            leftPadding: 28
                            rightPadding: 14
                            background: Rectangle {
                                color: nick.down ? Qt.rgba(Theme.error.r, Theme.error.g, Theme.error.b, 0.12)
                                     : nick.hovered ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06)
                                     : "transparent"
                            }
                            contentItem: RowLayout {
                                spacing: 12
                                StudentAvatar {
                                    studentId: panel.studentId
                                    skinIndex: nick.modelData.skin
                                    Layout.preferredWidth: 34
                                    Layout.preferredHeight: 34
                                }
                                Label {
                                    textFormat: Text.PlainText
                                    objectName: "nicknameText"
                                    Layout.fillWidth: true
                                    text: nick.modelData.text
                                    font.pixelSize: Theme.largeTextSize
                                    color: Theme.foreground
                                    elide: Text.ElideRight
                                }
                                Label {
                                    textFormat: Text.PlainText
                                    text: nick.modelData.skinName
                                    font.pixelSize: Theme.textSize - 1
                                    color: Theme.subtleForeground
                                }
                            }
                            onPressAndHold: CustomStudents.removeNickname(panel.studentId, index)
                        }
                    }
                    Item {
                        visible: panel.open
                        implicitHeight: 6
                    }
                }
            }
        }
    }

    ColumnLayout {
        objectName: "nicknamesEmpty"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 320)
        visible: list.count === 0
        spacing: 12
        AppIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "edit"
            size: 48
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.6)
        }
        Label {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "还没有学生备注\n点右下角「+」添加"
            color: Theme.subtleForeground
            lineHeight: 1.3
        }
    }

    CornerAddButton {
        objectName: "addNicknameButton"
        iconName: "add"
        tip: "添加备注"
        onClicked: StudentSettings.chooseNicknameStudent()
    }

    SkinChoiceDialog {
        id: skinDialog
        onPicked: (studentId, skinIndex) => textDialog.openFor(studentId, skinIndex)
    }
    NicknameInputDialog {
        id: textDialog
        onEntered: (studentId, skinIndex, text) => {
            if (text.length === 0)
                return
            CustomStudents.addNickname(studentId, skinIndex, text)
            NicknameList.open(studentId)
        }
    }
}
