import QtQuick
import Wrenlet

// One entry of the settings root page.
SettingsRow {
    id: row
    required property var modelData
    signal activated(string key)
    objectName: "entry_" + modelData.key
    iconName: modelData.icon
    title: modelData.title
    subtitle: modelData.subtitle === "providers"
              ? "已启用 " + SettingsActions.enabledProviderCount + " 家供应商" : modelData.subtitle
    showArrow: true
    onClicked: activated(modelData.key)
}
