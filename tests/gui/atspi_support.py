"""Drives a desktop program through the AT-SPI accessibility tree, as a screen reader would.

Every wait polls with a timeout; a timeout fails with the accessible tree of what was searched, so a
failing run says what was on screen instead of only what was missing. Objects of the tree can vanish
between two calls (a dialog closing), so lookups treat a dead object as "not there yet".
"""

import os
import shutil
import subprocess
import sys
import time

import pyatspi
from gi.repository import Atspi, GLib

# Generous: the program under test may run under AddressSanitizer on a busy machine.
DEFAULT_TIMEOUT = float(os.environ.get("TAPELIFT_GUI_TIMEOUT", "60"))
POLL_INTERVAL = 0.1
# Per-call reply timeouts of the bus, in ms: queries may be slow under sanitizers; an action gets a
# short one because a command that opens a modal dialog answers only once that dialog closes.
QUERY_TIMEOUT_MS = 5000
ACTION_TIMEOUT_MS = 1500
APP_STARTUP_MS = 15000
Atspi.set_timeout(QUERY_TIMEOUT_MS, APP_STARTUP_MS)


class GuiTestFailure(AssertionError):
    pass


def log(message):
    print(message, flush=True)


def fail(message, *roots):
    parts = [message]
    for root in roots:
        parts.append("Accessible tree:\n" + dump_tree(root))
    raise GuiTestFailure("\n".join(parts))


def _alive_call(function, default=None):
    try:
        return function()
    except (GLib.GError, RuntimeError, AttributeError):
        return default


def role(accessible):
    return _alive_call(accessible.getRoleName, "")


def name(accessible):
    return _alive_call(lambda: accessible.name, "") or ""


def children(accessible):
    count = _alive_call(lambda: accessible.childCount, 0) or 0
    result = []
    for index in range(count):
        child = _alive_call(lambda: accessible.getChildAtIndex(index))
        if child is not None:
            result.append(child)
    return result


def states(accessible):
    state_set = _alive_call(accessible.getState)
    if state_set is None:
        return set()
    return {pyatspi.stateToString(state) for state in state_set.getStates()}


def is_showing(accessible):
    # A closed Qt dialog whose object still exists stays in the tree, only without these states.
    return {"showing", "visible"} <= states(accessible)


def action_names(accessible):
    actions = _alive_call(accessible.queryAction)
    if actions is None:
        return []
    return [actions.getName(index) for index in range(actions.nActions)]


def text_of(accessible):
    """The text a control shows: its Text interface where it has one, else its accessible name."""
    text = _alive_call(accessible.queryText)
    if text is not None:
        content = _alive_call(lambda: text.getText(0, -1))
        if content:
            return content
    return name(accessible)


def dump_tree(root, depth=0, max_depth=12):
    if root is None:
        return "  (nothing)\n"
    line = "  " * (depth + 1) + "%s %r" % (role(root), name(root))
    extra = []
    text = _alive_call(root.queryText)
    if text is not None:
        content = _alive_call(lambda: text.getText(0, -1))
        if content and content != name(root):
            extra.append("text=%r" % content)
    actions = action_names(root)
    if actions:
        extra.append("actions=%s" % ",".join(actions))
    shown = states(root) & {"showing", "visible", "selected", "focused", "enabled", "checked"}
    if shown:
        extra.append("[%s]" % " ".join(sorted(shown)))
    out = line + (" " + " ".join(extra) if extra else "") + "\n"
    if depth < max_depth:
        for child in children(root):
            out += dump_tree(child, depth + 1, max_depth)
    return out


def wait_for(what, probe, timeout=None, dump=()):
    """Polls probe() until it returns something truthy; on timeout fails with the trees in dump.

    what (a text, or a function giving one at the time of failure) names what was awaited.
    """
    timeout = DEFAULT_TIMEOUT if timeout is None else timeout
    deadline = time.monotonic() + timeout
    while True:
        result = _alive_call(probe)
        if result:
            return result
        if time.monotonic() >= deadline:
            roots = dump() if callable(dump) else dump
            fail("Timed out after %.0f s waiting for %s." % (timeout, what() if callable(what) else what), *roots)
        time.sleep(POLL_INTERVAL)


