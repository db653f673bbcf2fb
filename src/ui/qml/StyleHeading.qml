import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

Label {
    textFormat: Text.PlainText
    Layout.topMargin: 6
    font.pixelSize: Theme.largeTextSize
    font.bold: true
    color: Theme.foreground
}
