"""Video Events end to end, driven through the accessibility tree.

One module holds three recorded events. Video Events opens from the Quick Start menu and lists them; two
of them are downloaded, verified, into a directory typed into the dialog, and the files must hold exactly
what tapelift-cli writes for the same events. Then one event is deleted and the list is read again, and
"Delete downloaded" removes one of the downloaded ones; the verify option outlives the dialog.

    run_session /usr/bin/python3 events_test.py --tapelift BIN --dvrsim BIN --cli BIN
"""

import argparse
import filecmp
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_support as ui  # noqa: E402
from demo_modules import make_modules  # noqa: E402

STARTS = ["2010-01-01 10:00:01", "2010-01-02 10:00:02", "2010-01-03 10:00:03"]


check = ui.check


def table_rows(table):
    """The first cell of every row of the event list."""
    cells = table.queryTable()
    return [ui.name(cells.getAccessibleAt(row, 0)) for row in range(cells.nRows)]


def select_rows(dialog, table, rows):
    ui.press_button(dialog, "Deselect All")
    # A pressed button clicks a moment later: the selection is made once it has been cleared.
    ui.wait_for("the selection to clear", lambda: not table.queryTable().getSelectedRows(), dump=[table])
    cells = table.queryTable()
    for row in rows:
        cells.addRowSelection(row)
    ui.wait_for("rows %s selected" % rows,
                lambda: sorted(table.queryTable().getSelectedRows()) == sorted(rows), dump=[table])


def wait_for_box(app, text):
    """A message box showing text; the boxes of a download close by themselves, so it is caught showing."""

    def probe():
        for alert in ui.showing_alerts(app):
            if text in ui.message_box_texts(alert):
                return alert
        return None

    return ui.wait_for("a message box saying %r" % text, probe, dump=[app])


def record_events(dvrsim, root, table):
    clip = os.path.join(root, "clip.mpg")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=352x288:rate=25",
                    "-f", "lavfi", "-i", "sine=frequency=440", "-t", "2", "-c:v", "mpeg2video", "-b:v", "2M",
                    "-c:a", "mp2", "-f", "vob", clip], check=True)
    env = dict(os.environ, TAPELIFT_VOLUMES=table, TAPELIFT_RECFS_LOG="off")
    for start in STARTS:
        subprocess.run([dvrsim, "record", os.path.join(root, "module1"), clip, "--start", start], check=True,
                       env=env, stdout=subprocess.DEVNULL)


