"""A module served by `dvrsim serve` over FUSE, so the recorder behind its mailbox answers the program.

The volume table lists an ordinary volume first (drive index 0 is "no drive" to the file system) and
the mount while it is served; dvrsim adds and removes the mount's line itself.
"""

import json
import os
import shutil
import subprocess
import time

import atspi_support as ui

# CTest's SKIP_RETURN_CODE for the tests that need a served module.
SKIP_STATUS = 77
MOUNT_TIMEOUT_S = 20


class CannotServe(Exception):
    """This machine cannot mount FUSE file systems: not a fault of the program."""


def is_mount_point(path):
    path = os.path.realpath(path)
    with open("/proc/self/mountinfo") as mounts:
        return any(line.split()[4] == path for line in mounts if len(line.split()) > 4)


class ServedModule:
    def __init__(self, dvrsim, root):
        self.dvrsim = dvrsim
        self.root = root
        self.module = os.path.join(root, "module")
        self.mount = os.path.join(root, "mnt")
        self.table = os.path.join(root, "volumes.tsv")
        self.log_path = os.path.join(root, "serve.log")
        self.process = None

    def start(self):
        if not os.access("/dev/fuse", os.R_OK | os.W_OK):
            raise CannotServe("/dev/fuse is missing or not accessible")
        system = os.path.join(self.root, "system")
        os.makedirs(system, exist_ok=True)
        os.makedirs(self.mount, exist_ok=True)
        with open(self.table, "w") as out:
            out.write("%s\tSYSTEM\t00000001\tfixed\n" % system)
        # The module's own table line stays out of the program's table: only the mount is a candidate.
        subprocess.run([self.dvrsim, "create", self.module, "--size", "64M", "--volumes",
                        os.path.join(self.root, "created.tsv")], check=True, stdout=subprocess.DEVNULL)
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                [self.dvrsim, "serve", self.module, "--mount", self.mount, "--volumes", self.table],
                stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + MOUNT_TIMEOUT_S
        # The mount shows before the first request is served; the announcement comes after.
        while not (is_mount_point(self.mount) and "Serving " in self.output()):
            if self.process.poll() is not None:
                output = self.output()
                if "cannot mount" in output.lower():
                    raise CannotServe(output)
                ui.fail("dvrsim serve ended with status %s before it mounted:\n%s" % (self.process.returncode,
                                                                                      output))
            if time.monotonic() >= deadline:
                ui.fail("dvrsim serve did not mount within %d s:\n%s" % (MOUNT_TIMEOUT_S, self.output()))
            time.sleep(0.05)

    def status(self):
        """The recorder's state as dvrsim shows it in the mount's read-only status file."""
        with open(os.path.join(self.mount, ".recorder-status.json")) as status:
            return json.load(status)

    def output(self):
        try:
            with open(self.log_path, errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        if self.process is not None:
            ui.stop(self.process)
            self.process = None
        if os.path.isdir(self.mount) and is_mount_point(self.mount):
            # Left behind by a serve that did not end cleanly.
            tool = shutil.which("fusermount3") or shutil.which("fusermount")
            command = [tool, "-uz", self.mount] if tool else ["umount", "-l", self.mount]
            subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
