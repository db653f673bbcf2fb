import QtQuick
import QtQuick.Dialogs

// The platform's file and folder choosers, created only when a flow asks for one (the
// dialogs module is not loaded at start-up).
QtObject {
    property Component files: Component {
        FileDialog {
            property int max: 0
            fileMode: max === 1 ? FileDialog.OpenFile : FileDialog.OpenFiles
        }
    }
    property Component folder: Component {
        FolderDialog {}
    }
}
