#!/bin/sh
# Verification of a signed update, side by side with minisign -V, each a whole
# process, both files warm in the page cache.
# Usage: bench/verify.sh [BUILD_DIR [REPEATS]]     (defaults: build, 5)
# Writes the 180 x 180 degree update at 60 nodes per degree (233 MB) into
# BUILD_DIR/bench-verify/ once, with a key pair and both signature forms.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
repeats=${2:-5}
work="$build/bench-verify"
mkdir -p "$work"
cmake --build "$build" -j2 --target talvo-grid bench_make_upgrade_files >/dev/null
grid="$build/src/talvo-grid"
update="$work/w.001"
if [ ! -f "$update" ]; then
    "$build/bench/bench_make_upgrade_files" update "$update" 60 -90 -90 90 90
    minisign -G -W -f -p "$work/key.pub" -s "$work/key.sec" >/dev/null
fi
# One update per form and per companion file, so that each run reads only what it needs.
for form in hashed legacy; do
    copy="$work/$form.001"
    [ -f "$copy" ] || cp "$update" "$copy"
    if [ ! -f "$copy.minisig" ]; then
        if [ $form = legacy ]; then minisign -S -l -s "$work/key.sec" -m "$copy" >/dev/null
        else minisign -S -s "$work/key.sec" -m "$copy" >/dev/null; fi
    fi
done
both="$work/both.001"
[ -f "$both" ] || { cp "$update" "$both"; cp "$work/hashed.001.minisig" "$both.minisig"; }
[ -f "$both.sha256" ] || (cd "$work" && sha256sum both.001 > both.001.sha256)
cat "$work"/*.001 > /dev/null  # warm

# Median of REPEATS wall-clock runs of a command, in milliseconds.
median() {
    i=0
    while [ $i -lt "$repeats" ]; do
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1 || { echo "verify.sh: failed: $*" >&2; exit 1; }
        end=$(date +%s%N)
        echo $(( (end - start) / 1000000 ))
        i=$((i + 1))
    done | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}
row() {
    ours=$(median "$grid" describe --trusted-key "$work/key.pub" "$work/$1.001")
    theirs=$(median sh -c "$2")
    echo "| $3 | $ours | $theirs | $(awk "BEGIN { printf \"%.2f\", $ours / $theirs }") |"
}
size=$(stat -c %s "$update")
echo "Update of $size bytes, warm, medians of $repeats runs (ms)"
echo
echo "| what | talvo-grid describe | by hand | ratio |"
echo "|---|---|---|---|"
row hashed "minisign -Vq -p '$work/key.pub' -m '$work/hashed.001'" "prehashed signature vs minisign -V"
row legacy "minisign -Vq -p '$work/key.pub' -m '$work/legacy.001'" "legacy signature vs minisign -V"
row both "minisign -Vq -p '$work/key.pub' -m '$work/both.001' && cd '$work' && sha256sum -c --quiet both.001.sha256" \
    "signature + checksum vs minisign -V then sha256sum -c"
