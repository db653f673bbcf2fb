import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// "管理自定义差分": the pictures of one custom student's diff folder, four per row; a tap
// deletes one (after asking), "+" adds pictures. The grid is read again after each change.
SubPage {
    id: page
    objectName: "customDiffPage"
    property int studentId: 0
    pageTitle: "管理自定义差分 · " + shown.name
    ShownStudent {
        id: shown
        catalogue: StudentCatalogue
        studentId: page.studentId
    }

    CustomDiffModel {
        id: diffs
        controller: CustomStudents
        studentId: page.studentId
    }

    GridView {
        id: grid
        objectName: "diffGrid"
        anchors.fill: parent
        // Tiles keep 3 units on each side: 6 between tiles and at the edges.
        anchors.margins: 3
        cellWidth: Math.floor(width / 4)
        cellHeight: cellWidth
        clip: true
        model: diffs
        boundsBehavior: Flickable.StopAtBounds
        footer: Item { width: 1; height: 88 }
        ScrollBar.vertical: ScrollBar {}

        delegate: Item {
            id: tile
            required property int index
            required property string fileName
            required property string source
            objectName: "diffTile_" + index
            width: grid.cellWidth
            height: grid.cellHeight

            Rectangle {
                anchors.fill: parent
                anchors.margins: 3
                color: Theme.dark ? Qt.lighter(Theme.background, 1.3) : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06)
                border.width: 1
                border.color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.18)
                clip: true

                Image {
                    anchors.fill: parent
                    anchors.margins: 1
                    source: tile.source
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    sourceSize.width: Math.ceil(width * 1.5)
                    sourceSize.height: Math.ceil(height * 1.5)
                }
                Rectangle {
                    // Hover: the tile dims and shows what a tap does.
                    anchors.fill: parent
                    color: Qt.rgba(0, 0, 0, 0.38)
                    opacity: tap.hovered ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 120 } }
                    AppIcon {
                        anchors.centerIn: parent
                        name: "delete"
                        size: 30
                        color: "white"
                    }
                }
            }
            ItemDelegate {
                id: tap
                objectName: "diffTap_" + tile.index
                anchors.fill: parent
                hoverEnabled: true
                background: null
                ToolTip.visible: hovered
                ToolTip.text: tile.fileName
                ToolTip.delay: 800
                onClicked: CustomStudents.requestDeleteDiff(page.studentId, tile.fileName)
            }
        }
    }

    Label {
        textFormat: Text.PlainText
        objectName: "diffEmptyText"
        anchors.centerIn: parent
        width: parent.width - 48
        visible: diffs.count === 0
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: "还没有自定义差分\n点右下角「+」从相册添加"
        color: "grey"
        font.pixelSize: Theme.largeTextSize
        lineHeight: 1.4
    }

    CornerAddButton {
        objectName: "addDiffButton"
        iconName: "add"
        tip: "添加差分"
        onClicked: CustomStudents.addDiffImages(page.studentId)
    }
}
