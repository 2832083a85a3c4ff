#!/bin/sh
# publish, check and pull of talvo-grid.exe under Wine, against the feed's test
# mirrors on the loopback (tests/support/feed-server.py): a feed published and
# signed, checked and pulled over HTTPS with the test CA, and refused from a
# server whose certificate names another host, from one whose CA is not the
# one trusted, and from a mirror that serves changed bytes, the grid unchanged
# after each refusal.
# Wine's Schannel checks no certificate of its own accord (it takes any), so
# every HTTPS case here names the CA file, which libcurl then checks itself,
# as Schannel does on Windows; over the CA file an IP address cannot be
# matched, so the mirrors are named "localhost".
# Usage: tests/windows/feed-under-wine.sh BUILD_WINDOWS_DIR
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
wdir=$(cd "$1" && pwd)
exe="$wdir/build/src/talvo-grid.exe"
scratch=$(mktemp -d)
server=""
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true; rm -rf "$scratch"' EXIT
cd "$scratch"

fail() { echo "feed-under-wine: $*" >&2; exit 1; }
# Runs talvo-grid.exe and checks its exit status; its output goes to out.txt and to stdout.
expect() {
    want=$1
    shift
    status=0
    "$root/scripts/wine" "$wdir" "$exe" "$@" >out.txt 2>&1 || status=$?
    tr -d '\r' <out.txt
    [ "$status" -eq "$want" ] || fail "talvo-grid $* ended with status $status, not $want"
}
digest() { sha256sum <s/grid.nc; }

expect 0 sample s
expect 0 convert s/src-a.nc 1
expect 0 convert s/src-b.nc 2
mkdir files
cp s/src-a.001 s/src-b.002 files/
minisign -G -W -p m.pub -s m.key >/dev/null 2>&1
expect 0 publish files
minisign -S -s m.key -m files/feed.txt >/dev/null

python3 "$root/tests/support/feed-server.py" "$scratch" --rsa >server.log 2>&1 &
server=$!
for _ in $(seq 300); do [ -s ports.json ] && break; sleep 0.1; done
[ -s ports.json ] || fail "the test mirrors did not start: $(cat server.log)"
port() { python3 -c "import json, sys; print(json.load(open('ports.json'))[sys.argv[1]])" "$1"; }
# Wine hands the environment on; the mirrors are reached directly.
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost TALVO_TRANSFER_TIMEOUT=5
export TALVO_CA_FILE="Z:$(echo "$scratch/tls/ca.pem" | tr / '\\')"
good="https://localhost:$(port https)"
key="--trusted-key m.pub"

before=$(digest)
# shellcheck disable=SC2086
expect 1 check --feed "$good/ok" $key s/grid.nc
grep -q "2 updates waiting" out.txt || fail "check did not find the two updates"
# shellcheck disable=SC2086
expect 2 check --feed "https://localhost:$(port wrongname)/ok" $key s/grid.nc
grep -q "failed" out.txt || fail "a certificate for another host was not refused"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=another CA" -keyout other.key -out other.pem \
    >/dev/null 2>&1
# shellcheck disable=SC2086
TALVO_CA_FILE="Z:$(echo "$scratch/other.pem" | tr / '\\')" expect 2 check --feed "$good/ok" $key s/grid.nc
grep -q "failed" out.txt || fail "a certificate of a CA not trusted was not refused"
# shellcheck disable=SC2086
expect 1 pull --backup --feed "$good/tampered" $key s/grid.nc
[ "$(digest)" = "$before" ] || fail "a refused pull changed the grid"

# shellcheck disable=SC2086
expect 0 pull --backup --feed "$good/ok" $key s/grid.nc
expect 0 info s/grid.nc
grep -q "1.02" out.txt || fail "the pulled grid is not at version 1.02"
# shellcheck disable=SC2086
expect 0 check --feed "http://127.0.0.1:$(port http)/ok" $key s/grid.nc
echo "feed-under-wine: talvo-grid.exe publishes, checks and pulls under Wine, and refuses what it should"
