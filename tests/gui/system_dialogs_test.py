"""System Partition and DVR Settings of the desktop program against a recorder that answers.

One module is served by `dvrsim serve` over FUSE, so the recorder behind its mailbox carries out what the
dialogs ask; the program runs with -w (write protection off). System Partition copies a PC file onto the
module and back through the program's own file dialogs, byte for byte; DVR Settings sets the recorder's
clock from the PC clock, read back from the recorder's status file.

    run_session /usr/bin/python3 system_dialogs_test.py --tapelift BIN --dvrsim BIN

Exits with 77 (a skip) where FUSE cannot mount.
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_support as ui  # noqa: E402
from served_module import SKIP_STATUS, CannotServe, ServedModule  # noqa: E402

# Over one transfer chunk of 8192 bytes, with a short last one.
FILE_SIZE = 3 * 8192 + 123
# The recorder's clock is set from the PC clock when the button is pressed; the bus and a sanitizer build
# add some delay between that and the check.
CLOCK_SLACK_S = 10


check = ui.check


def pattern_bytes(size, seed):
    x = 2463534242 + seed
    out = bytearray(size)
    for i in range(size):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out[i] = x & 0xFF
    return bytes(out)


def answer_timed_box(app, caption, text):
    """Waits for a self-closing message box, checks its text and closes it with OK."""
    box = ui.wait_for_window(app, "alert", caption)
    texts = ui.message_box_texts(box)
    check(text in texts, "The %r box shows %s, not %r" % (caption, texts, text), box)
    # It may close by itself between the look and the press.
    if ui.is_showing(box):
        ui.press(ui.find_control(box, "push button", "OK"))
    ui.wait_until_gone(box, "the %r box" % caption, dump=[app])


def choose_file(app, caption, accept, path):
    """Answers one of the program's file dialogs by typing the path into its file-name field."""
    picker = ui.wait_for_window(app, "dialog", caption, contains=("text", "File name:"))
    field = ui.find_control(picker, "text", "File name:")
    field.queryEditableText().setTextContents(path)
    ui.wait_for(lambda: "the file-name field to read %r (it reads %r)" % (path, ui.text_of(field)),
                lambda: ui.text_of(field) == path, dump=[picker])
    button = ui.find_control(picker, "push button", accept)
    ui.wait_for("the %r button to be enabled" % accept, lambda: "enabled" in ui.states(button), dump=[picker])
    ui.press(button)
    ui.wait_until_gone(picker, "the %r file dialog" % caption, dump=[app])


def click(accessible):
    extents = accessible.queryComponent().getExtents(ui.pyatspi.DESKTOP_COORDS)
    ui.pyatspi.Registry.generateMouseEvent(extents.x + extents.width // 2, extents.y + extents.height // 2,
                                           "b1c")


def select_only_row(listing, file_name):
    """Makes the row of file_name the one selected row of the system file list, as a click does."""
    cell = ui.find_control(listing, "table cell", file_name)

    def probe():
        if "selected" in ui.states(cell):
            return True
        click(cell)
        time.sleep(0.3)
        return "selected" in ui.states(cell)

    ui.wait_for("the row of %s to become selected" % file_name, probe, dump=[listing])
    selected = [ui.name(c) for c in ui.find_all(listing, "table cell") if "selected" in ui.states(c)]
    check(selected[:1] == [file_name] and len(selected) <= 3,
          "Only the row of %s should be selected, these cells are: %s" % (file_name, selected), listing)


def shown_time(text):
    try:
        return time.strftime("%Y-%m-%d %H:%M:%S", time.strptime(text, "%a %b %d %H:%M:%S %Y"))
    except ValueError:
        return None


