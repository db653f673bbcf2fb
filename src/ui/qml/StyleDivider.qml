import QtQuick
import QtQuick.Layouts
import Wrenlet

Rectangle {
    Layout.fillWidth: true
    Layout.topMargin: 8
    implicitHeight: 1
    color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.3)
}
