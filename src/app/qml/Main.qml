import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Wrenlet

// The application window: frameless and transparent, drawing its own rounded frame. It
// takes its colours from the theme set, hosts the shared dialogs, toasts and overlays,
// and routes Escape / "back" to the top-most dialog or page.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    visible: false
    title: "Wrenlet-AI"
    color: "transparent"
    minimumWidth: 921
    minimumHeight: 486

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.accent
    Material.primary: Theme.primary
    Material.background: Theme.background
    Material.foreground: Theme.foreground
    font.family: Theme.fontFamily
    font.pixelSize: Theme.textSize

    readonly property bool fullScreen: visibility === Window.FullScreen
    property var openDialogs: []

    // Attaches the root view once start-up has finished (the last start-up step).
    function attachRootView() {
        rootLoader.active = true
    }

    function registerDialog(dialog) {
        openDialogs = openDialogs.filter(d => d !== dialog).concat([dialog])
    }
    function unregisterDialog(dialog) {
        openDialogs = openDialogs.filter(d => d !== dialog)
    }

    // "Back": closes the top-most closable dialog or page, if there is one.
    function goBack() {
        for (let i = openDialogs.length - 1; i >= 0; --i) {
            const d = openDialogs[i]
            if (d && d.visible && d.closePolicy !== Popup.NoAutoClose) {
                d.close()
                return true
            }
        }
        if (rootLoader.item && rootLoader.item.goBack)
            return rootLoader.item.goBack()
        return false
    }

    function toggleFullScreen() {
        if (fullScreen)
            window.showNormal()
        else
            window.showFullScreen()
    }

    Shortcut {
        sequence: "Escape"
        context: Qt.WindowShortcut
        onActivated: window.goBack()
    }

    Connections {
        target: Shell
        function onCloseRequested() { window.close() }
        function onWindowResizeRequested(width, height) {
            resize.stop()
            widthAnimation.to = width
            heightAnimation.to = height
            resize.start()
        }
    }
    ParallelAnimation {
        id: resize
        NumberAnimation { id: widthAnimation; target: window; property: "width"; duration: 300; easing.type: Easing.OutCubic }
        NumberAnimation { id: heightAnimation; target: window; property: "height"; duration: 300; easing.type: Easing.OutCubic }
    }

    background: Rectangle {
        radius: window.fullScreen ? 0 : 12
        color: Theme.background
        antialiasing: true
    }

    Loader {
        id: rootLoader
        objectName: "rootLoader"
        anchors.fill: parent
        active: false
        sourceComponent: RootView {}
        // Every screen is clipped to the window's rounded corners.
        // The mask needs a hardware renderer; the software renderer draws square corners.
        readonly property bool clipCorners: !window.fullScreen && active
                                            && GraphicsInfo.api !== GraphicsInfo.Software
        layer.enabled: clipCorners
        layer.effect: clipCorners ? Qt.createComponent("RoundedClip.qml") : null
    }

    DialogHost { id: dialogHost }

    BusyOverlay {
        parent: Overlay.overlay
        z: 900
    }
    ProgressDialog {}
    Toast {
        id: toast
        parent: Overlay.overlay
        z: 1000
    }
}
