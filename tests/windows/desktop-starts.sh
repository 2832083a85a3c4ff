#!/bin/sh
# Starts the Windows desktop program under Wine on a private Xvfb display with
# a window manager, as a user would: its main window must appear with its
# title, and File > Exit must end it (the program, not only the window).
# Usage: tests/windows/desktop-starts.sh WINE_DIR TALVO_UPGRADE_EXE
#        (WINE_DIR as scripts/wine takes it: the prefix is WINE_DIR/wine)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
wdir=$(cd "$1" && pwd)
app=$2
title="TALVO MZ - Grid upgrade"
me=desktop-starts out=/nonexistent step_prefix=- window_tries=600 pids=""
. "$root/scripts/screenshot.d/display.sh"

if [ -z "${TALVO_ON_XVFB:-}" ]; then
    missing=""
    for p in xvfb xauth x11-utils xdotool openbox; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    if [ -n "$missing" ]; then
        [ "$(id -u)" -eq 0 ] || { echo "$me: missing:$missing (run as root to install them)" >&2; exit 1; }
        # shellcheck disable=SC2086
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
            --no-install-recommends $missing >/dev/null
    fi
    TALVO_ON_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96 -noreset -nolisten tcp" "$0" "$wdir" "$app"
fi

# Inside the private display; Wine's server belongs to it and goes with it.
log=$(mktemp)
trap 'for p in $pids; do kill "$p" 2>/dev/null || true; done
      WINEPREFIX="$wdir/wine" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -f "$log"' EXIT INT TERM
WINEPREFIX="$wdir/wine" /usr/lib/wine/wineserver -k 2>/dev/null || true
start_openbox

"$root/scripts/wine" "$wdir" "$app" >"$log" 2>&1 &
program=$!
main=$(wait_for_window "$title") || { cat "$log" >&2; exit 1; }
# The splash has gone and the window is settled before the keys go to it.
sleep 3
click_title "$main"
xdotool key alt+f
sleep 0.5
xdotool key x
tries=0
while kill -0 "$program" 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -gt 300 ] && { echo "$me: File > Exit did not end the program" >&2; exit 1; }
    sleep 0.1
done
[ -z "$(window_named "$title")" ] || { echo "$me: the main window stayed after File > Exit" >&2; exit 1; }
wait "$program" || { echo "$me: the program ended with status $? after File > Exit" >&2; cat "$log" >&2; exit 1; }
echo "$me: $app showed \"$title\" and ended through File > Exit"
