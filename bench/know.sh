#!/bin/sh
# Benchmarks of describe, checksum verification and map, run by hand (never by
# CTest). Writes a global one-minute grid (about 467 MB) and a 180 x 180 degree
# update (about 233 MB) with its checksum file under the build folder (reusing
# the upgrade benchmark's grid when it is there), then prints warm medians of
#   talvo-grid describe UPDATE (which verifies UPDATE.sha256)  beside  sha256sum -c UPDATE.sha256
#   talvo-grid describe GRID                                   beside  ncdump -h GRID
#   talvo-grid map GRID UPDATE -o PNG (1440 x 720)
# and, where valgrind is installed, the instructions describe and ncdump -h execute.
#
# usage: bench/know.sh [BUILD_DIR [REPEATS]]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
repeats=${2:-7}
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target talvo-grid bench_make_upgrade_files >/dev/null
build=$(cd "$build" && pwd)
work="$build/bench-know"
mkdir -p "$work"
grid="$work/grid60.nc"
if [ ! -f "$grid" ]; then
    if [ -f "$build/bench-upgrade/grid60.nc" ]; then
        ln "$build/bench-upgrade/grid60.nc" "$grid" 2>/dev/null || cp "$build/bench-upgrade/grid60.nc" "$grid"
    else
        "$build/bench/bench_make_upgrade_files" grid "$grid" 60
    fi
fi
update="$work/half.001"
if [ ! -f "$update.sha256" ]; then
    "$build/bench/bench_make_upgrade_files" update "$update" 60 0 -90 180 90
    (cd "$work" && sha256sum half.001 > half.001.sha256)
fi
exec /usr/bin/python3 - "$build/src/talvo-grid" "$work" "$repeats" <<'PY'
import os, statistics, subprocess, sys, time
exe, work, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3])
grid, update = os.path.join(work, "grid60.nc"), os.path.join(work, "half.001")
png = os.path.join(work, "map.png")
runs = {
    "talvo-grid describe UPDATE (checksum verified)": [exe, "describe", update],
    "sha256sum -c UPDATE.sha256": ["sha256sum", "--quiet", "-c", "half.001.sha256"],
    "talvo-grid describe GRID": [exe, "describe", grid],
    "ncdump -h GRID": ["ncdump", "-h", grid],
    "talvo-grid map GRID UPDATE -o PNG": [exe, "map", grid, update, "-o", png],
    "talvo-grid --help (start-up)": [exe, "--help"],
}
times = {name: [] for name in runs}
for name, args in runs.items():  # warm the page cache
    subprocess.run(args, cwd=work, stdout=subprocess.DEVNULL, check=True)
for _ in range(repeats):  # interleaved
    for name, args in runs.items():
        start = time.perf_counter()
        subprocess.run(args, cwd=work, stdout=subprocess.DEVNULL, check=True)
        times[name].append((time.perf_counter() - start) * 1000)
print(f"Warm medians of {repeats} runs, milliseconds from start to exit; grid {os.path.getsize(grid) / 1e6:.0f} MB,"
      f" update {os.path.getsize(update) / 1e6:.0f} MB.\n")
print("| run | median ms | min ms |\n|---|---|---|")
for name, values in times.items():
    print(f"| {name} | {statistics.median(values):.1f} | {min(values):.1f} |")
m = {name: statistics.median(v) for name, v in times.items()}
print(f"\nchecksum ratio (describe of the update / sha256sum -c): "
      f"{m['talvo-grid describe UPDATE (checksum verified)'] / m['sha256sum -c UPDATE.sha256']:.2f}")
print(f"describe of the grid / ncdump -h: {m['talvo-grid describe GRID'] / m['ncdump -h GRID']:.2f}")
# Instructions executed, which a busy machine does not disturb as it does the clock.
import re, shutil
if shutil.which("valgrind"):
    print("\n| run | instructions (millions) |\n|---|---|")
    for name in ("talvo-grid describe GRID", "ncdump -h GRID", "talvo-grid --help (start-up)"):
        out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + runs[name],
                             cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
        found = re.search(r"Collected : (\d+)", out)
        print(f"| {name} | {int(found.group(1)) / 1e6:.1f} |" if found else f"| {name} | ? |")
PY
