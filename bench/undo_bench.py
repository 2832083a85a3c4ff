#!/usr/bin/python3
"""Drives the backup and undo benchmark; bench/undo.sh builds the programs and runs it.

For each window, each repeat, on a fresh copy of the grid (copied and flushed
outside the timing), warm: `upgrade` alone; `upgrade --backup`; `undo` of that
backup; and, as the floor for the backup's extra cost, one durable write of as
many bytes as the backup holds (dd from the warm update file, conv=fsync).
Every upgrade's window is checked against the update, and every undo must give
the grid back byte for byte.
"""
import argparse
import filecmp
import os
import statistics
import sys

import upgrade_bench as ub


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--windows", default="30 x 30,90 x 90,180 x 180")
    args = parser.parse_args()
    names = [name.strip() for name in args.windows.split(",")]
    talvo = os.path.join(args.build, "src", "talvo-grid")
    make = os.path.join(args.build, "bench", "bench_make_upgrade_files")
    runner = os.path.join(args.work, "upgrade_runner")
    grid = os.path.join(args.work, "grid60.nc")
    copy = os.path.join(args.work, "undo-copy.nc")
    backup = copy + ".undo.001"
    written = os.path.join(args.work, "undo-floor.bin")
    output = os.path.join(args.work, "stdout")

    if not os.path.exists(grid):
        print(f"writing {grid} ...", file=sys.stderr)
        ub.run([make, "grid", grid + ".part", str(ub.N)], output)
        os.replace(grid + ".part", grid)
    times = {}
    for name in names:
        update = os.path.join(args.work, "window-" + name.replace(" ", "") + ".001")
        if not os.path.exists(update):
            print(f"writing {update} ...", file=sys.stderr)
            ub.run([make, "update", update + ".part", str(ub.N)] + [str(e) for e in ub.WINDOWS[name]], output)
            os.replace(update + ".part", update)
        for repeat in range(args.repeats):
            for step in ("upgrade", "backup"):
                ub.fresh_copy(grid, copy)
                if os.path.exists(backup):
                    os.remove(backup)
                ub.warm(update)
                ub.warm(copy)
                argv = [talvo, "upgrade"] + (["--backup"] if step == "backup" else []) + [copy, update]
                seconds, _, _ = ub.run(argv, output, runner)
                ub.check(copy, update, name)
                times.setdefault((name, step), []).append(seconds)
            seconds, _, _ = ub.run([talvo, "undo", copy, backup], output, runner)
            if not filecmp.cmp(copy, grid, shallow=False):
                sys.exit(f"{copy}: not the original grid after undo")
            times.setdefault((name, "undo"), []).append(seconds)
            ub.warm(update)
            seconds, _, _ = ub.run(["/bin/dd", f"if={update}", f"of={written}", "bs=1M", "conv=fsync",
                                    "status=none"], output, runner)
            times.setdefault((name, "floor"), []).append(seconds)
            os.remove(written)
            print(f"{name} {repeat + 1}/{args.repeats}", file=sys.stderr)

    def ms(name, step):
        return statistics.median(times[(name, step)]) * 1000

    print(f"Medians of {args.repeats} runs, warm, milliseconds from fork to exit.")
    print()
    print("| window | upgrade | upgrade --backup | durable write of the window's bytes | budget: upgrade + write "
          "| backup / budget | undo | undo / upgrade |")
    print("|---|---|---|---|---|---|---|---|")
    for name in names:
        u, b, f, d = (ms(name, step) for step in ("upgrade", "backup", "floor", "undo"))
        print(f"| {name} | {u:.1f} | {b:.1f} | {f:.1f} | {u + f:.1f} | {b / (u + f):.2f} | {d:.1f} | {d / u:.2f} |")


if __name__ == "__main__":
    main()
