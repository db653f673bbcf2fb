import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// Red, green and blue sliders (0..255) for the chosen side's box or text colour.
ColumnLayout {
    id: sliders
    property bool box: true
    property bool loading: false
    property real red: 0
    property real green: 0
    property real blue: 0

    function load(c) {
        loading = true
        red = Math.round(c.r * 255)
        green = Math.round(c.g * 255)
        blue = Math.round(c.b * 255)
        loading = false
    }
    function changed(channel, value) {
        if (channel === 0) red = value
        else if (channel === 1) green = value
        else blue = value
        if (loading)
            return
        if (box)
            ChatStyle.setBoxChannel(channel, value)
        else
            ChatStyle.setTextChannel(channel, value)
    }

    Layout.fillWidth: true
    spacing: 0
    Repeater {
        model: [{ label: "R", tint: "#e53935" }, { label: "G", tint: "#43a047" }, { label: "B", tint: "#1e88e5" }]
        delegate: RowLayout {
            required property var modelData
            required property int index
            Layout.fillWidth: true
            Label { text: modelData.label; color: modelData.tint; font.bold: true; Layout.preferredWidth: 16 }
            Slider {
                id: slider
                objectName: (sliders.box ? "box" : "text") + "Channel" + index
                Layout.fillWidth: true
                from: 0
                to: 255
                value: index === 0 ? sliders.red : index === 1 ? sliders.green : sliders.blue
                onMoved: sliders.changed(index, value)
            }
            Label {
                textFormat: Text.PlainText
                text: Math.ceil(slider.value)
                color: Theme.foreground
                Layout.preferredWidth: 32
            }
        }
    }
}
