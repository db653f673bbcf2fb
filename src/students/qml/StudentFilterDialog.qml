import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// "筛选选择": one drop-down per filter, each storing its choice at once. "确认" closes it
// and applies the filters; "重置" sets them to 0 and closes it without applying, as does
// tapping outside. Either way the picker searches again when it has closed.
AppDialog {
    id: dialog
    objectName: "filterDialog"
    title: "筛选选择"
    width: 300 + leftPadding + rightPadding
    property StudentPickerModel picker
    // The search field's text, searched again (trimmed) when the dialog closes.
    property string searchText
    property bool confirmed: false

    onAboutToShow: confirmed = false
    onClosed: picker.filterDialogClosed(searchText, confirmed)

    contentItem: ColumnLayout {
        spacing: 10
        Repeater {
            model: dialog.picker ? dialog.picker.filterRows : []
            delegate: ColumnLayout {
                required property var modelData
                objectName: "filterRow_" + modelData.key
                Layout.preferredWidth: 300
                spacing: 2
                Label {
                    textFormat: Text.PlainText
                    text: modelData.title
                    color: Theme.subtleForeground
                    font.pixelSize: Theme.textSize - 1
                }
                ComboBox {
                    objectName: "filterChoice_" + modelData.key
                    Layout.fillWidth: true
                    model: modelData.choices
                    currentIndex: dialog.picker.filterValues[modelData.key]
                    onActivated: index => dialog.picker.setFilter(modelData.key, index)
                }
            }
        }
    }
    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        // The dialog's own rounded background shows through.
        background: Item {}
        Button {
            objectName: "filterReset"
            text: "重置"
            flat: true
            onClicked: {
                dialog.picker.resetFilters()
                dialog.close()
            }
        }
        Button {
            objectName: "filterConfirm"
            text: "确认"
            flat: true
            font.bold: true
            onClicked: {
                dialog.confirmed = true
                dialog.close()
            }
        }
    }
}
