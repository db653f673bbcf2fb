import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// The backup dialog: back up, restore, refresh, the automatic-backup switch, the note
// and "取消". Each row's text comes from CloudBackup.
AppDialog {
    id: dialog
    objectName: "backupDialog"
    title: "备份"
    width: Math.min(460, (parent ? parent.width : 460) - 40)

    onOpened: CloudBackup.startReload()
    Connections {
        target: CloudBackup
        function onCloseDialog() { dialog.close() }
    }

    contentItem: ColumnLayout {
        spacing: 4
        SettingsRow {
            objectName: "backupNowRow"
            iconName: "upload"
            title: "备份"
            subtitle: CloudBackup.backupRowText
            onClicked: CloudBackup.startManualBackup()
        }
        SettingsRow {
            objectName: "restoreRow"
            iconName: "download"
            title: "恢复备份"
            subtitle: CloudBackup.restoreRowText
            enabled: CloudBackup.hasBackup && !CloudBackup.loading
            onClicked: CloudBackup.startRestore()
            trailing: BusyIndicator {
                visible: CloudBackup.loading
                running: visible
                width: 20
                height: 20
            }
        }
        SettingsRow {
            objectName: "refreshRow"
            iconName: "refresh"
            title: "刷新备份信息"
            subtitle: CloudBackup.refreshRowText
            onClicked: CloudBackup.startRefresh()
        }
        SettingsRow {
            id: autoBackupRow
            objectName: "autoBackupRow"
            iconName: "schedule"
            title: "自动备份"
            subtitle: CloudBackup.autoRowText
            onClicked: CloudBackup.startSetAutoBackup(!autoSwitch.checked)
            trailing: AppSwitch {
                Accessible.name: autoBackupRow.title
                id: autoSwitch
                objectName: "autoBackupSwitch"
                checked: AppSettings.autoBackup
                onToggled: CloudBackup.startSetAutoBackup(checked)
            }
        }
        Label {
            objectName: "backupNote"
            Layout.fillWidth: true
            Layout.margins: 8
            text: "每个账号只有 1 个备份额度，再次备份会直接删除并替换上一次备份。"
            wrapMode: Text.Wrap
            color: Theme.subtleForeground
        }
    }
    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        Button {
            objectName: "backupCancel"
            text: "取消"
            flat: true
            onClicked: dialog.close()
        }
    }
}
