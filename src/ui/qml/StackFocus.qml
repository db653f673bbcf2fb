import QtQuick
import QtQuick.Controls

// Where the keyboard's focus goes as the pages of a stack view come and go: a page that
// opens takes it on its first control, and once the page goes the control that opened it
// has it again (when that control is still there and shown; else the first control of
// the page below). A page opened from the keyboard shows the focus ring on its first
// control, one opened by a tap takes the focus without the ring.
QtObject {
    id: keeper
    required property StackView view
    // openers[i]: the item that had the focus as the stack's page i opened.
    property var openers: []
    // A page that opened while the view was covered (the right panel under a page of its
    // own) takes the focus once the view shows again (`resume`).
    property bool pending: false
    property bool pendingKeys: false

    function within(item, ancestor) {
        for (let p = item; p; p = p.parent) {
            if (p === ancestor)
                return true
        }
        return false
    }

    function usable(item) {
        for (let p = item; p; p = p.parent) {
            if (!p.visible || !p.enabled)
                return false
        }
        return true
    }

    // The first control of `page` in Tab order takes the focus, with the ring when the
    // keys brought it there (`keys`).
    function enter(page, keys) {
        if (!page)
            return
        const why = keys ? Qt.TabFocusReason : Qt.OtherFocusReason
        const first = page.nextItemInFocusChain(true)
        if (first && within(first, page))
            first.forceActiveFocus(why)
        else
            page.forceActiveFocus(why)
    }

    function focusNow() {
        const w = view.Window.window
        return w ? w.activeFocusItem : null
    }

    // Opens a page by `change` (a push, or a replace that leaves one page): the page
    // then on top takes the focus.
    function open(change, replaced) {
        const from = focusNow()
        change()
        const index = view.depth - 1
        const kept = openers.slice(0, index)
        // A page opened from the one it replaces (a chat started from the student picker)
        // goes back where that one would have.
        kept[index] = replaced && within(from, view) && index < openers.length ? openers[index] : from
        openers = kept
        const keys = !!from && !!from.visualFocus
        pending = !usable(view)
        pendingKeys = keys
        if (!pending)
            enter(view.get(index, StackView.DontLoad), keys)
    }

    // The view shows again: a page that opened meanwhile takes the focus.
    function resume() {
        if (!pending)
            return
        pending = false
        enter(view.currentItem, pendingKeys)
    }

    // Closes pages by `change`, which leaves the stack's first `depth` pages.
    function close(change, depth) {
        const from = focusNow()
        change()
        const opener = depth < openers.length ? openers[depth] : null
        openers = openers.slice(0, depth)
        pending = false
        // Nothing focused: Escape went back.
        const keys = !from || from.visualFocus
        if (opener && usable(opener))
            opener.forceActiveFocus(keys ? Qt.BacktabFocusReason : Qt.OtherFocusReason)
        else if (depth > 0)
            enter(view.get(depth - 1, StackView.DontLoad), keys)
    }

    // The stack starts again from its bottom page (which no one opened).
    function reset() {
        openers = []
    }
}
