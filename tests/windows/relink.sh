#!/bin/sh
# The installer's relink kit used as a user holding another Qt would use it:
# its CMake project links talvo-upgrade.exe again (here against the build's
# own Qt for Windows), and the program it makes imports only the system's DLLs
# and starts and ends as the shipped one does.
# Usage: tests/windows/relink.sh KIT_FOLDER BUILD_WINDOWS_DIR WINE_DIR
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
kit=$1
wdir=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$kit" "$scratch/kit"
cmake -S "$scratch/kit" -B "$scratch/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQT_HOST_PATH=/usr -DCMAKE_PREFIX_PATH="$wdir/deps/qt" \
    -DCMAKE_FIND_ROOT_PATH="$wdir/deps/qt" >"$scratch/relink.log" 2>&1 &&
    cmake --build "$scratch/build" >>"$scratch/relink.log" 2>&1 ||
    { tail -n 30 "$scratch/relink.log" >&2; echo "relink: the kit does not link" >&2; exit 1; }
"$root/tests/windows/system-dlls.sh" "$scratch/build/talvo-upgrade.exe"
# Its icon and VERSIONINFO came along (the About box reads the version from it).
LC_ALL=C grep -qaP 'F\x00i\x00l\x00e\x00V\x00e\x00r\x00s\x00i\x00o\x00n' "$scratch/build/talvo-upgrade.exe" ||
    { echo "relink: the program made again has no VERSIONINFO" >&2; exit 1; }
"$root/tests/windows/desktop-starts.sh" "$3" "$scratch/build/talvo-upgrade.exe"
echo "relink: the kit links talvo-upgrade.exe again, and it runs"
