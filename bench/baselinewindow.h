#pragma once

#include <QByteArray>

/// The baseline the memory and start-up benchmarks compare with: a bare Material window of
/// the application's default size with one label and one button. With `chinese` the label
/// shows Chinese text, so the CJK font is loaded as in the application.
inline QByteArray baselineWindowQml(bool chinese = false)
{
    QByteArray qml = QByteArrayLiteral(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
ApplicationWindow {
    width: 1228; height: 648; visible: true
    title: "baseline"
    Column {
        anchors.centerIn: parent
        Label { text: "Hello" }
        Button { text: "OK" }
    }
})");
    if (chinese)
        qml.replace("\"Hello\"", "\"老师，早上好\"");
    return qml;
}
