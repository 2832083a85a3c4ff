#!/bin/sh
# Convert benchmark, run by hand (never by CTest): talvo-grid convert against a
# floor program that reads the same floats and writes the same shorts with plain
# file I/O, on 10 x 10 and 30 x 30 degree float sources at n = 60, with the page
# cache warm and cold. Prints median times, ratios and peak memory.
#   bench/convert.sh [BUILD_DIR]      REPEATS=9 by default
# The sources are generated under BUILD_DIR/bench-convert (never committed).
# Peak memory needs GNU time (Debian package time); cold runs need a file
# system that honours posix_fadvise(DONTNEED).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
repeats=${REPEATS:-9}

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target talvo-grid bench_convert_source bench_convert_floor >/dev/null
grep -q 'CMAKE_BUILD_TYPE:STRING=Rel' "$build/CMakeCache.txt" ||
    echo "convert.sh: $build is not an optimised build; figures will be off" >&2

work="$build/bench-convert"
mkdir -p "$work"
# name west south east north
while read -r name w s e n; do
    [ -f "$work/$name.nc" ] || "$build/bench/bench_convert_source" "$work/$name.nc" "$w" "$s" "$e" "$n"
done <<WINDOWS
src10 10 40 20 50
src30 -30 10 0 40
WINDOWS

TALVO_GRID="$build/src/talvo-grid" FLOOR="$build/bench/bench_convert_floor" WORK="$work" REPEATS="$repeats" \
python3 - <<'MEASURE'
import os, shutil, statistics, subprocess, tempfile, time

grid, floor, work = os.environ["TALVO_GRID"], os.environ["FLOOR"], os.environ["WORK"]
repeats = int(os.environ["REPEATS"])
cases = [("10 x 10", "src10", 601 * 601), ("30 x 30", "src30", 1801 * 1801)]
# A child of this interpreter would carry the interpreter's resident set into
# its peak figure; GNU time starts the program from a small process of its own.
gnu_time = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
peak_file = tempfile.NamedTemporaryFile(prefix="convert-peak-", delete=False).name


def drop(path):
    # Written pages must reach the disk before the kernel will drop them.
    if not os.path.exists(path):
        return
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def run(argv, status):
    # Wall time and CPU time (s) and peak resident set (KiB; None without GNU
    # time) of one run. CPU time is what other work on the machine disturbs least.
    wrapped = [gnu_time, "-f", "%M", "-o", peak_file] + argv if gnu_time else argv
    start = time.perf_counter()
    child = subprocess.Popen(wrapped, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, code, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(code) != status:
        raise SystemExit("failed: " + " ".join(argv))
    cpu = usage.ru_utime + usage.ru_stime  # the program's, through GNU time
    if not gnu_time:
        return elapsed, cpu, None
    with open(peak_file) as f:
        return elapsed, cpu, int(f.read().split()[-1])


def measure(argv, files=(), cold=False, status=0):
    walls, cpus, peaks = [], [], []
    run(argv, status)  # warms the cache and the program itself
    for _ in range(repeats):
        os.sync()
        if cold:
            for f in files:
                drop(f)
        wall, cpu, peak = run(argv, status)
        walls.append(wall)
        cpus.append(cpu)
        peaks.append(peak)
    return statistics.median(walls), statistics.median(cpus), None if None in peaks else max(peaks)


def same_values(update, floor_out, count):
    # z is defined last: its shorts end the update file, before any padding to 4 bytes.
    with open(update, "rb") as f:
        data = f.read()
    with open(floor_out, "rb") as f:
        shorts = f.read()
    end = len(data) - (count * 2) % 4
    return data[end - count * 2:end] == shorts


def mb(kib):
    return "n/a" if kib is None else f"{kib / 1024:.1f}"


# Start-up: the same programs doing no work (a refused number; zero values).
_, start_convert, _ = measure([grid, "convert", os.path.join(work, "none.nc"), "x"], status=1)
_, start_floor, _ = measure([floor, os.path.join(work, "src10.nc"), os.path.join(work, "none.floor"), "0"])
os.remove(os.path.join(work, "none.floor"))

print(f"talvo-grid convert vs floor: medians of {repeats} runs (wall and CPU = user + system),")
print(f"peak = largest resident set of any run. Start-up alone (no work), CPU: "
      f"convert {start_convert * 1e3:.1f} ms, floor {start_floor * 1e3:.1f} ms; net = CPU less start-up")
print(f"{'source':8} {'cache':5} {'wall ms':>13} {'ratio':>6} {'CPU ms':>13} {'ratio':>6} {'net':>5} {'goal':>5} "
      f"{'peak MB':>11}")
print(f"{'':14} {'convert floor':>13} {'':6} {'convert floor':>13} {'':6} {'':5} {'':5} {'convert floor':>11}")
for label, name, count in cases:
    source = os.path.join(work, name + ".nc")
    update = os.path.join(work, name + ".001")
    floor_out = os.path.join(work, name + ".floor")
    convert_argv = [grid, "convert", source, "1"]
    floor_argv = [floor, source, floor_out, str(count)]
    for cold in (False, True):
        cw, cc, cp = measure(convert_argv, [source, update], cold)
        fw, fc, fp = measure(floor_argv, [source, floor_out], cold)
        goal = 1.5 if cold else 2.0
        net = (cc - start_convert) / max(fc - start_floor, 1e-6)
        print(f"{label:8} {'cold' if cold else 'warm':5} {cw * 1e3:7.1f} {fw * 1e3:5.1f} {cw / fw:6.2f} "
              f"{cc * 1e3:7.1f} {fc * 1e3:5.1f} {cc / fc:6.2f} {net:5.2f} {goal:5.1f} {mb(cp):>5} {mb(fp):>5}")
    if not same_values(update, floor_out, count):
        raise SystemExit(f"{name}: the floor wrote other values than convert")
os.remove(peak_file)
if not gnu_time:
    print("peak memory: n/a without GNU time (Debian package time)")
MEASURE
