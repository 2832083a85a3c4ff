#!/usr/bin/python3
"""Drives the upgrade benchmark; bench/upgrade.sh builds the programs and runs it.

Every run patches a fresh copy of the grid (copied and flushed to disk outside
the timing). Warm: both files in the page cache. Cold: both dropped from it
with posix_fadvise(DONTNEED) just before the run. Runs of the tools are
interleaved and repeated; the medians are printed, with the peak resident
memory of the slowest run.
"""
import argparse
import os
import shutil
import statistics
import struct
import sys

import numpy as np

N = 60
# Windows by name: west, south, east, north. The smaller ones sit with their
# south-west corner at 10 E, 20 N; the larger ones as far there as the globe allows.
WINDOWS = {
    "1 x 1": (10, 20, 11, 21),
    "30 x 30": (10, 20, 40, 50),
    "90 x 90": (10, 0, 100, 90),
    "180 x 180": (0, -90, 180, 90),
    "globe": (-180, -90, 180, 90),
}
TOOLS = ("talvo-grid", "blocked", "prefetch", "core", "peer")
PEER_WINDOWS = ("1 x 1", "30 x 30")  # netCDF4 row slices: slow, and only a reference


def z_begin(path):
    """Offset of variable z's values in a classic (CDF-1 or CDF-2) file."""
    with open(path, "rb") as f:
        data = f.read(1 << 16)
    if data[:3] != b"CDF" or data[3] not in (1, 2):
        sys.exit(f"{path}: not a classic netCDF file")
    pos = 4

    def u32():
        nonlocal pos
        value = struct.unpack_from(">I", data, pos)[0]
        pos += 4
        return value

    def name():
        nonlocal pos
        length = u32()
        text = data[pos:pos + length]
        pos += (length + 3) // 4 * 4
        return text

    def attributes():
        nonlocal pos
        u32()
        for _ in range(u32()):
            name()
            kind, count = u32(), u32()
            pos += ({1: 1, 2: 1, 3: 2, 4: 4, 5: 4, 6: 8}[kind] * count + 3) // 4 * 4

    u32()  # records
    u32()
    for _ in range(u32()):
        name()
        u32()
    attributes()
    u32()
    for _ in range(u32()):
        var = name()
        dimensions = u32()
        pos += 4 * dimensions
        attributes()
        u32()
        u32()
        begin = struct.unpack_from(">Q" if data[3] == 2 else ">I", data, pos)[0]
        pos += 8 if data[3] == 2 else 4
        if var == b"z":
            return begin
    sys.exit(f"{path}: no variable z")