def run(args):
    root = tempfile.mkdtemp(prefix="tapelift-gui-events.")
    table_path, ids = make_modules(args.dvrsim, args.cli, root, 1)
    record_events(args.dvrsim, root, table_path)
    env = dict(os.environ, TAPELIFT_VOLUMES=table_path, TAPELIFT_RECFS_LOG="off")
    listing = subprocess.run([args.cli, "events", "--json"], check=True, capture_output=True, text=True, env=env)
    names = [event["name"] for event in json.loads(listing.stdout)]
    check(len(names) == len(STARTS), "tapelift-cli lists %s" % names)
    reference = os.path.join(root, "reference")
    os.mkdir(reference)
    subprocess.run([args.cli, "download", "--dir", reference, names[0], names[2]], check=True, env=env,
                   stdout=subprocess.DEVNULL)

    work = os.path.join(root, "work")
    out = os.path.join(root, "out")
    config = os.path.join(root, "config")
    for folder in (work, out, config):
        os.mkdir(folder)
    env.update(XDG_CONFIG_HOME=config, HOME=root)
    log_path = os.path.join(root, "tapelift.log")
    program = ui.launch([args.tapelift], cwd=work, env=env, log_path=log_path)
    passed = False
    try:
        app = ui.find_application("Tapelift", process=program)
        quick = ui.wait_for_window(app, "dialog", name_prefix="Quick Start Menu")
        ui.press_button(quick, "Events")
        caption = "Video Events (Drive #1, Device ID: %d)" % ids[0]
        dialog = ui.wait_for_window(app, "dialog", caption)
        table = ui.find_control(dialog, "table", "Video Events")
        rows = table_rows(table)
        check(rows == names, "The list shows %s, the module holds %s" % (rows, names), dialog)
        ui.log("Video Events lists %s" % rows)

        verify = ui.find_control(dialog, "check box", "Verify downloads")
        check("checked" not in ui.states(verify), "Verify downloads should start off", dialog)
        ui.do_action(verify, {"toggle", "press", "click"})
        ui.wait_for("Verify downloads checked", lambda: "checked" in ui.states(verify), dump=[dialog])

        select_rows(dialog, table, [0, 2])
        directory = ui.find_control(dialog, "text", "Directory to store recordings")
        directory.queryEditableText().setTextContents(out)
        ui.wait_for("the directory box to hold the path", lambda: ui.text_of(directory) == out, dump=[dialog])
        ui.press_button(dialog, "Download")
        box = wait_for_box(app, "Download finished.")
        ui.log("Download ended: %s" % ui.message_box_texts(box))
        ui.press_button(box, "OK")
        ui.wait_until_gone(box, "the end message", dump=[app])
        got = sorted(os.listdir(out))
        want = sorted(os.listdir(reference))
        sums = sorted(name + ".sha256" for name in want)
        check(got == sorted(want + sums), "The verified download wrote %s, tapelift-cli %s" % (got, want))
        _, mismatch, errors = filecmp.cmpfiles(reference, out, want, shallow=False)
        check(not mismatch and not errors, "Files differ from tapelift-cli's: %s %s" % (mismatch, errors))
        ui.log("Downloaded %s, identical to tapelift-cli's" % got)

        select_rows(dialog, table, [1])
        ui.press_button(dialog, "Delete")
        question = ui.wait_for_window(app, "alert", "Delete Events")
        ui.press_button(question, "Yes")
        done = wait_for_box(app, "Delete finished.")
        ui.press_button(done, "OK")
        ui.wait_until_gone(done, "the delete message", dump=[app])
        ui.wait_for("the shorter list", lambda: table_rows(table) == [names[0], names[2]], dump=[dialog])
        ui.log("After deleting %s the list shows %s" % (names[1], table_rows(table)))

        # The refilled list has no selection, so no "Deselect All" click can land after this one.
        table.queryTable().addRowSelection(0)
        ui.wait_for("row 0 selected", lambda: table.queryTable().getSelectedRows() == [0], dump=[table])
        ui.press_button(dialog, "Delete downloaded")
        question = ui.wait_for_window(app, "alert", "Delete Events")
        asked = ui.message_box_texts(question)
        check(any(text.startswith("1 event will be checked") for text in asked), "The question says %s" % asked)
        ui.press_button(question, "Yes")
        done = wait_for_box(app, "Delete finished.")
        ui.press_button(done, "OK")
        ui.wait_until_gone(done, "the delete message", dump=[app])
        ui.wait_for("the list without the downloaded event", lambda: table_rows(table) == [names[2]],
                    dump=[dialog])
        log_text = ui.text_of(ui.find_control(dialog, "text", "Transfer log"))
        check("Deleting event '%s'... done" % names[0] in log_text, "The log reads %r" % log_text)
        ui.log("Delete downloaded removed %s; the list shows %s" % (names[0], table_rows(table)))

        ui.press_button(dialog, "CLOSE")
        ui.wait_until_gone(dialog, "Video Events", dump=[app])
        check(os.path.exists(os.path.join(work, "tapelift.ini")), "CLOSE should write tapelift.ini")
        with open(os.path.join(config, "Brimwell", "Tapelift.conf")) as settings:
            stored = settings.read()
        check("VerifyDownloads=true" in stored, "The per-user settings hold %r" % stored)
        quick = ui.wait_for_window(app, "dialog", name_prefix="Quick Start Menu")
        ui.press_button(quick, "Close")
        main = ui.wait_for_window(app, "frame", name_prefix="Tapelift")
        ui.choose_menu(main, "File", "Exit")
        status = ui.wait_for_exit(program)
        check(status == 0, "Tapelift ended with status %s after File > Exit" % status)
        passed = True
    finally:
        text = ui.end_run(program, log_path, passed, root)
    ui.finish_clean(text, root)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tapelift", required=True)
    parser.add_argument("--dvrsim", required=True)
    parser.add_argument("--cli", required=True)
    args = parser.parse_args()
    ui.main_guard(lambda: run(args))


if __name__ == "__main__":
    main()
