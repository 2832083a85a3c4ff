#!/bin/sh
# The backup and undo benchmark, run by hand (never by CTest). Uses the grid
# and updates of the upgrade benchmark (written under the build folder when
# missing) and prints warm times of talvo-grid upgrade, upgrade --backup and
# undo beside one durable write of the window's bytes (dd ... conv=fsync).
#
# usage: bench/undo.sh [BUILD_DIR [REPEATS [WINDOWS]]]
#        WINDOWS: comma-separated, of "30 x 30,90 x 90,180 x 180" (the default: all three)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
repeats=${2:-3}
windows=${3:-"30 x 30,90 x 90,180 x 180"}
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target talvo-grid bench_make_upgrade_files >/dev/null
work="$build/bench-upgrade"
mkdir -p "$work"
cc -O2 -o "$work/upgrade_runner" "$root/bench/upgrade_runner.c"
exec /usr/bin/python3 "$root/bench/undo_bench.py" --build "$build" --work "$work" --repeats "$repeats" \
    --windows "$windows"
