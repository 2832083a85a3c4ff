# Helpers of the screenshot scripts on their private display, sourced by them.
# They set: me (the script's name, for messages), out (the pictures' folder),
# step_prefix (the pictures of steps), window_tries (tenths of a second to
# wait for a window) and pids (processes to end with the display).

# The id of the top-level window with this exact name, or nothing.
window_named() {
    xwininfo -name "$1" 2>/dev/null | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p'
}

wait_for_window() {
    tries=0
    until id=$(window_named "$1") && [ -n "$id" ]; do
        tries=$((tries + 1))
        [ $tries -gt "$window_tries" ] && { echo "$me: no window \"$1\" appeared" >&2; return 1; }
        sleep 0.1
    done
    echo "$id"
}

# "left top" of a window on the screen.
upper_left() {
    xwininfo -id "$1" | sed -n 's/.*Absolute upper-left [XY]: *\(-\?[0-9]*\).*/\1/p' | tr '\n' ' '
}

# A click on a window's title bar, as a user's would: Wine hands the keyboard
# back to no window when its dialogs close, and a click gives it to this one.
click_title() {
    set -- $(upper_left "$1")
    xdotool mousemove $(($1 + 150)) $(($2 - 10)) click 1
    sleep 0.5
}

# With TALVO_SCREENSHOT_STEPS set, the whole screen after each step, for a failed run.
step() {
    [ -n "${TALVO_SCREENSHOT_STEPS:-}" ] && import -window root "$out/$step_prefix$1.png" || true
}

# The window manager, started and ready.
start_openbox() {
    openbox >/dev/null 2>&1 &
    pids="$pids $!"
    tries=0
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
        tries=$((tries + 1))
        [ $tries -gt 100 ] && { echo "$me: openbox did not start" >&2; exit 1; }
        sleep 0.1
    done
}
