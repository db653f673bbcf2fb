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

    // Maximised and full screen fill the screen edge to edge: no rounded corners there.
    readonly property bool squared: visibility === Window.FullScreen || visibility === Window.Maximized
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

    // "Back": closes the top-most closable dialog, else goes back in Navigation.
    function goBack() {
        for (let i = openDialogs.length - 1; i >= 0; --i) {
            const d = openDialogs[i]
            if (d && d.visible && d.closePolicy !== Popup.NoAutoClose) {
                d.close()
                return true
            }
        }
        return rootLoader.active && Navigation.back()
    }

    function toggleFullScreen() {
        Shell.toggleFullScreen(window)
    }

    Shortcut {
        sequences: ["Escape", "Alt+Left"]
        context: Qt.WindowShortcut
        onActivated: window.goBack()
    }

    // Every way of closing (the close button, the window manager, Alt+F4, the taskbar,
    // the portrait page's second back press) saves the open conversation first; a save
    // that fails keeps the window open and says why.
    property bool closeApproved: false
    onClosing: close => {
        if (closeApproved)
            return
        close.accepted = false
        Shell.closeApplication()
    }

    Connections {
        target: Shell
        function onCloseRequested() {
            window.closeApproved = true
            window.close()
        }
        function onWindowResizeRequested(width, height) {
            resize.stop()
            // A window made bigger stays on its screen, buttons and all. A maximised or
            // full-screen window becomes an ordinary one of that size, in the middle of
            // where it was.
            let from = Qt.rect(window.x, window.y, window.width, window.height)
            if (window.visibility !== Window.Windowed) {
                from = Qt.rect(window.x + (window.width - width) / 2, window.y + (window.height - height) / 2, width, height)
                window.showNormal()
            }
            const to = Shell.windowPlacement(from, width, height)
            xAnimation.to = to.x
            yAnimation.to = to.y
            widthAnimation.to = to.width
            heightAnimation.to = to.height
            resize.start()
        }
    }
    ParallelAnimation {
        id: resize
        NumberAnimation { id: xAnimation; target: window; property: "x"; duration: 300; easing.type: Easing.OutCubic }
        NumberAnimation { id: yAnimation; target: window; property: "y"; duration: 300; easing.type: Easing.OutCubic }
        NumberAnimation { id: widthAnimation; target: window; property: "width"; duration: 300; easing.type: Easing.OutCubic }
        NumberAnimation { id: heightAnimation; target: window; property: "height"; duration: 300; easing.type: Easing.OutCubic }
    }

    background: Rectangle {
        radius: window.squared ? 0 : 12
        color: Theme.background
        antialiasing: true
    }

    // The rounded corners are the window's shape (set up by the start-up code), so the
    // pages draw straight into the window on every renderer.
    Loader {
        id: rootLoader
        objectName: "rootLoader"
        anchors.fill: parent
        active: false
        sourceComponent: RootView {}
    }

    // What the start screen's first frame does not show is made once loading has ended
    // (during the pause before the main page) or as soon as it is needed, and kept.
    readonly property bool beyondStart: Shell.loaded || Navigation.rootPage !== Pages.Start
    Loader {
        anchors.fill: parent
        z: 800
        enabled: window.visibility === Window.Windowed
        active: window.beyondStart
        onLoaded: active = true
        source: Navigation.source(Pages.WindowResizeHandles)
    }

    DialogHost { id: dialogHost }

    Loader {
        parent: Overlay.overlay
        anchors.fill: parent
        z: 900
        active: window.beyondStart || Interaction.busyShown
        onLoaded: active = true
        source: Navigation.source(Pages.BusyOverlay)
    }
    // Made the first time a long operation shows its progress. A popup takes its loader as
    // its parent, so the loader spans the window.
    Loader {
        id: progressLoader
        anchors.fill: parent
        active: Interaction.progressShown
        onLoaded: active = true
        source: Navigation.source(Pages.ProgressDialog)
    }
    Loader {
        parent: Overlay.overlay
        anchors.fill: parent
        z: 1000
        active: window.beyondStart || Interaction.toastShown
        onLoaded: active = true
        source: Navigation.source(Pages.Toast)
    }
}
