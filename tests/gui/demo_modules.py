"""Recorder modules made with dvrsim behind a volume table, as the program's tests and screenshots use them."""

import os
import subprocess

import atspi_support as ui


def make_modules(dvrsim, cli, root, count, size="64M"):
    """Creates count modules of size behind an ordinary first volume; returns the table and their drive ids."""
    table = os.path.join(root, "volumes.tsv")
    system = os.path.join(root, "system")
    os.mkdir(system)
    # Drive index 0 means "no drive" to the file system, so an ordinary volume comes first, as / does.
    with open(table, "w") as out:
        out.write("%s\tSYSTEM\t00000001\tfixed\n" % system)
    for number in range(1, count + 1):
        subprocess.run([dvrsim, "create", os.path.join(root, "module%d" % number), "--size", size,
                        "--serial", "9999000%d" % number, "--volumes", table],
                       check=True, stdout=subprocess.DEVNULL)
    listing = subprocess.run([cli, "drives"], check=True, capture_output=True, text=True,
                             env=dict(os.environ, TAPELIFT_VOLUMES=table)).stdout
    ids = [int(line.split("\t")[0]) for line in listing.splitlines() if line.strip()]
    if len(ids) != count or len(set(ids)) != count:
        ui.fail("tapelift-cli drives should list %d distinct modules, it printed:\n%s" % (count, listing))
    return table, ids


def record_long_event(dvrsim, root, table, module, start="2010-01-01 12:00:00"):
    """Records an event of about 375 MB into module: long enough to watch its download run."""
    piece = os.path.join(root, "piece.mpg")
    clip = os.path.join(root, "long.mpg")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "mpeg2video",
                    "-b:v", "15M", "-minrate", "15M", "-maxrate", "15M", "-bufsize", "1835k", "-c:a", "mp2",
                    "-f", "vob", piece], check=True)
    # Looped without re-encoding: quick to make however long.
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", "99", "-i", piece, "-c", "copy",
                    "-f", "vob", clip], check=True)
    subprocess.run([dvrsim, "record", module, clip, "--start", start], check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, TAPELIFT_VOLUMES=table, TAPELIFT_RECFS_LOG="off"))
    os.remove(clip)
