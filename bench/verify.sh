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

# Medians of REPEATS runs of a command: wall-clock and CPU (user + system)
# milliseconds, "WALL CPU". On a shared machine the CPU time is the steadier one.
median() {
    : > "$work/runs"
    i=0
    while [ $i -lt "$repeats" ]; do
        /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>&1 ||
            { echo "verify.sh: failed: $*" >&2; exit 1; }
        awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }' "$work/time" >> "$work/runs"
        i=$((i + 1))
    done
    middle=$(( (repeats + 1) / 2 ))
    echo "$(cut -d' ' -f1 "$work/runs" | sort -n | sed -n "${middle}p") $(cut -d' ' -f2 "$work/runs" | sort -n | sed -n "${middle}p")"
}
row() {
    set -- "$(median "$grid" describe --trusted-key "$work/key.pub" "$work/$1.001")" \
        "$(median sh -c "$2")" "$3"
    echo "$1 $2" | awk -v what="$3" '{ printf "| %s | %d | %d | %.2f | %d | %d | %.2f |\n",
        what, $1, $3, $1 / $3, $2, $4, $2 / $4 }'
}
size=$(stat -c %s "$update")
echo "Update of $size bytes, warm, medians of $repeats runs (ms); ours is talvo-grid describe --trusted-key"
echo
echo "| what | ours, wall | by hand, wall | ratio | ours, CPU | by hand, CPU | ratio |"
echo "|---|---|---|---|---|---|---|"
row hashed "minisign -Vq -p '$work/key.pub' -m '$work/hashed.001'" "prehashed signature vs minisign -V"
row legacy "minisign -Vq -p '$work/key.pub' -m '$work/legacy.001'" "legacy signature vs minisign -V"
row both "minisign -Vq -p '$work/key.pub' -m '$work/both.001' && cd '$work' && sha256sum -c --quiet both.001.sha256" \
    "signature + checksum vs minisign -V then sha256sum -c"
