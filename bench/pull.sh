#!/bin/sh
# pull against the plain way: the 180 x 180 degree update (233 MB) fetched from
# a web server on the loopback by `curl -o` and hashed by `sha256sum`, against
# `talvo-grid pull`, which fetches, hashes as the bytes arrive and then
# upgrades; the upgrade of the same file alone is timed too, so that pull's
# fetch shows on its own. Medians of REPEATS runs, and pull's peak memory.
# Usage: bench/pull.sh [BUILD_DIR [REPEATS]]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-"$root/build"}" && pwd)
repeats=${2:-3}
cmake --build "$build" -j2 --target talvo-grid bench_make_upgrade_files >/dev/null
grid_program="$build/src/talvo-grid"
work="$build/bench-pull"
mkdir -p "$work/mirror" "$build/bench-upgrade"
grid="$build/bench-upgrade/grid60.nc"
[ -f "$grid" ] || "$build/bench/bench_make_upgrade_files" grid "$grid" 60
update="$work/mirror/world.001"
if [ ! -f "$work/mirror/feed.txt.minisig" ]; then
    "$build/bench/bench_make_upgrade_files" update "$update" 60 -90 -90 90 90
    rm -f "$work/key" "$work/key.pub"
    minisign -G -W -p "$work/key.pub" -s "$work/key" >/dev/null
    "$grid_program" publish "$work/mirror" >/dev/null
    minisign -S -s "$work/key" -m "$work/mirror/feed.txt" >/dev/null
fi

rm -f "$work/port"
python3 - "$work/mirror" "$work/port" <<'EOF' >/dev/null 2>&1 &
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.log_message = lambda *args: None
with http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) as server:
    open(sys.argv[2], "w").write(str(server.server_address[1]))
    server.serve_forever()
EOF
server=$!
trap 'kill $server 2>/dev/null || true; rm -rf "$work/copy.nc" "$work/copy.nc.history" "$work/copy.nc.updates" "$work/download" "$work/world.001" "$work/world.001.sha256"' EXIT
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
mirror="http://127.0.0.1:$(cat "$work/port")"
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1 XDG_STATE_HOME="$work/state"

# Seconds and peak kilobytes of one command, its output dropped.
timed() { /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1; cat "$work/time"; }
fresh_copy() {
    rm -rf "$work/copy.nc.history" "$work/copy.nc.updates"
    cp "$grid" "$work/copy.nc"
    sync "$work/copy.nc"
}
: >"$work/runs"
for run in $(seq "$repeats"); do
    rm -f "$work/download"
    plain=$(timed sh -c "curl -s -o '$work/download' '$mirror/world.001' && sha256sum '$work/download'")
    fresh_copy
    pull=$(timed "$grid_program" pull --feed "$mirror" --trusted-key "$work/key.pub" "$work/copy.nc")
    "$grid_program" info "$work/copy.nc" | grep -q "1.01" || { echo "pull.sh: the pull did not upgrade" >&2; exit 1; }
    # With the checksum file pull wrote beside it, which the plan checks in both runs.
    cp "$work/copy.nc.updates/world.001" "$work/copy.nc.updates/world.001.sha256" "$work/"
    fresh_copy
    upgrade=$(timed "$grid_program" upgrade "$work/copy.nc" "$work/world.001")
    echo "$run $plain $pull $upgrade" >>"$work/runs"
done
python3 - "$work/runs" "$(wc -c <"$update")" <<'EOF'
import statistics, sys
runs = [line.split() for line in open(sys.argv[1])]
med = lambda i: statistics.median(float(r[i]) for r in runs)
plain, pull, upgrade = med(1), med(3), med(5)
memory = max(int(r[4]) for r in runs) / 1024
fetch = pull - upgrade
print(f"update: {int(sys.argv[2]) / 1e6:.0f} MB, {len(runs)} runs, medians")
print("| | seconds |")
print("|---|---|")
print(f"| curl -o, then sha256sum | {plain:.2f} |")
print(f"| talvo-grid pull (fetch, hash, upgrade) | {pull:.2f} |")
print(f"| talvo-grid upgrade of the same file | {upgrade:.2f} |")
print(f"| pull less the upgrade: its fetch and hash | {fetch:.2f} ({fetch / plain:.2f}x curl and sha256sum) |")
print(f"pull's peak memory: {memory:.1f} MB")
EOF