def desktop():
    root = pyatspi.Registry.getDesktop(0)
    # The client keeps names and states up to date only from change events, which arrive only while a
    # main loop runs; a test polls instead, so every read goes to the program.
    root.set_cache_mask(Atspi.Cache.NONE)
    return root


def find_application(app_name, timeout=None, process=None):
    def probe():
        if process is not None and process.poll() is not None:
            fail("%s ended with status %s before it showed up." % (app_name, process.returncode))
        for app in children(desktop()):
            if name(app) == app_name:
                app.set_cache_mask(Atspi.Cache.NONE)
                return app
        return None

    return wait_for("application %r on the accessibility bus" % app_name, probe, timeout,
                    dump=lambda: [desktop()])


def _name_matches(accessible, wanted, prefix):
    actual = name(accessible)
    if wanted is not None and actual != wanted:
        return False
    if prefix is not None and not actual.startswith(prefix):
        return False
    return True


def windows(app):
    """The showing top-level windows of an application."""
    return [window for window in children(app) if is_showing(window)]


def showing_alerts(app):
    return [window for window in windows(app) if role(window) == "alert"]


def wait_for_window(app, window_role, window_name=None, name_prefix=None, contains=None, timeout=None,
                    alerts_fail=True):
    """Waits for a showing top-level window by role and caption (exact, or by its start).

    contains=(role, name) also asks for a control inside it, which tells apart windows whose captions
    look alike. While waiting for anything but a message box, a message box that comes up instead
    fails the wait at once with its texts: it is what the program said went wrong.
    """

    def probe():
        for window in windows(app):
            if role(window) != window_role or not _name_matches(window, window_name, name_prefix):
                continue
            if contains is not None and not find_all(window, contains[0], contains[1]):
                continue
            return window
        if alerts_fail and window_role != "alert":
            for alert in showing_alerts(app):
                fail("A message box %r came up while waiting for %s %r: %s" %
                     (name(alert), window_role, wanted, message_box_texts(alert)), alert)
        return None

    wanted = window_name if window_name is not None else (name_prefix or "") + "..."
    return wait_for("%s %r" % (window_role, wanted), probe, timeout, dump=[app])


def wait_for_caption(window, caption, timeout=None):
    """Waits until a window's caption reads exactly caption (captions change after the window shows)."""
    wait_for(lambda: "the caption %r (it reads %r)" % (caption, name(window)), lambda: name(window) == caption,
             timeout, dump=[window])


def wait_until_gone(accessible, what, timeout=None, dump=()):
    wait_for(what + " to close", lambda: not is_showing(accessible), timeout, dump=dump or [accessible])


def find_all(root, control_role=None, control_name=None, showing_only=True):
    found = []
    pending = [root]
    while pending:
        node = pending.pop(0)
        for child in children(node):
            if showing_only and not is_showing(child):
                continue
            if (control_role is None or role(child) == control_role) and (
                    control_name is None or name(child) == control_name):
                found.append(child)
            pending.append(child)
    return found


def find_control(root, control_role, control_name=None, timeout=None):
    def probe():
        matches = find_all(root, control_role, control_name)
        return matches[0] if matches else None

    return wait_for("%s %r in %s %r" % (control_role, control_name, role(root), name(root)), probe, timeout,
                    dump=[root])


def do_action(accessible, wanted):
    """Runs the first of the wanted action names the control offers."""
    actions = _alive_call(accessible.queryAction)
    names = action_names(accessible)
    for index, action in enumerate(names):
        if action.lower() in wanted:
            Atspi.set_timeout(ACTION_TIMEOUT_MS, 0)
            try:
                actions.doAction(index)
            except GLib.GError as error:
                # No reply in time: the command is still running (a modal dialog it opened); callers
                # check the effect they expect instead.
                if "did not receive a reply" not in str(error).lower():
                    raise
            finally:
                Atspi.set_timeout(QUERY_TIMEOUT_MS, APP_STARTUP_MS)
            return
    fail("%s %r offers no action of %s (it has %s)." % (role(accessible), name(accessible), sorted(wanted), names),
         accessible)


