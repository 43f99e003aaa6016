"""Start-up of the desktop program with three recorder modules, driven through its accessibility tree.

Drive Selection lists the three modules; picking the second binds it, and the main window and the
Quick Start menu name it in their captions with the drive id the volume list gives it. The About box
opens from the Help menu, and File > Exit ends the program cleanly.

    run_session /usr/bin/python3 startup_test.py --tapelift BIN --dvrsim BIN --cli BIN
"""

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_support as ui  # noqa: E402
from demo_modules import make_modules  # noqa: E402

QUICK_START_BUTTONS = ["Events", "Select", "Reload", "Format", "Partition", "Settings", "Close"]


def suffix(position, drive_id):
    return " (Drive #%d, Device ID: %d)" % (position, drive_id)


check = ui.check


def run(args):
    root = tempfile.mkdtemp(prefix="tapelift-gui-test.")
    table, ids = make_modules(args.dvrsim, args.cli, root, 3)
    ui.log("Modules made; drive ids %s" % ids)
    work = os.path.join(root, "work")
    config = os.path.join(root, "config")
    os.mkdir(work)
    os.mkdir(config)
    env = dict(os.environ, TAPELIFT_VOLUMES=table, XDG_CONFIG_HOME=config, HOME=root)
    log_path = os.path.join(root, "tapelift.log")
    program = ui.launch([args.tapelift], cwd=work, env=env, log_path=log_path)
    passed = False
    try:
        app = ui.find_application("Tapelift", process=program)

        select = ui.wait_for_window(app, "dialog", name_prefix="Tapelift (Drive #", contains=("list", "Drives"))
        check(ui.name(select) == "Tapelift" + suffix(1, ids[0]),
              "Drive Selection should name the first module, its caption is %r" % ui.name(select))
        drives = ui.find_control(select, "list", "Drives")
        check(ui.list_rows(drives) == ["Drive 1", "Drive 2", "Drive 3"],
              "Drive Selection lists %s" % ui.list_rows(drives))
        check(ui.selected_rows(drives) == ["Drive 1"],
              "Drive Selection should open on Drive 1, it has %s selected" % ui.selected_rows(drives))
        ui.log("Drive Selection: %r with %s" % (ui.name(select), ui.list_rows(drives)))

        ui.select_list_item(select, "Drive 2")
        ui.press_button(select, "OK")
        ui.wait_until_gone(select, "Drive Selection", dump=[app])

        main = ui.wait_for_window(app, "frame", name_prefix="Tapelift")
        ui.wait_for_caption(main, "Tapelift" + suffix(2, ids[1]))
        ui.log("Main window: %r" % ui.name(main))

        quick = ui.wait_for_window(app, "dialog", "Quick Start Menu" + suffix(2, ids[1]))
        buttons = [ui.name(button) for button in ui.find_all(quick, "push button")]
        check(sorted(buttons) == sorted(QUICK_START_BUTTONS), "The Quick Start menu shows the buttons %s" % buttons)
        ui.log("Quick Start menu: %r with %s" % (ui.name(quick), buttons))
        ui.press_button(quick, "Close")
        ui.wait_until_gone(quick, "the Quick Start menu", dump=[app])

        ui.choose_menu(main, "Help", "About Tapelift")
        about = ui.wait_for_window(app, "dialog", "About Tapelift")
        texts = [ui.text_of(label) for label in ui.find_all(about, "label")]
        check("Tapelift  v1.3.1.3a" in texts, "The About box shows %s" % texts)
        ui.log("About box: %s" % texts)
        ui.press_button(about, "OK")
        ui.wait_until_gone(about, "the About box", dump=[app])
        check(ui.name(main) == "Tapelift" + suffix(2, ids[1]),
              "The main caption changed to %r after the dialogs closed" % ui.name(main))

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
