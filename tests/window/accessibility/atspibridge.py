#!/usr/bin/python3
"""The application's accessible tree as a screen reader reaches it, for the window tests.

Speaks AT-SPI (Debian's python3-pyatspi bindings) on the accessibility bus of the session
bus it is started on, and answers one JSON command per line on standard input with one
JSON line on standard output:

  {"cmd": "wait", "pid": N, "timeout": S}   until application N is on the desktop
  {"cmd": "tree"}                            every showing node of its windows
  {"cmd": "find", "role": R, "name": T}      showing nodes of that role and exact name
  {"cmd": "act", "role": R, "name": T, "action": A}
                                             does action A (default: the first one) of
                                             the first showing match
  {"cmd": "focused"}                         the node that holds the keyboard focus
  {"cmd": "alerts"}                          alerts and notifications shown so far

A node is {"role", "name", "description", "states", "actions", "path", "box"}; "path"
lists the roles and names of its ancestors, so a failure says where a node sits.
"""

import json
import sys
import threading
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

app_pid = None
alerts = []

ALERT_ROLES = {Atspi.Role.ALERT, Atspi.Role.NOTIFICATION}


def role_name(node):
    return Atspi.role_get_name(node.get_role())


def states_of(node):
    states = node.get_state_set()
    return [
        Atspi.StateType(s).value_nick
        for s in range(int(Atspi.StateType.LAST_DEFINED))
        if states.contains(Atspi.StateType(s))
    ]


def actions_of(node):
    action = node.get_action_iface()
    if action is None:
        return []
    return [action.get_action_name(i) for i in range(action.get_n_actions())]


def describe(node, path):
    extents = None
    component = node.get_component_iface()
    if component is not None:
        e = component.get_extents(Atspi.CoordType.SCREEN)
        extents = [e.x, e.y, e.width, e.height]
    return {
        "role": role_name(node),
        "name": node.get_name() or "",
        "description": node.get_description() or "",
        "states": states_of(node),
        "actions": actions_of(node),
        "path": path,
        "box": extents,
    }


def application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == app_pid:
                return app
        except GLib.Error:
            continue
    return None


def walk(node, path, out):
    """Showing nodes under `node`, depth first in reading order."""
    try:
        info = describe(node, path)
    except GLib.Error:
        return
    if "showing" not in info["states"] and info["role"] not in ("application", "frame"):
        return
    out.append(info)
    here = path + ["%s '%s'" % (info["role"], info["name"])]
    try:
        count = node.get_child_count()
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            walk(child, here, out)


def nodes():
    app = application()
    if app is None:
        return None, []
    app.clear_cache()
    out = []
    walk(app, [], out)
    return app, out


def matching(role, name):
    """Showing nodes (as live objects) of that role and name."""
    app = application()
    if app is None:
        return []
    app.clear_cache()
    found = []

    def visit(node):
        try:
            states = node.get_state_set()
            if node.get_role() not in (Atspi.Role.APPLICATION, Atspi.Role.FRAME) and not (
                states.contains(Atspi.StateType.SHOWING)
            ):
                return
            if (role is None or role_name(node) == role) and (
                name is None or (node.get_name() or "") == name
            ):
                found.append(node)
            for i in range(node.get_child_count()):
                child = node.get_child_at_index(i)
                if child is not None:
                    visit(child)
        except GLib.Error:
            return

    visit(app)
    return found


def on_event(event):
    try:
        source = event.source
        if source is None or source.get_role() not in ALERT_ROLES:
            return
        if event.type.startswith("object:state-changed:showing") and not event.detail1:
            return
        name = source.get_name() or ""
        # An alert is said as it shows, and again when its words change while it shows.
        showing = event.type.startswith("object:state-changed:showing")
        if name and (showing or not alerts or alerts[-1]["name"] != name):
            alerts.append({"role": role_name(source), "name": name, "event": event.type})
    except GLib.Error:
        pass


def answer(command):
    global app_pid
    cmd = command.get("cmd")
    if cmd == "wait":
        app_pid = int(command["pid"])
        deadline = time.monotonic() + float(command.get("timeout", 20))
        while time.monotonic() < deadline:
            app = application()
            if app is not None and app.get_child_count() > 0:
                return {"ok": True, "name": app.get_name()}
            context = GLib.MainContext.default()
            while context.pending():
                context.iteration(False)
            time.sleep(0.2)
        return {"ok": False, "error": "application %d not on the desktop" % app_pid}
    if cmd == "tree":
        app, out = nodes()
        return {"ok": app is not None, "nodes": out}
    if cmd == "find":
        found = matching(command.get("role"), command.get("name"))
        return {"ok": True, "nodes": [describe(n, []) for n in found]}
    if cmd == "act":
        found = matching(command.get("role"), command.get("name"))
        if not found:
            return {"ok": False, "error": "no %s named '%s'" % (command.get("role"), command.get("name"))}
        node = found[0]
        action = node.get_action_iface()
        if action is None or action.get_n_actions() == 0:
            return {"ok": False, "error": "the node has no action"}
        wanted = command.get("action")
        index = 0
        if wanted:
            names = [action.get_action_name(i) for i in range(action.get_n_actions())]
            if wanted not in names:
                return {"ok": False, "error": "no action %s among %s" % (wanted, names)}
            index = names.index(wanted)
        return {"ok": bool(action.do_action(index)), "action": action.get_action_name(index)}
    if cmd == "focused":
        _, out = nodes()
        focused = [n for n in out if "focused" in n["states"]]
        return {"ok": bool(focused), "node": focused[-1] if focused else None}
    if cmd == "alerts":
        return {"ok": True, "alerts": alerts}
    return {"ok": False, "error": "unknown command %r" % cmd}


def serve(line):
    try:
        reply = answer(json.loads(line))
    except Exception as error:  # a broken command must not end the bridge
        reply = {"ok": False, "error": "%s: %s" % (type(error).__name__, error)}
    sys.stdout.write(json.dumps(reply, ensure_ascii=False) + "\n")
    sys.stdout.flush()
    return False


def read_commands():
    """Standard input is read on a thread of its own, so that the main loop keeps taking
    the application's events (a toast is seen while it shows) between commands."""
    for line in sys.stdin:
        if line.strip():
            GLib.idle_add(serve, line)
    GLib.idle_add(loop.quit)


if __name__ == "__main__":
    Atspi.init()
    listener = Atspi.EventListener.new(on_event)
    for kind in ("object:state-changed:showing", "object:property-change:accessible-name"):
        listener.register(kind)
    loop = GLib.MainLoop()
    threading.Thread(target=read_commands, daemon=True).start()
    sys.stdout.write(json.dumps({"ok": True, "ready": True}) + "\n")
    sys.stdout.flush()
    loop.run()
