#!/bin/sh
# Renders each manual page as man would and fails on any warning: groff
# reports them on stderr but still exits 0.
set -u
status=0
for page in "$@"; do
    warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1) || status=1
    if [ -n "$warnings" ]; then
        printf '%s\n' "$warnings" >&2
        status=1
    fi
    # Something must come out: an empty page renders without warnings too.
    [ "$(LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou "$page" 2>/dev/null | grep -c '^NAME')" -eq 1 ] ||
        { echo "$page: no NAME section rendered" >&2; status=1; }
done
exit $status
