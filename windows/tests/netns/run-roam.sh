#!/usr/bin/env bash
# The Windows daemon (daemonhost.exe, its logic over the Winsock endpoints,
# under wine) following its machine's network while it runs, as root, in two
# network namespaces made here; nothing reaches the machine's own network:
#
#   [winhost eth0] --veth-- [nearhost eth0 10.214.20.20/24, 10.214.21.20/24]
#
#   run-roam.sh PREFIX DAEMONHOST
# PREFIX is an initialised wine prefix, copied so that the wineserver (which
# holds the sockets) starts inside winhost. The daemon runs with a period of
# 4 s instead of 180 s.
#
# 1. started before the network: eth0 has no address and the host name
#    resolves to none; nothing is sent. Once 10.214.20.10/24 is on eth0 and
#    the name resolves to it, the next period's announcement reaches
#    nearhost, and the change is said in one line.
# 2. the address moves to another /24, 10.214.21.10/24: the next period's
#    announcement goes there, said once.
# 3. broadcast: to 10.214.20.255 on a /24; the prefix becomes /23, and the
#    next period's datagram goes to 10.214.21.255 (nearhost's second /24
#    has the same broadcast address, so it hears both).
set -euo pipefail
template=$1
daemonhost=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
runner=$root/scripts/wine-run.sh
period=4

tag=tvm$$
win=${tag}w near=${tag}n
work=$(mktemp -d /tmp/tavrin-roam.XXXXXX)
daemon=
listener=
cleanup() {
  for pid in $listener $daemon; do kill "$pid" 2>/dev/null || true; done
  for pid in $listener $daemon; do wait "$pid" 2>/dev/null || true; done
  ip netns exec "$win" env WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  for ns in "$win" "$near"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "/etc/netns/$win" "$work"
}
trap cleanup EXIT

c++ -std=c++20 -O1 -o "$work/reachpeer" "$here/reachpeer.cpp"
# The template is made (once) outside: wineboot opens no sockets.
WINEPREFIX=$template "$runner" cmd /c exit 0 >/dev/null 2>&1 || true
bash "$(dirname "${BASH_SOURCE[0]}")/../copy-prefix.sh" "$template" "$work/prefix"

ip netns add "$win"
ip netns add "$near"
ip -n "$win" link add eth0 type veth peer name eth0 netns "$near"
for ns in "$win" "$near"; do
  ip -n "$ns" link set lo up
  ip -n "$ns" link set eth0 up
done
ip -n "$near" addr add 10.214.20.20/24 brd + dev eth0
ip -n "$near" addr add 10.214.21.20/24 brd + dev eth0
# `ip netns exec` binds this file over /etc/hosts; it is rewritten in place
# (the same file) as the address comes and moves.
mkdir -p "/etc/netns/$win"
hosts=/etc/netns/$win/hosts
printf '127.0.0.1 localhost\n' >"$hosts"
names() { printf '127.0.0.1 localhost\n%s winhost\n' "$1" >"$hosts"; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }
await() { # await SECONDS COMMAND...: polls COMMAND until it succeeds
  local limit=$1; shift
  for _ in $(seq $((limit * 5))); do "$@" && return 0; sleep 0.2; done
  return 1
}
listening() { ip netns exec "$win" ss -uan 'sport = :513' | grep -q ':513'; }
sent() { ip netns exec "$win" awk '/^Udp:/ && $2 ~ /^[0-9]+$/ { print $5 }' /proc/net/snmp; }
peer() { local ns=$1; shift; ip netns exec "$ns" "$work/reachpeer" "$@"; }

start_daemon() { # start_daemon NAME REACH: runs it until port 513 is bound
  mkdir -p "$work/$1"
  ip netns exec "$win" unshare --uts sh -c \
    "hostname winhost && cd '$work/$1' && WINEPREFIX='$work/prefix' exec timeout 440 '$runner' '$daemonhost' 420 '--reach=$2' --period=$period" \
    >"$work/$1.log" 2>&1 &
  daemon=$!
  # The first wine process of a prefix, under the emulator beside other
  # tests, has taken over two minutes to start.
  await 240 listening || { fail "$1: the daemon never listened"; cat "$work/$1.log"; }
}
stop_daemon() {
  ip netns exec "$win" env WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
  daemon=
}
start_listener() { # start_listener SECONDS: nearhost hears the first datagram to port 513
  peer "$near" listen "$1" >"$work/heard" 2>&1 &
  listener=$!
  await 10 grep -q listening "$work/heard" || fail "the listener never listened"
}
heard() { # heard EXPECTED-PREFIX: what the listener printed begins so
  wait "$listener" || true
  listener=
  local got; got=$(sed -n '2p' "$work/heard")
  case $got in
    "$1"*) ok "heard: ${got:0:50}..." ;;
    *) fail "expected '$1...', heard: $(cat "$work/heard")" ;;
  esac
}
said() { # said LOG LINE: the daemon's log holds LINE exactly once (wine ends lines in CR LF)
  local count; count=$(tr -d '\r' <"$work/$1.log" | grep -cxF "Tavrind: $2" || true)
  [ "$count" = 1 ] && ok "$1: said once: $2" || { fail "$1: said $count times: $2"; cat "$work/$1.log"; }
}

echo "== 1. started before the network"
start_daemon late ""
# Two periods without an address: nothing leaves.
before=$(sent)
sleep $((2 * period))
[ "$(sent)" = "$before" ] && ok "late: nothing sent without an address" || fail "late: sent $(( $(sent) - before )) datagrams without an address"
start_listener $((3 * period))
ip -n "$win" addr add 10.214.20.10/24 brd + dev eth0
names 10.214.20.10
heard "10.214.20.10 513 10.214.20.20 "
said late "announcing to 10.214.20.1 to 10.214.20.9, 10.214.20.11 to 10.214.20.253 from now on"

echo "== 2. the address moves to another /24"
start_listener $((3 * period))
ip -n "$win" addr del 10.214.20.10/24 dev eth0
ip -n "$win" addr add 10.214.21.10/24 brd + dev eth0
names 10.214.21.10
heard "10.214.21.10 513 10.214.21.20 "
sleep $((2 * period))
said late "announcing to 10.214.21.1 to 10.214.21.9, 10.214.21.11 to 10.214.21.253 from now on"
stop_daemon

echo "== 3. broadcast follows the prefix"
ip -n "$win" addr del 10.214.21.10/24 dev eth0
ip -n "$win" addr add 10.214.20.10/24 brd + dev eth0
names 10.214.20.10
start_listener 120
start_daemon broadcast broadcast
heard "10.214.20.10 513 10.214.20.255 "
start_listener $((3 * period))
ip -n "$win" addr del 10.214.20.10/24 dev eth0
ip -n "$win" addr add 10.214.20.10/23 brd + dev eth0
heard "10.214.20.10 513 10.214.21.255 "
said broadcast "announcing to broadcast 10.214.21.255 from now on"
stop_daemon

echo "roam test: $failures failure(s)"
[ "$failures" -eq 0 ]