def system_partition(app, quick, root):
    source = os.path.join(root, "pc", "config.bin")
    target = os.path.join(root, "pc", "back", "config.bin")
    os.makedirs(os.path.dirname(target))
    original = pattern_bytes(FILE_SIZE, 1)
    with open(source, "wb") as out:
        out.write(original)

    ui.press_button(quick, "Partition")
    dialog = ui.wait_for_window(app, "dialog", name_prefix="System Partition (Drive #1, Device ID: ")
    listing = ui.find_control(dialog, "tree", "System files")
    check(not ui.find_all(listing, "table cell", "config.bin"), "A new module lists config.bin already", dialog)

    ui.press_button(dialog, "PC >> DVR")
    choose_file(app, "Open", "Open", source)
    answer_timed_box(app, "Upload", "Upload Finished...")
    row = [ui.name(cell) for cell in ui.find_all(listing, "table cell")]
    check(row[:2] == ["config.bin", str(FILE_SIZE)],
          "After the upload the list should show config.bin of %d bytes, it shows %s" % (FILE_SIZE, row), dialog)
    ui.log("Uploaded %s: the list shows %s" % (source, row))

    select_only_row(listing, "config.bin")
    ui.press_button(dialog, "DVR >> PC")
    choose_file(app, "Save As", "Save", target)
    answer_timed_box(app, "Download", "Download Finished...")
    with open(target, "rb") as copy:
        downloaded = copy.read()
    check(downloaded == original, "The download of config.bin holds %d bytes that differ from the %d uploaded" %
          (len(downloaded), len(original)))
    ui.log("Downloaded config.bin to %s: %d bytes, equal to the PC file" % (target, len(downloaded)))

    ui.press_button(dialog, "CLOSE")
    ui.wait_until_gone(dialog, "System Partition", dump=[app])


def dvr_settings(app, quick, served):
    before = served.status()["clock"]
    check(not before["set"], "The recorder's clock was set before the test set it: %s" % before)

    ui.press_button(quick, "Settings")
    dialog = ui.wait_for_window(app, "dialog", name_prefix="DVR Settings (Drive #1, Device ID: ")
    clock_group = ui.find_control(dialog, "panel", "PC System Clock")
    ui.press_button(clock_group, "PC>>DVR")

    def clock_set():
        clock = served.status()["clock"]
        return clock if clock["set"] else None

    clock = ui.wait_for("the recorder's clock to be set", clock_set, dump=[dialog])
    set_to = time.mktime(time.strptime(clock["set_to"], "%Y-%m-%d %H:%M:%S"))
    drift = time.time() - set_to
    check(-CLOCK_SLACK_S <= drift <= CLOCK_SLACK_S,
          "The recorder's clock was set to %s, %.0f s away from now" % (clock["set_to"], drift))
    # The field shows the time it sent, as "Wed Dec  9 14:03:07 2009".
    shown = [ui.text_of(label) for label in ui.find_all(clock_group, "label")]
    check(len(shown) == 1 and shown_time(shown[0]) == clock["set_to"],
          "The clock field should show the time sent, %s; the group shows %s" % (clock["set_to"], shown),
          clock_group)
    ui.log("DVR Settings set the recorder's clock to %s (%.1f s from now); the dialog shows %s" %
           (clock["set_to"], drift, shown))

    ui.press_button(dialog, "Close")
    ui.wait_until_gone(dialog, "DVR Settings", dump=[app])


def run(args):
    root = tempfile.mkdtemp(prefix="tapelift-gui-system.")
    os.mkdir(os.path.join(root, "pc"))
    served = ServedModule(args.dvrsim, root)
    try:
        served.start()
    except CannotServe as why:
        served.stop()
        shutil.rmtree(root, ignore_errors=True)
        print("SKIPPED: %s" % why, flush=True)
        sys.exit(SKIP_STATUS)

    config = os.path.join(root, "config")
    os.mkdir(config)
    env = dict(os.environ, TAPELIFT_VOLUMES=served.table, XDG_CONFIG_HOME=config, HOME=root)
    log_path = os.path.join(root, "tapelift.log")
    program = None
    passed = False
    try:
        program = ui.launch([args.tapelift, "-w"], cwd=os.path.join(root, "pc"), env=env, log_path=log_path)
        app = ui.find_application("Tapelift", process=program)
        # One module: Drive Selection takes it by itself and the Quick Start menu comes up.
        quick = ui.wait_for_window(app, "dialog", name_prefix="Quick Start Menu (Drive #1, Device ID: ")
        system_partition(app, quick, root)
        dvr_settings(app, quick, served)
        ui.press_button(quick, "Close")
        ui.wait_until_gone(quick, "the Quick Start menu", dump=[app])

        main = ui.wait_for_window(app, "frame", name_prefix="Tapelift")
        ui.choose_menu(main, "File", "Exit")
        status = ui.wait_for_exit(program)
        check(status == 0, "Tapelift ended with status %s after File > Exit" % status)
        passed = True
    finally:
        if program is not None:
            ui.stop(program)
        served.stop()
        text = ui.end_run(program, log_path, passed, root, "dvrsim serve's output:\n" + served.output())
    ui.finish_clean(text, root)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tapelift", required=True)
    parser.add_argument("--dvrsim", required=True)
    args = parser.parse_args()
    ui.main_guard(lambda: run(args))


if __name__ == "__main__":
    main()
