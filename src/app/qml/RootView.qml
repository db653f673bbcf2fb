import QtQuick
import QtQuick.Controls
import Wrenlet

// The root view: the start screen, then the main page (landscape or portrait), or the
// page an emergency button opened, with the pages of their own above it. It draws the
// root stack of Navigation.
Item {
    id: root
    objectName: "rootView"

    // The main page slides in from the bottom; emergency pages use the default transition.
    property bool mainTransition: false

    function showRoot(source) {
        if (Navigation.rootPage !== Navigation.mainPage) {
            mainTransition = false
            stack.replace(null, source)
            return
        }
        mainTransition = true
        const prepared = preparer.take(source)
        stack.replace(null, prepared || source)
        if (prepared)
            prepared.StackView.onRemoved.connect(() => {
                // (At shutdown the preparer may be gone first; the page then goes with the
                // view.)
                if (preparer)
                    preparer.dispose(prepared)
            })
    }

    // The start screen's pause after loading builds the main page in the background, so
    // it slides in as soon as the pause ends (also over a page an emergency button opened,
    // which the main page replaces when loading ends).
    PagePreparer { id: preparer }

    Connections {
        target: Shell
        function onLoadedChanged() {
            if (Shell.loaded && Navigation.rootPage !== Navigation.mainPage)
                preparer.prepare(Navigation.source(Navigation.mainPage), stack)
        }
    }
    Connections {
        target: Navigation
        function onReplaced(which, source, args) {
            if (which === Navigation.Root)
                root.showRoot(source)
        }
        function onPushed(which, source, args) {
            if (which === Navigation.Root)
                stack.push(source, args)
        }
        function onPopped(which, depth) {
            if (which === Navigation.Root)
                stack.pop(stack.get(depth - 1, StackView.DontLoad))
        }
    }

    Component {
        id: startScreen
        StartScreen {}
    }

    readonly property var easeOut: [0.25, 0.46, 0.45, 0.94, 1, 1]
    readonly property var ease: [0.25, 0.1, 0.25, 1.0, 1, 1]

    StackView {
        id: stack
        objectName: "rootStack"
        anchors.fill: parent
        // Made from a component, so the stack owns the start screen and deletes it (and
        // its 1.4 MB logo) once the main page or an emergency page has replaced it.
        initialItem: startScreen

        replaceEnter: Transition {
            NumberAnimation {
                property: root.mainTransition ? "y" : "x"
                from: root.mainTransition ? stack.height : stack.width
                to: 0
                duration: root.mainTransition ? 600 : 300
                easing.type: Easing.Bezier
                easing.bezierCurve: root.mainTransition ? root.ease : root.easeOut
            }
        }
        replaceExit: Transition {
            PauseAnimation { duration: root.mainTransition ? 600 : 300 }
        }
        // Pages of their own slide in from the right with a fade.
        pushEnter: Transition {
            ParallelAnimation {
                NumberAnimation { property: "x"; from: stack.width * 0.3; to: 0; duration: 300; easing.type: Easing.Bezier; easing.bezierCurve: root.easeOut }
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 300 }
            }
        }
        pushExit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0.6; duration: 300 }
        }
        popEnter: Transition {
            NumberAnimation { property: "opacity"; from: 0.6; to: 1; duration: 300 }
        }
        popExit: Transition {
            ParallelAnimation {
                NumberAnimation { property: "x"; from: 0; to: stack.width * 0.3; duration: 300; easing.type: Easing.Bezier; easing.bezierCurve: root.easeOut }
                NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 300 }
            }
        }
    }
}
