#!/bin/sh
# The desktop program's sources compiled by MinGW-w64 for Windows, syntax
# only, against Debian's Qt 6 headers (there is no Qt for Windows here): the
# Windows branches of src/platform and every file of src/ui must compile, so
# no POSIX call can hide in them. Usage: tests/windows/ui-syntax.sh BUILD_WINDOWS_DIR
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
wdir=$(cd "$1" && pwd)
qt=$(pkg-config --variable=includedir Qt6Core 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)
status=0
for source in "$root"/src/ui/*.cpp "$root"/src/platform/*.cpp; do
    x86_64-w64-mingw32-g++-posix -std=c++20 -fsyntax-only -w -DNOMINMAX -DWIN32_LEAN_AND_MEAN \
        -D_WIN32_WINNT=0x0601 -DTALVO_HOME_HOST='"h"' -DTALVO_PELN_HOST='"p"' -I"$root/src" \
        -I"$wdir/build/src" -I"$qt" -I"$qt/QtCore" -I"$qt/QtGui" -I"$qt/QtWidgets" "$source" || status=1
done
[ $status -eq 0 ] && echo "ui-syntax: src/ui and src/platform compile for Windows"
exit $status
