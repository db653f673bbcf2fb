import QtQuick

// The edges and corners of the frameless window: pressing one starts a resize by the
// window manager, as on any desktop window. Without a window manager that can do it, the
// window follows the pointer itself.
Item {
    id: handles
    objectName: "resizeHandles"
    readonly property int edge: 5
    readonly property int corner: 14

    component Handle: MouseArea {
        required property int edges
        property point pressAt
        property rect startGeometry
        property bool byHand: false
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        cursorShape: (edges === (Qt.LeftEdge | Qt.TopEdge) || edges === (Qt.RightEdge | Qt.BottomEdge))
                     ? Qt.SizeFDiagCursor
                     : (edges === (Qt.RightEdge | Qt.TopEdge) || edges === (Qt.LeftEdge | Qt.BottomEdge))
                       ? Qt.SizeBDiagCursor
                       : (edges & (Qt.LeftEdge | Qt.RightEdge)) ? Qt.SizeHorCursor : Qt.SizeVerCursor
        onPressed: mouse => {
            const w = Window.window
            byHand = !w.startSystemResize(edges)
            pressAt = mapToGlobal(mouse.x, mouse.y)
            startGeometry = Qt.rect(w.x, w.y, w.width, w.height)
        }
        onPositionChanged: mouse => {
            if (!byHand || !pressed)
                return
            const w = Window.window
            const p = mapToGlobal(mouse.x, mouse.y)
            const dx = p.x - pressAt.x
            const dy = p.y - pressAt.y
            let g = Qt.rect(startGeometry.x, startGeometry.y, startGeometry.width, startGeometry.height)
            if (edges & Qt.RightEdge)
                g.width = Math.max(w.minimumWidth, startGeometry.width + dx)
            if (edges & Qt.BottomEdge)
                g.height = Math.max(w.minimumHeight, startGeometry.height + dy)
            if (edges & Qt.LeftEdge) {
                g.width = Math.max(w.minimumWidth, startGeometry.width - dx)
                g.x = startGeometry.x + startGeometry.width - g.width
            }
            if (edges & Qt.TopEdge) {
                g.height = Math.max(w.minimumHeight, startGeometry.height - dy)
                g.y = startGeometry.y + startGeometry.height - g.height
            }
            w.setGeometry(g.x, g.y, g.width, g.height)
        }
        onReleased: byHand = false
    }

    Handle { objectName: "resizeLeft"; edges: Qt.LeftEdge; x: 0; y: handles.corner; width: handles.edge; height: handles.height - 2 * handles.corner }
    Handle { objectName: "resizeRight"; edges: Qt.RightEdge; x: handles.width - handles.edge; y: handles.corner; width: handles.edge; height: handles.height - 2 * handles.corner }
    Handle { objectName: "resizeTop"; edges: Qt.TopEdge; x: handles.corner; y: 0; width: handles.width - 2 * handles.corner; height: handles.edge }
    Handle { objectName: "resizeBottom"; edges: Qt.BottomEdge; x: handles.corner; y: handles.height - handles.edge; width: handles.width - 2 * handles.corner; height: handles.edge }
    Handle { objectName: "resizeTopLeft"; edges: Qt.LeftEdge | Qt.TopEdge; x: 0; y: 0; width: handles.corner; height: handles.corner }
    Handle { objectName: "resizeTopRight"; edges: Qt.RightEdge | Qt.TopEdge; x: handles.width - handles.corner; y: 0; width: handles.corner; height: handles.corner }
    Handle { objectName: "resizeBottomLeft"; edges: Qt.LeftEdge | Qt.BottomEdge; x: 0; y: handles.height - handles.corner; width: handles.corner; height: handles.corner }
    Handle { objectName: "resizeBottomRight"; edges: Qt.RightEdge | Qt.BottomEdge; x: handles.width - handles.corner; y: handles.height - handles.corner; width: handles.corner; height: handles.corner }
}
