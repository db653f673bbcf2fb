import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// Saturation / value square over a hue slider, with the value labels in RGB, HSV and HSL.
ColumnLayout {
    id: picker
    objectName: "hsvPicker"
    property real hue: 0
    property real saturation: 0
    property real value: 1
    readonly property color colour: Qt.hsva(hue, saturation, value, 1)
    readonly property var labels: SettingsActions.colourLabels(colour)

    function load(c) {
        hue = Math.max(0, c.hsvHue)
        saturation = c.hsvSaturation
        value = c.hsvValue
    }

    width: 300
    spacing: 10

    Rectangle {
        id: square
        Layout.preferredWidth: 300
        Layout.preferredHeight: 190
        radius: 8
        color: Qt.hsva(picker.hue, 1, 1, 1)
        Rectangle {
            anchors.fill: parent
            radius: 8
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "white" }
                GradientStop { position: 1; color: "#00ffffff" }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 8
            gradient: Gradient {
                GradientStop { position: 0; color: "#00000000" }
                GradientStop { position: 1; color: "black" }
            }
        }
        Rectangle {
            width: 18
            height: 18
            radius: 9
            x: picker.saturation * square.width - 9
            y: (1 - picker.value) * square.height - 9
            color: picker.colour
            border.width: 3
            border.color: "white"
        }
        MouseArea {
            anchors.fill: parent
            function pick(mouse) {
                picker.saturation = Math.max(0, Math.min(1, mouse.x / width))
                picker.value = Math.max(0, Math.min(1, 1 - mouse.y / height))
            }
            onPressed: mouse => pick(mouse)
            onPositionChanged: mouse => pick(mouse)
        }
    }

    Item {
        id: hueBar
        Layout.preferredWidth: 300
        Layout.preferredHeight: 22
        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 5
            anchors.bottomMargin: 5
            radius: 6
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0 / 6; color: "#ff0000" }
                GradientStop { position: 1 / 6; color: "#ffff00" }
                GradientStop { position: 2 / 6; color: "#00ff00" }
                GradientStop { position: 3 / 6; color: "#00ffff" }
                GradientStop { position: 4 / 6; color: "#0000ff" }
                GradientStop { position: 5 / 6; color: "#ff00ff" }
                GradientStop { position: 6 / 6; color: "#ff0000" }
            }
        }
        Rectangle {
            width: 22
            height: 22
            radius: 11
            x: picker.hue * (hueBar.width - 22)
            color: Qt.hsva(picker.hue, 1, 1, 1)
            border.width: 3
            border.color: "white"
        }
        MouseArea {
            anchors.fill: parent
            function pick(mouse) { picker.hue = Math.max(0, Math.min(1, (mouse.x - 11) / (width - 22))) }
            onPressed: mouse => pick(mouse)
            onPositionChanged: mouse => pick(mouse)
        }
    }

    RowLayout {
        spacing: 12
        Rectangle {
            objectName: "pickedSwatch"
            implicitWidth: 44
            implicitHeight: 44
            radius: 10
            color: picker.colour
            border.color: Qt.rgba(0.5, 0.5, 0.5, 0.4)
        }
        ColumnLayout {
            spacing: 1
            Label { text: picker.labels.rgb; color: Theme.foreground; font.pixelSize: 13 }
            Label { text: picker.labels.hsv; color: Theme.foreground; font.pixelSize: 13 }
            Label { text: picker.labels.hsl; color: Theme.foreground; font.pixelSize: 13 }
        }
    }
}
