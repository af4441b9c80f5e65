#!/usr/bin/env bash
# Runs udp_proof.exe under wine inside a network namespace of its own and sends
# it one datagram on that namespace's 127.0.0.1:513. Then shows the pitfall: a
# wineserver already running outside the namespace makes the socket land in the
# machine's own namespace (bound to 127.0.0.1:5130 there, nothing is sent).
#   run-udp-netns.sh BUILD_DIR   (as root; BUILD_DIR has an initialised wineprefix)
set -euo pipefail
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
run=$here/../../scripts/wine-run.sh
ns=tvwine$$
work=$(mktemp -d /tmp/tavrin-udp.XXXXXX)
cleanup() { ip netns del "$ns" 2>/dev/null || true; rm -rf "/etc/netns/$ns" "$work"; }
trap cleanup EXIT
ip netns add "$ns"
mkdir -p "/etc/netns/$ns"
printf '127.0.0.1 localhost\n127.0.1.1 tvhost1\n' > "/etc/netns/$ns/hosts"

# A copied prefix is a new directory inode, so wine starts a new wineserver for
# it, and that one is started from inside the namespace.
cp -a "$build/wineprefix" "$work/inside"
echo "== inside namespace $ns"
ip netns exec "$ns" unshare --uts bash -s "$run" "$build/udp_proof.exe" "$work/inside" $$ <<'INNER'
set -euo pipefail
run=$1; exe=$2; outer=$4
export WINEPREFIX=$3
hostname tvhost1
ip link set lo up
"$run" "$exe" 513 10000 > "$WINEPREFIX/out.txt" 2>&1 &
app=$!
for _ in $(seq 100); do grep -q ready "$WINEPREFIX/out.txt" 2>/dev/null && break; sleep 0.1; done
echo "-- ss -uanp inside:"; ss -uanp | grep -E ':513\b' || echo "(none)"
echo "-- ss -uanp outside:"; nsenter -t "$outer" -n ss -uanp | grep -E ':513\b' || echo "(none)"
printf 'hello from bash' > /dev/udp/127.0.0.1/513
status=0; wait $app || status=$?
/usr/lib/wine/wineserver -w
cat "$WINEPREFIX/out.txt"; echo "exit status $status"
INNER

echo "== pitfall: wineserver started outside, program inside"
cp -a "$build/wineprefix" "$work/outside"
WINEPREFIX=$work/outside /usr/lib/wine/wineserver64 -p3 &
server=$!
sleep 1
WINEPREFIX=$work/outside ip netns exec "$ns" "$run" "$build/udp_proof.exe" 5130 4000 127.0.0.1 > "$work/pitfall.txt" 2>&1 &
app=$!
for _ in $(seq 100); do grep -q ready "$work/pitfall.txt" 2>/dev/null && break; sleep 0.1; done
echo "-- ss -uanp outside:"; ss -uanp | grep -E ':5130\b' || echo "(none)"
echo "-- ss -uanp inside:"; ip netns exec "$ns" ss -uanp | grep -E ':5130\b' || echo "(none)"
wait $app || true
kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true
