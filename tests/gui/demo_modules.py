"""Recorder modules made with dvrsim behind a volume table, as the program's tests and screenshots use them."""

import os
import subprocess

import atspi_support as ui


def make_modules(dvrsim, cli, root, count):
    """Creates count modules behind an ordinary first volume; returns the table and their drive ids."""
    table = os.path.join(root, "volumes.tsv")
    system = os.path.join(root, "system")
    os.mkdir(system)
    # Drive index 0 means "no drive" to the file system, so an ordinary volume comes first, as / does.
    with open(table, "w") as out:
        out.write("%s\tSYSTEM\t00000001\tfixed\n" % system)
    for number in range(1, count + 1):
        subprocess.run([dvrsim, "create", os.path.join(root, "module%d" % number), "--size", "64M",
                        "--serial", "9999000%d" % number, "--volumes", table],
                       check=True, stdout=subprocess.DEVNULL)
    listing = subprocess.run([cli, "drives"], check=True, capture_output=True, text=True,
                             env=dict(os.environ, TAPELIFT_VOLUMES=table)).stdout
    ids = [int(line.split("\t")[0]) for line in listing.splitlines() if line.strip()]
    if len(ids) != count or len(set(ids)) != count:
        ui.fail("tapelift-cli drives should list %d distinct modules, it printed:\n%s" % (count, listing))
    return table, ids
