#!/bin/sh
# The sample round trip (sample, convert twice, upgrade, info, map) with the Linux
# talvo-grid and with talvo-grid.exe under Wine: every file the two write must
# be the same byte for byte, and what they print the same line for line. The
# Windows run works in a folder whose name is not ASCII.
# Usage: tests/windows/same-bytes.sh LINUX_TALVO_GRID BUILD_WINDOWS_DIR [EXE]
# (EXE: another talvo-grid.exe, an installed one, run in BUILD_WINDOWS_DIR's Wine prefix)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
linux=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
wdir=$(cd "$2" && pwd)
exe=${3:-"$wdir/build/src/talvo-grid.exe"}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Relative paths: the netCDF library on Windows takes no Unix absolute path.
roundTrip() {
    "$@" sample demo
    "$@" info demo/grid.nc
    "$@" convert demo/src-a.nc 1
    "$@" convert demo/src-b.nc 2
    "$@" upgrade demo/grid.nc demo/src-a.001 demo/src-b.002
    "$@" info demo/grid.nc
    "$@" map demo/grid.nc demo/src-a.001 demo/src-b.002 -o demo/map.png
}

mkdir "$scratch/linux" "$scratch/Grönland-Ωμέγα"
(cd "$scratch/linux" && roundTrip "$linux" >../linux.txt 2>&1)
(cd "$scratch/Grönland-Ωμέγα" && roundTrip "$root/scripts/wine" "$wdir" "$exe" >../windows.txt 2>&1)

status=0
# The Windows console's line ends are "\r\n".
tr -d '\r' <"$scratch/windows.txt" >"$scratch/windows-lf.txt"
if ! cmp -s "$scratch/linux.txt" "$scratch/windows-lf.txt"; then
    echo "same-bytes: the two builds print different lines:" >&2
    diff "$scratch/linux.txt" "$scratch/windows-lf.txt" >&2 || true
    status=1
fi
# Both runs leave the same files (each update with its checksum file), byte for byte.
left_linux=$(cd "$scratch/linux/demo" && ls -A | tr '\n' ' ')
left_windows=$(cd "$scratch/Grönland-Ωμέγα/demo" && ls -A | tr '\n' ' ')
[ "$left_windows" = "$left_linux" ] ||
    { echo "same-bytes: the Linux run left: $left_linux; the Windows run left: $left_windows" >&2; status=1; }
# A history's event ids, times and the chain through them differ from run to run.
maskHistory() {
    sed -E 's/"(event|prev|time)":"[^"]*"/"\1":"*"/g' "$1"
}
for f in $left_linux; do
    case $f in
    *.history)
        maskHistory "$scratch/Grönland-Ωμέγα/demo/$f" >"$scratch/windows.history"
        if maskHistory "$scratch/linux/demo/$f" | cmp - "$scratch/windows.history"; then
            echo "same-bytes: $f  the same records, but for event ids, times and their chain"
        else
            status=1
        fi
        continue ;;
    esac
    if cmp "$scratch/linux/demo/$f" "$scratch/Grönland-Ωμέγα/demo/$f"; then
        echo "same-bytes: $f  $(sha256sum <"$scratch/linux/demo/$f" | cut -c1-16)  identical"
    else
        status=1
    fi
done
[ $status -eq 0 ] && echo "same-bytes: the Windows build under Wine writes what the Linux build writes"
exit $status
