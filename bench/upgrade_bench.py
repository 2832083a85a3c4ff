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
WEST, SOUTH = 10, 20  # south-west corner of every window
SIZES = (1, 10, 30)   # degrees square
TOOLS = ("talvo-grid", "floor", "peer", "core")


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


def window(size):
    first_row, first_col = (90 - SOUTH - size) * N, (WEST + 180) * N
    return first_row, size * N + 1, first_col, size * N + 1


def check(copy, update, size):
    """The copy's window holds the update's values."""
    first_row, rows, first_col, columns = window(size)
    grid = np.memmap(copy, dtype=">i2", mode="r", offset=z_begin(copy), shape=(180 * N + 1, 360 * N + 1))
    patch = np.memmap(update, dtype=">i2", mode="r", offset=z_begin(update), shape=(rows, columns))
    if not np.array_equal(grid[first_row:first_row + rows, first_col:first_col + columns], patch):
        sys.exit(f"{copy}: window differs from {update}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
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
    for size in SIZES:
        updates[size] = os.path.join(args.work, f"window{size}.001")
        run([make, "update", updates[size], str(N), str(WEST), str(SOUTH), str(WEST + size), str(SOUTH + size)],
            output)
    grid_z = z_begin(grid)

    def command(tool, update, size):
        first_row, rows, first_col, columns = window(size)
        return {
            "talvo-grid": [talvo, "upgrade", copy, update],
            "floor": [floor, copy, str(grid_z), update, str(z_begin(update)), str(first_row), str(rows),
                      str(first_col), str(columns), str(360 * N + 1)],
            "peer": ["/usr/bin/python3", peer, copy, update],
            "core": [core, copy, update],
        }[tool]

    results = {}
    for size in SIZES:
        for mode in ("warm", "cold"):
            for repeat in range(args.repeats):
                for tool in TOOLS:
                    update = updates[size]
                    fresh_copy(grid, copy)
                    if mode == "warm":
                        warm(update)
                    else:
                        drop(copy)
                        drop(update)
                    seconds, memory, out = run(command(tool, update, size), output, runner)
                    check(copy, update, size)
                    inner = float(out.split()[0]) if tool in ("floor", "core") else None
                    results.setdefault((size, mode, tool), []).append((seconds, memory, inner))
                print(f"{size}x{size} {mode} {repeat + 1}/{args.repeats}", file=sys.stderr)

    # What a process costs before it does any work.
    starts = {name: statistics.median(run(argv, output, runner)[0] for _ in range(args.repeats * 3))
              for name, argv in (("talvo-grid", [talvo, "--help"]), ("true", ["/bin/true"]))}

    def median(size, mode, tool, field=0):
        return statistics.median(r[field] for r in results[(size, mode, tool)])

    def peak(size, mode, tool):
        return max(r[1] for r in results[(size, mode, tool)]) / 1024

    print(f"Medians of {args.repeats} runs, milliseconds from fork to exit; peak resident memory in MB.")
    print(f"Start-up alone: talvo-grid --help {starts['talvo-grid'] * 1000:.1f} ms, "
          f"/bin/true {starts['true'] * 1000:.1f} ms.")
    print()
    print("| window | cache | talvo-grid | floor | peer | talvo-grid / floor | peer / talvo-grid "
          "| in process: upgrade / floor copy | peak MB talvo-grid / floor / peer |")
    print("|---|---|---|---|---|---|---|---|---|")
    for size in SIZES:
        for mode in ("warm", "cold"):
            t, f, p = (median(size, mode, tool) * 1000 for tool in ("talvo-grid", "floor", "peer"))
            c, fc = median(size, mode, "core", 2) * 1000, median(size, mode, "floor", 2) * 1000
            mt, mf, mp = (peak(size, mode, tool) for tool in ("talvo-grid", "floor", "peer"))
            print(f"| {size} x {size} | {mode} | {t:.1f} | {f:.1f} | {p:.1f} | {t / f:.2f} | {p / t:.1f} "
                  f"| {c:.1f} / {fc:.1f} | {mt:.1f} / {mf:.1f} / {mp:.1f} |")


if __name__ == "__main__":
    main()