def press(accessible):
    if "enabled" not in states(accessible):
        fail("%s %r is disabled." % (role(accessible), name(accessible)), accessible)
    do_action(accessible, {"press", "click", "activate"})


def press_button(root, caption, timeout=None):
    press(find_control(root, "push button", caption, timeout))


def list_rows(list_control):
    return [name(item) for item in children(list_control) if role(item) == "list item"]


def selected_rows(list_control):
    return [name(item) for item in children(list_control) if role(item) == "list item" and "selected" in states(item)]


def select_list_item(root, item_name, timeout=None):
    """Makes a list item the current and selected one, as a click on it does.

    Qt's own select action marks the item selected without making it current, and a dialog may read
    either, so the item is clicked (through the accessibility bus's mouse) until it is both.
    """
    item = find_control(root, "list item", item_name, timeout)

    def probe():
        item_states = states(item)
        if {"selected", "focused"} <= item_states:
            return True
        extents = item.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        pyatspi.Registry.generateMouseEvent(extents.x + extents.width // 2, extents.y + extents.height // 2, "b1c")
        time.sleep(0.3)
        return {"selected", "focused"} <= states(item)

    wait_for("list item %r to become selected" % item_name, probe, timeout, dump=[root])
    return item


def choose_menu(window, *path):
    """Opens menu items by caption (without the & marks), for example choose_menu(main, "Help", "About Tapelift")."""
    menu_bar = find_control(window, "menu bar")
    node = menu_bar
    for depth, caption in enumerate(path):
        item = wait_for("menu item %r" % caption,
                        lambda: next(iter(find_all(node, "menu item", caption, showing_only=False)), None),
                        dump=[node])
        if depth + 1 < len(path):
            do_action(item, {"showmenu", "open", "press"})
            node = item
        else:
            press(item)


def message_box_texts(box):
    """The texts a message box shows (its labels), in tree order."""
    return [text_of(label) for label in find_all(box, "label") if text_of(label)]


def launch(command, cwd=None, env=None, log_path=None):
    """Starts the program under test with its output going to a log file (printed if it fails)."""
    output = open(log_path, "wb") if log_path else None
    return subprocess.Popen(command, cwd=cwd, env=env, stdout=output, stderr=subprocess.STDOUT)


def stop(process, timeout=20):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode


def check(condition, message, *roots):
    if not condition:
        fail(message, *roots)


def end_run(program, log_path, passed, root, *extra_output):
    """Stops the program and returns its output; after a failure prints it (and `extra_output`) and keeps
    `root` for a look."""
    if program is not None:
        stop(program)
    text = ""
    if os.path.exists(log_path):
        with open(log_path, errors="replace") as output:
            text = output.read()
    if not passed:
        if text:
            print("Tapelift's output:\n" + text, file=sys.stderr)
        for more in extra_output:
            print(more, file=sys.stderr)
        print("The test's modules and directories are kept in " + root, file=sys.stderr)
    return text


def finish_clean(text, root):
    """A sanitizer report that did not change the status (a second thread, a leak after exit) still fails."""
    for marker in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
        check(marker not in text, "Tapelift's output holds a sanitizer report:\n" + text)
    shutil.rmtree(root)
    log("PASSED")


def wait_for_exit(process, timeout=None):
    timeout = DEFAULT_TIMEOUT if timeout is None else timeout
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        fail("The program did not end within %.0f s." % timeout)


def main_guard(test):
    """Runs a test function and turns a failure into exit status 1 with its message."""
    try:
        test()
    except GuiTestFailure as failure:
        print("FAILED: %s" % failure, file=sys.stderr, flush=True)
        sys.exit(1)
