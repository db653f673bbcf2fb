import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenlet

// The start screen: the logo, the loading sequence, and three ways in when loading goes
// wrong ("急救模式", "进入设置", "强制进入").
Page {
    id: screen
    objectName: "startScreen"
    // A screen reader hears what the screen is doing while it loads.
    Accessible.name: "Wrenlet-AI"
    Accessible.description: loadingHint.text
    background: Rectangle { color: Theme.background }

    // Loading starts once the start screen is on screen, so the logo shows at once.
    property bool started: false
    function start() {
        if (started)
            return
        started = true
        Shell.startLoading()
    }
    Connections {
        target: screen.Window.window
        enabled: !screen.started
        function onFrameSwapped() { screen.start() }
    }
    Timer {
        // In case no frame is drawn (a hidden window), start anyway.
        interval: 250
        running: !screen.started
        onTriggered: screen.start()
    }

    WindowDragArea { anchors.fill: parent }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 18

        Image {
            objectName: "startLogo"
            Accessible.role: Accessible.Graphic
            Accessible.name: "Wrenlet-AI"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 300
            Layout.preferredHeight: 300
            source: "qrc:/assets/images/icon/start_logo.png"
            // Decoded at the size it is drawn in device pixels (0.35 MB on a standard
            // screen, where the 600-pixel asset would take 1.4 MB).
            sourceSize.width: 300 * Screen.devicePixelRatio
            sourceSize.height: 300 * Screen.devicePixelRatio
            smooth: true
            mipmap: true
            // Decoded off the UI thread, so the first frame does not wait for the picture;
            // not kept in the picture cache once the start screen has gone.
            asynchronous: true
            cache: false
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 14
            AccentButton {
                objectName: "rescueButton"
                text: "急救模式"
                outlined: true
                onClicked: Shell.enterRescue()
            }
            AccentButton {
                objectName: "settingsButton"
                text: "进入设置"
                outlined: true
                onClicked: Shell.enterSettings()
            }
            AccentButton {
                objectName: "forceButton"
                text: "强制进入"
                onClicked: Shell.forceEnter()
            }
        }
        Label {
            id: loadingHint
            Accessible.role: Accessible.StatusBar
            textFormat: Text.PlainText
            objectName: "loadingHint"
            Layout.alignment: Qt.AlignHCenter
            text: Shell.loaded ? "加载完成" : "正在加载学生与消息…"
            color: Theme.subtleForeground
            font.pixelSize: 13
        }
    }
}
