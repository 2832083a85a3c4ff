#!/bin/sh
# The upgrade benchmark, run by hand (never by CTest). Builds what it needs,
# writes a global one-minute grid (about 467 MB) and updates of 1, 30, 90 and
# 180 degrees square and of the whole globe under the build folder, then prints
# warm and cold times of talvo-grid upgrade beside a blocked pread/pwrite floor,
# a prefetching floor and (for the small windows) a netCDF4 peer.
#
# usage: bench/upgrade.sh [BUILD_DIR [REPEATS [WINDOWS]]]
#        WINDOWS: comma-separated, of "1 x 1,30 x 30,90 x 90,180 x 180,globe" (the default: all)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
repeats=${2:-5}
windows=${3:-"1 x 1,30 x 30,90 x 90,180 x 180,globe"}
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target talvo-grid bench_make_upgrade_files bench_upgrade_core >/dev/null
work="$build/bench-upgrade"
mkdir -p "$work"
# The floor and the runner link nothing but the C library.
cc -O2 -ftree-vectorize -fvect-cost-model=dynamic -o "$work/upgrade_floor" "$root/bench/upgrade_floor.c"
cc -O2 -o "$work/upgrade_runner" "$root/bench/upgrade_runner.c"
exec /usr/bin/python3 "$root/bench/upgrade_bench.py" --build "$build" --work "$work" --repeats "$repeats" \
    --windows "$windows"
