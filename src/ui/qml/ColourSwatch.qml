import QtQuick

// The 10 × 10 swatch beside a colour row.
Rectangle {
    implicitWidth: 10
    implicitHeight: 10
    border.width: 1
    border.color: Qt.rgba(0.5, 0.5, 0.5, 0.6)
}
