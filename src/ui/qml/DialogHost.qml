import QtQuick
import QtQuick.Controls
import Wrenlet

// Serves the core's requests (confirm, input, message, choose, pickFiles, pickFolder, pickStudent)
// with the shared dialogs and pages and answers each one with Interaction.respond(id, answer).
Item {
    id: host
    objectName: "dialogHost"
    anchors.fill: parent

    // Dialog types are compiled on first use, not while the window starts.
    property var components: ({})
    function component(name) {
        if (!components[name])
            components[name] = Qt.createComponent(name + ".qml")
        return components[name]
    }
    property QtObject pickers: null
    function platformPickers() {
        if (!pickers)
            pickers = Qt.createComponent("PlatformPickers.qml").createObject(host)
        return pickers
    }

    function later(dialog) {
        // Dialogs are destroyed after they closed and answered.
        Qt.callLater(() => dialog.destroy())
    }

    function localPath(url) {
        return decodeURIComponent(url.toString().replace(/^file:\/\//, ""))
    }

    function serve(id, kind, params) {
        if (kind === "confirm") {
            const d = component("ConfirmDialog").createObject(host, { title: params.title || "", text: params.text || "" })
            d.answered.connect(yes => { Interaction.respond(id, yes); later(d) })
            d.open()
        } else if (kind === "input") {
            const d = component("InputDialog").createObject(host, {
                title: params.title || "", label: params.label || "", text: params.text || "",
                hint: params.hint || "", button: params.button || "确认",
                password: params.echo === "password" })
            d.answered.connect(text => { Interaction.respond(id, text); later(d) })
            d.open()
        } else if (kind === "message") {
            const d = component("MessageDialog").createObject(host, { title: params.title || "", text: params.text || "" })
            d.answered.connect(() => { Interaction.respond(id, null); later(d) })
            d.open()
        } else if (kind === "pickFiles") {
            const d = platformPickers().files.createObject(host, { max: params.max || 0, title: params.title || "" })
            if (!d) {
                // No file chooser could be made on this desktop: say so, answer "nothing".
                Interaction.toast("无法打开文件选择器")
                Interaction.respond(id, [])
                return
            }
            if (params.folder)
                d.currentFolder = "file://" + params.folder
            if (params.filter === "images")
                d.nameFilters = ["图片 (*.png *.jpg *.jpeg *.webp *.gif *.bmp)"]
            d.accepted.connect(() => {
                const paths = []
                for (let i = 0; i < d.selectedFiles.length; ++i)
                    paths.push(localPath(d.selectedFiles[i]))
                Interaction.respond(id, params.max > 0 ? paths.slice(0, params.max) : paths)
                later(d)
            })
            d.rejected.connect(() => { Interaction.respond(id, []); later(d) })
            d.open()
        } else if (kind === "pickFolder") {
            const d = platformPickers().folder.createObject(host, { title: params.title || "" })
            if (!d) {
                Interaction.toast("无法打开文件夹选择器")
                Interaction.respond(id, null)
                return
            }
            if (params.folder)
                d.currentFolder = "file://" + params.folder
            d.accepted.connect(() => { Interaction.respond(id, localPath(d.selectedFolder)); later(d) })
            d.rejected.connect(() => { Interaction.respond(id, null); later(d) })
            d.open()
        } else if (kind === "choose") {
            const d = component("ChoiceDialog").createObject(host, { title: params.title || "", items: params.items || [] })
            d.answered.connect(index => { Interaction.respond(id, index); later(d) })
            d.open()
        } else if (kind === "pickStudent") {
            // The picker is a page of its own; it answers when a student is tapped or
            // answers nothing when it is left.
            Navigation.open(Pages.StudentPicker, { requestId: id })
        } else {
            Interaction.respond(id, null)
        }
    }

    Connections {
        target: Interaction
        function onRequested(id, kind, params) { host.serve(id, kind, params) }
    }
}
