"""Screenshots of the desktop program's start-up windows and its system dialogs, each captured on its own
with its frame. The system dialogs need a module served over FUSE and are left out where it cannot mount.

Runs inside run_session --window-manager (the window manager draws the captions):

    run_session --window-manager /usr/bin/python3 take_screens.py --tapelift BIN --dvrsim BIN --cli BIN --out DIR
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_support as ui  # noqa: E402
from demo_modules import make_modules, record_long_event  # noqa: E402

# The splash stays up this long after start-up and would cover the windows under it.
SPLASH_MS = 3000
TREE_LINE = re.compile(r'^\s*(0x[0-9a-f]+) "(.*)": \((.*)\)\s+(\d+)x(\d+)')


def x_window_id(caption, timeout=None):
    """The id of the mapped X window whose title is caption (X titles, not the accessibility tree)."""

    def probe():
        tree = subprocess.run(["xwininfo", "-root", "-tree"], check=True, capture_output=True, text=True).stdout
        for line in tree.splitlines():
            match = TREE_LINE.match(line)
            # The client leader window carries the program's name too, but no class and no size.
            if not match or match.group(2) != caption or not match.group(3) or int(match.group(4)) <= 1:
                continue
            info = subprocess.run(["xwininfo", "-id", match.group(1)], capture_output=True, text=True).stdout
            if "IsViewable" in info:
                return match.group(1)
        return None

    return ui.wait_for("an X window titled %r" % caption, probe, timeout)


def capture(window, path):
    caption = ui.name(window)
    # Let the window finish painting after it was shown or its caption changed.
    time.sleep(0.5)
    capture_caption(caption, path)


def capture_caption(caption, path):
    """Captures by X window title alone, so it also works while the program is held still."""
    window_id = x_window_id(caption)
    subprocess.run(["import", "-window", window_id, "-frame", path], check=True)
    ui.log("%s: %r" % (path, caption))


def capture_video_events(app, main, program, out, target):
    """Video Events on the long event: before, during (the program held still mid-download) and after."""
    ui.choose_menu(main, "Disk", "Video Events")
    events = ui.wait_for_window(app, "dialog", name_prefix="Video Events")
    directory = ui.find_control(events, "text", "Directory to store recordings")
    directory.queryEditableText().setTextContents(target)
    ui.wait_for("the directory box to hold the path", lambda: ui.text_of(directory) == target, dump=[events])
    capture(events, os.path.join(out, "video_events.png"))
    caption = ui.name(events)
    bar = ui.find_control(events, "progress bar", "Event progress")
    ui.press_button(events, "Download")

    def running():
        value = ui._alive_call(lambda: bar.queryValue().currentValue, 0)
        if value >= 20:
            return True
        if ui.showing_alerts(app):
            ui.fail("The download ended before it could be captured running", app)
        return False

    ui.wait_for("the download to be under way", running, dump=[events])
    os.kill(program.pid, signal.SIGSTOP)
    try:
        capture_caption(caption, os.path.join(out, "video_events_downloading.png"))
    finally:
        os.kill(program.pid, signal.SIGCONT)
    done = ui.wait_for("the end message",
                       lambda: next((alert for alert in ui.showing_alerts(app)
                                     if "Download finished." in ui.message_box_texts(alert)), None), dump=[app])
    ui.press_button(done, "OK")
    ui.wait_until_gone(done, "the end message", dump=[app])
    capture(events, os.path.join(out, "video_events_done.png"))
    ui.press_button(events, "CLOSE")
    ui.wait_until_gone(events, "Video Events", dump=[app])


def run(args):
    os.makedirs(args.out, exist_ok=True)
    root = tempfile.mkdtemp(prefix="tapelift-screens.")
    try:
        table, ids = make_modules(args.dvrsim, args.cli, root, 3, size="512M")
        record_long_event(args.dvrsim, root, table, os.path.join(root, "module2"))
        target = os.path.join(root, "downloads")
        os.mkdir(target)
        work = os.path.join(root, "work")
        os.mkdir(work)
        env = dict(os.environ, TAPELIFT_VOLUMES=table, XDG_CONFIG_HOME=os.path.join(root, "config"))
        log_path = os.path.join(root, "tapelift.log")
        started = time.monotonic()
        program = ui.launch([args.tapelift], cwd=work, env=env, log_path=log_path)
        try:
            app = ui.find_application("Tapelift", process=program)
            select = ui.wait_for_window(app, "dialog", name_prefix="Tapelift (Drive #", contains=("list", "Drives"))
            time.sleep(max(0.0, started + SPLASH_MS / 1000 + 0.5 - time.monotonic()))
            capture(select, os.path.join(args.out, "drive_selection.png"))
            ui.select_list_item(select, "Drive 2")
            ui.press_button(select, "OK")
            ui.wait_until_gone(select, "Drive Selection", dump=[app])

            quick = ui.wait_for_window(app, "dialog", name_prefix="Quick Start Menu (Drive #2")
            capture(quick, os.path.join(args.out, "quick_start_menu.png"))
            ui.press_button(quick, "Close")
            ui.wait_until_gone(quick, "the Quick Start menu", dump=[app])

            main = ui.wait_for_window(app, "frame", name_prefix="Tapelift")
            ui.wait_for_caption(main, "Tapelift (Drive #2, Device ID: %d)" % ids[1])
            capture(main, os.path.join(args.out, "main_window.png"))

            ui.choose_menu(main, "Help", "About Tapelift")
            about = ui.wait_for_window(app, "dialog", "About Tapelift")
            capture(about, os.path.join(args.out, "about.png"))
            ui.press_button(about, "OK")
            ui.wait_until_gone(about, "the About box", dump=[app])
            capture_video_events(app, main, program, args.out, target)
            ui.choose_menu(main, "File", "Exit")
            ui.wait_for_exit(program)
        except BaseException:
            with open(log_path, errors="replace") as output:
                print("Tapelift's output:\n" + output.read(), file=sys.stderr)
            raise
        finally:
            ui.stop(program)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def run_system_dialogs(args):
    """System Partition (with one file uploaded), DVR Settings and Setup Disk, on a served module."""
    from served_module import CannotServe, ServedModule
    from system_dialogs_test import answer_timed_box, choose_file

    root = tempfile.mkdtemp(prefix="tapelift-screens-system.")
    served = ServedModule(args.dvrsim, root)
    program = None
    try:
        try:
            served.start()
        except CannotServe as why:
            ui.log("No System Partition, DVR Settings or Setup Disk screenshots: %s" % why)
            return
        pc = os.path.join(root, "pc")
        os.mkdir(pc)
        with open(os.path.join(pc, "PARAM.CFG"), "wb") as out:
            out.write(bytes(range(256)) * 24)
        env = dict(os.environ, TAPELIFT_VOLUMES=served.table, XDG_CONFIG_HOME=os.path.join(root, "config"))
        log_path = os.path.join(root, "tapelift.log")
        started = time.monotonic()
        # -w: write protection off, so PC >> DVR is enabled as an expert sees it.
        program = ui.launch([args.tapelift, "-w"], cwd=pc, env=env, log_path=log_path)
        try:
            app = ui.find_application("Tapelift", process=program)
            quick = ui.wait_for_window(app, "dialog", name_prefix="Quick Start Menu (Drive #1")
            time.sleep(max(0.0, started + SPLASH_MS / 1000 + 0.5 - time.monotonic()))

            ui.press_button(quick, "Partition")
            partition = ui.wait_for_window(app, "dialog", name_prefix="System Partition (Drive #1")
            ui.press_button(partition, "PC >> DVR")
            choose_file(app, "Open", "Open", os.path.join(pc, "PARAM.CFG"))
            answer_timed_box(app, "Upload", "Upload Finished...")
            capture(partition, os.path.join(args.out, "system_partition.png"))
            ui.press_button(partition, "CLOSE")
            ui.wait_until_gone(partition, "System Partition", dump=[app])

            ui.press_button(quick, "Settings")
            settings = ui.wait_for_window(app, "dialog", name_prefix="DVR Settings (Drive #1")
            capture(settings, os.path.join(args.out, "dvr_settings.png"))
            ui.press_button(settings, "Close")
            ui.wait_until_gone(settings, "DVR Settings", dump=[app])
            ui.press_button(quick, "Close")
            ui.wait_until_gone(quick, "the Quick Start menu", dump=[app])

            # Format Disk asks for the drive with the format choice; YES opens Setup Disk, and Cancel
            # there leaves the module as it was.
            main = ui.wait_for_window(app, "frame", name_prefix="Tapelift")
            ui.choose_menu(main, "Tools", "Format Disk")
            select = ui.wait_for_window(app, "dialog", name_prefix="Tapelift (Drive #1", contains=("list", "Drives"))
            capture(select, os.path.join(args.out, "drive_selection_format.png"))
            yes = ui.find_control(select, "radio button", "YES")
            ui.do_action(yes, {"toggle"})
            ui.wait_for("YES to be checked", lambda: "checked" in ui.states(yes), dump=[select])
            ui.press_button(select, "OK")
            setup = ui.wait_for_window(app, "dialog", "Setup Disk")
            capture(setup, os.path.join(args.out, "setup_disk.png"))
            ui.press_button(setup, "Cancel")
            ui.wait_until_gone(setup, "Setup Disk", dump=[app])
            ui.wait_until_gone(select, "Drive Selection", dump=[app])
            ui.choose_menu(main, "File", "Exit")
            ui.wait_for_exit(program)
        except BaseException:
            with open(log_path, errors="replace") as output:
                print("Tapelift's output:\n" + output.read(), file=sys.stderr)
            raise
    finally:
        if program is not None:
            ui.stop(program)
        served.stop()
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tapelift", required=True)
    parser.add_argument("--dvrsim", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    ui.main_guard(lambda: (run(args), run_system_dialogs(args)))


if __name__ == "__main__":
    main()