def drop(path):
    fd = os.open(path, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


def fresh_copy(source, target):
    # A new grid starts without a history, as a user's first upgrade does.
    if os.path.exists(target + ".history"):
        os.remove(target + ".history")
    shutil.copyfile(source, target)
    fd = os.open(target, os.O_RDWR)
    os.fsync(fd)  # clean pages: DONTNEED drops them, and no write-back runs during a warm run
    os.close(fd)


def run(command, output, runner=None):
    """Wall time from fork to exit, the child's peak memory (KB) and its stdout."""
    actions = [(os.POSIX_SPAWN_OPEN, 1, output, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
    result = output + ".time"
    argv = [runner, result] + command if runner else command
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status, _ = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(command)}: exit status {os.waitstatus_to_exitcode(status)}")
    with open(output) as f:
        text = f.read()
    if not runner:
        return None, None, text
    with open(result) as f:
        seconds, memory = f.read().split()
    return float(seconds), int(memory), text


def window(name):
    west, south, east, north = WINDOWS[name]
    first_row, first_col = (90 - north) * N, (west + 180) * N
    return first_row, (north - south) * N + 1, first_col, (east - west) * N + 1


def check(copy, update, name):
    """The copy's window holds the update's values."""
    first_row, rows, first_col, columns = window(name)
    grid = np.memmap(copy, dtype=">i2", mode="r", offset=z_begin(copy), shape=(180 * N + 1, 360 * N + 1))
    patch = np.memmap(update, dtype=">i2", mode="r", offset=z_begin(update), shape=(rows, columns))
    if not np.array_equal(grid[first_row:first_row + rows, first_col:first_col + columns], patch):
        sys.exit(f"{copy}: window differs from {update}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--windows", default=",".join(WINDOWS),
                        help="comma-separated names of " + ", ".join(WINDOWS))
    args = parser.parse_args()
    names = [name.strip() for name in args.windows.split(",")]
    for name in names:
        if name not in WINDOWS:
            sys.exit(f"unknown window {name!r}")
    here = os.path.dirname(os.path.abspath(__file__))
    talvo = os.path.join(args.build, "src", "talvo-grid")
    make = os.path.join(args.build, "bench", "bench_make_upgrade_files")
    core = os.path.join(args.build, "bench", "bench_upgrade_core")
    floor = os.path.join(args.work, "upgrade_floor")
    runner = os.path.join(args.work, "upgrade_runner")
    peer = os.path.join(here, "upgrade_peer.py")
    grid = os.path.join(args.work, "grid60.nc")
    copy = os.path.join(args.work, "copy.nc")
    output = os.path.join(args.work, "stdout")

    if not os.path.exists(grid):
        print(f"writing {grid} ...", file=sys.stderr)
        run([make, "grid", grid + ".part", str(N)], output)
        os.replace(grid + ".part", grid)
    updates = {}
    for name in names:
        updates[name] = os.path.join(args.work, "window-" + name.replace(" ", "") + ".001")
        if not os.path.exists(updates[name]):
            print(f"writing {updates[name]} ...", file=sys.stderr)
            run([make, "update", updates[name] + ".part", str(N)] + [str(e) for e in WINDOWS[name]], output)
            os.replace(updates[name] + ".part", updates[name])
    grid_z = z_begin(grid)

    def command(tool, update, name):
        first_row, rows, first_col, columns = window(name)
        floor_args = [copy, str(grid_z), update, str(z_begin(update)), str(first_row), str(rows), str(first_col),
                      str(columns), str(360 * N + 1)]
        return {
            "talvo-grid": [talvo, "upgrade", copy, update],
            "blocked": [floor, "blocked"] + floor_args,
            "prefetch": [floor, "prefetch"] + floor_args,
            "peer": ["/usr/bin/python3", peer, copy, update],
            "core": [core, copy, update],
        }[tool]

    def tools(name):
        return [tool for tool in TOOLS if tool != "peer" or name in PEER_WINDOWS]

    # What a process costs before it does any work, measured in the same run.
    starts = {label: statistics.median(run(argv, output, runner)[0] for _ in range(args.repeats * 3))
              for label, argv in (("talvo-grid", [talvo, "--help"]), ("true", ["/bin/true"]))}

    results = {}
    for name in names:
        for mode in ("warm", "cold"):
            for repeat in range(args.repeats):
                for tool in tools(name):
                    update = updates[name]
                    fresh_copy(grid, copy)
                    if mode == "warm":
                        warm(update)
                    else:
                        drop(copy)
                        drop(update)
                    seconds, memory, out = run(command(tool, update, name), output, runner)
                    check(copy, update, name)
                    # Floors and the in-process run print their own time, then the copy's alone (before the sync).
                    inner = [float(v) for v in out.split()[:2]] if tool in ("blocked", "prefetch", "core") else None
                    results.setdefault((name, mode, tool), []).append((seconds, memory, inner))
                print(f"{name} {mode} {repeat + 1}/{args.repeats}", file=sys.stderr)

    def median(name, mode, tool):
        return statistics.median(r[0] for r in results[(name, mode, tool)]) * 1000

    def inner(name, mode, tool, field):
        return statistics.median(r[2][field] for r in results[(name, mode, tool)]) * 1000

    def peak(name, mode, tool):
        return max(r[1] for r in results[(name, mode, tool)]) / 1024

    start = starts["talvo-grid"] * 1000
    print(f"Medians of {args.repeats} runs, milliseconds from fork to exit; peak resident memory in MB.")
    print(f"Start-up alone, in the same run: talvo-grid --help {start:.1f} ms, /bin/true {starts['true'] * 1000:.1f} ms.")
    print("Ratios take talvo-grid less its start-up; warm against the blocked floor, cold against the prefetching one.")
    print()
    print("| window | cache | talvo-grid | blocked | prefetch | ratio | in process: upgrade / copy alone "
          "| floor copy alone | peer | peak MB talvo-grid / blocked |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for name in names:
        for mode in ("warm", "cold"):
            t, b, f = (median(name, mode, tool) for tool in ("talvo-grid", "blocked", "prefetch"))
            floor_ms = b if mode == "warm" else f
            c, cc = inner(name, mode, "core", 0), inner(name, mode, "core", 1)
            fc = inner(name, mode, "blocked" if mode == "warm" else "prefetch", 1)
            p = f"{median(name, mode, 'peer'):.1f}" if "peer" in tools(name) else "-"
            print(f"| {name} | {mode} | {t:.1f} | {b:.1f} | {f:.1f} | {(t - start) / floor_ms:.2f} "
                  f"| {c:.1f} / {cc:.1f} | {fc:.1f} | {p} | {peak(name, mode, 'talvo-grid'):.1f} / "
                  f"{peak(name, mode, 'blocked'):.1f} |")


if __name__ == "__main__":
    main()
