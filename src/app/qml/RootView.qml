import QtQuick
import QtQuick.Controls
import Wrenlet

// The root view: the start screen, then the main page (landscape or portrait), or the
// page an emergency button opened. Follows Shell.page; pushes pages opened elsewhere when
// they do not go into the landscape page's right panel.
Item {
    id: root
    objectName: "rootView"

    // The main page slides in from the bottom; emergency pages use the default transition.
    property bool mainTransition: false
    property Item mainPage: null
    // Which page each pushed item shows, so that the core can close a page by its name.
    property var pushedSources: new Map()

    function goBack() {
        // A page pushed over the main page (the student picker) goes first.
        if (stack.depth > 1 && stack.currentItem !== mainPage) {
            stack.pop()
            return true
        }
        if (mainPage && mainPage.goBack && mainPage.goBack())
            return true
        if (stack.depth > 1) {
            stack.pop()
            return true
        }
        if (mainPage && stack.currentItem === mainPage && !Shell.landscape) {
            Shell.portraitBack()
            return true
        }
        return false
    }

    function mainSource() {
        return Shell.pageSource(Shell.landscape ? "landscape" : "portrait")
    }

    function follow() {
        if (Shell.page === "main") {
            if (mainPage && stack.currentItem === mainPage)
                return
            mainTransition = true
            const source = mainSource()
            const prepared = preparer.take(source)
            mainPage = stack.replace(null, prepared || source)
            if (prepared)
                prepared.StackView.onRemoved.connect(() => {
                    // (At shutdown the preparer may be gone first; the page then goes
                    // with the view.)
                    if (preparer)
                        preparer.dispose(prepared)
                })
        } else if (Shell.page === "softwareSettings") {
            mainTransition = false
            stack.replace(null, Shell.pageSource("softwareSettings"))
        } else if (Shell.page === "messageManagement") {
            mainTransition = false
            stack.replace(null, Shell.pageSource("dataManagement"))
        }
    }

    // The start screen's pause after loading builds the main page in the background, so
    // it slides in as soon as the pause ends (also over a page an emergency button opened,
    // which the main page replaces when loading ends).
    PagePreparer { id: preparer }

    Connections {
        target: Shell
        function onLoadedChanged() {
            if (Shell.loaded && Shell.page !== "main")
                preparer.prepare(root.mainSource(), stack)
        }
        function onPageChanged() { root.follow() }
        function onPageRequested(source, properties, inRightPanel) {
            if (inRightPanel && root.mainPage && root.mainPage.showInRightPanel)
                root.mainPage.showInRightPanel(source, properties)
            else {
                const props = Object.assign({}, properties || {})
                delete props.stacked
                const item = stack.push(source, props)
                if (item) {
                    // The handler holds the map itself: at exit it may run after the root
                    // view has gone.
                    const sources = root.pushedSources
                    sources.set(item, source)
                    item.StackView.onRemoved.connect(() => { sources.delete(item) })
                }
            }
        }
        function onPageClosed(source) {
            if (root.mainPage && root.mainPage.closeRightPanelPage
                && root.mainPage.closeRightPanelPage(source))
                return
            for (let i = stack.depth - 1; i > 0; --i) {
                const item = stack.get(i, StackView.DontLoad)
                if (item && root.pushedSources.get(item) === source) {
                    stack.pop(stack.get(i - 1))
                    return
                }
            }
        }
        function onMiddlePanelRequested(source, properties) {
            if (root.mainPage && root.mainPage.showInMiddlePanel)
                root.mainPage.showInMiddlePanel(source, properties)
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
