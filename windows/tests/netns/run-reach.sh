#!/usr/bin/env bash
# The reach of the Windows daemon (daemonhost.exe, its logic over the
# Winsock endpoints, under wine) on a link bigger than one /24, and records
# from beyond a router, as root, in network namespaces made here; nothing
# reaches the machine's own network:
#
#   [winhost  10.213.20.10/22] --+
#   [nearhost 10.213.21.20/22] --+-- br0 (hub)
#   [router   10.213.23.254/22] -+
#   [router   10.213.30.1/24] ------ [farhost 10.213.30.5/24]
#
#   run-reach.sh PREFIX DAEMONHOST
# PREFIX is an initialised wine prefix, copied so that the wineserver (which
# holds the sockets) starts inside winhost.
#
# 1. broadcast: one datagram to 10.213.23.255 reaches nearhost, in another
#    /24 of the link; a broadcast record from nearhost is stored; a record
#    from farhost, on none of winhost's networks, is dropped and said once.
# 2. multicast:3 with from:10.213.30.0/24: the daemon joins 224.0.1.3 on
#    eth0, its datagram reaches a member with time-to-live 3, a record sent
#    to the group is stored, and farhost's record now is too.
# 3. the default reach: a broadcast record from nearhost is stored (it is on
#    winhost's /22), farhost's is dropped.
# 4. multicast:2 with from:10.213.30.0/24 across the router, whose kernel
#    has no multicast routing: groupforwarder there passes the group on with
#    the time-to-live one lower. winhost's datagram reaches a member on
#    farhost with time-to-live 1, and farhost's to the group is stored.
set -euo pipefail
template=$1
daemonhost=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
runner=$root/scripts/wine-run.sh

tag=tvr$$
hub=${tag}h win=${tag}w near=${tag}n router=${tag}r far=${tag}f
work=$(mktemp -d /tmp/tavrin-reach.XXXXXX)
daemon=
listener=
forwarder=
cleanup() {
  for pid in $listener $daemon $forwarder; do kill "$pid" 2>/dev/null || true; done
  for pid in $listener $daemon $forwarder; do wait "$pid" 2>/dev/null || true; done
  ip netns exec "$win" env WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  for ns in "$win" "$near" "$router" "$far" "$hub"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "/etc/netns/$win" "$work"
}
trap cleanup EXIT

c++ -std=c++20 -O1 -o "$work/reachpeer" "$here/reachpeer.cpp"
c++ -std=c++20 -O1 -o "$work/groupforwarder" "$here/groupforwarder.cpp"
# The template is made (once) outside: wineboot opens no sockets.
WINEPREFIX=$template "$runner" cmd /c exit 0 >/dev/null 2>&1 || true
bash "$(dirname "${BASH_SOURCE[0]}")/../copy-prefix.sh" "$template" "$work/prefix"

ip netns add "$hub"
# Without snooping the bridge floods the group to every port, the router's
# among them, as a hub of the office would.
ip -n "$hub" link add br0 type bridge mcast_snooping 0
ip -n "$hub" link set br0 up
for host in "$win":10.213.20.10 "$near":10.213.21.20 "$router":10.213.23.254; do
  ns=${host%%:*}
  ip netns add "$ns"
  ip -n "$hub" link add "v${ns: -1}" type veth peer name eth0 netns "$ns"
  ip -n "$hub" link set "v${ns: -1}" master br0 up
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "${host##*:}/22" brd + dev eth0
  ip -n "$ns" link set eth0 up
done
ip netns add "$far"
ip -n "$router" link add eth1 type veth peer name eth0 netns "$far"
ip -n "$router" addr add 10.213.30.1/24 dev eth1
ip -n "$router" link set eth1 up
ip -n "$far" link set lo up
ip -n "$far" addr add 10.213.30.5/24 dev eth0
ip -n "$far" link set eth0 up
ip -n "$far" route add default via 10.213.30.1
ip -n "$win" route add 10.213.30.0/24 via 10.213.23.254
ip netns exec "$router" sysctl -qw net.ipv4.ip_forward=1
mkdir -p "/etc/netns/$win"
printf '127.0.0.1 localhost\n10.213.20.10 winhost\n' >"/etc/netns/$win/hosts"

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
# The announcement closes the server while it sends: done once COUNT
# datagrams have left and port 513 is bound again.
announced() { [ "$(sent)" -ge "$1" ] && listening; }

# A record of host NAME as a peer sends it: version 1, type 1, up 3723 s,
# loads 37, 22 and 11, one entry: line "win95", user "bob", logged in at
# 2024-03-01 10:57:57 UTC.
record() {
  local name
  name=$(printf '%s' "$1" | od -An -tx1 | tr -d ' \n')
  while [ ${#name} -lt 64 ]; do name+=0; done
  printf '0101000000000e8b00000000%s00000025000000160000000b00000000%s' "$name" \
    77696e3935000000626f62000000000065e1b4b500000000
}
peer() { local ns=$1; shift; ip netns exec "$ns" "$work/reachpeer" "$@"; }
# Stored: whod.NAME, 84 bytes, the host name at byte 12.
stored() { # stored DIR NAME
  local file=$work/$1/whod.$2
  [ "$(stat -c %s "$file" 2>/dev/null)" = 84 ] &&
    [ "$(od -An -tx1 -j12 -N${#2} "$file" | tr -d ' \n')" = "$(printf '%s' "$2" | od -An -tx1 | tr -d ' \n')" ]
}

start_daemon() { # start_daemon NAME REACH DATAGRAMS: runs it until it has announced
  mkdir -p "$work/$1"
  local before; before=$(sent)
  ip netns exec "$win" unshare --uts sh -c \
    "hostname winhost && cd '$work/$1' && WINEPREFIX='$work/prefix' exec timeout 200 '$runner' '$daemonhost' 180 '--reach=$2'" \
    >"$work/$1.log" 2>&1 &
  daemon=$!
  await 90 announced $((before + $3)) || { fail "$1: the daemon never announced"; cat "$work/$1.log"; }
}
stop_daemon() {
  ip netns exec "$win" env WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
  daemon=
}
start_listener() { # start_listener NS ARGS...: hears the first datagram to port 513
  local ns=$1; shift
  peer "$ns" listen 120 "$@" >"$work/heard" 2>&1 &
  listener=$!
  await 10 grep -q listening "$work/heard" || fail "the listener never listened"
}
heard() { # heard EXPECTED-PREFIX: what the listener printed begins so
  wait "$listener" || true
  listener=
  local got; got=$(sed -n '2p' "$work/heard")
  case $got in
    "$1"*) ok "heard: ${got:0:60}..." ;;
    *) fail "expected '$1...', heard: $(cat "$work/heard")" ;;
  esac
  # From a daemon of this system: version 1, type 1, host name winhost.
  case ${got##* } in
    01010000????????????????77696e686f7374000000*) ;;
    *) fail "not winhost's record: ${got##* }" ;;
  esac
}
# Dropped: sent first from farhost, then a record from nearhost; once the
# second is stored the first has been handled too (one socket, in order).
expect_far() { # expect_far DIR stored|dropped MARKER-NAME
  peer "$far" send 10.213.20.10 "$(record farhost)"
  peer "$near" send 10.213.20.10 "$(record "$3")"
  await 30 stored "$1" "$3" || fail "$1: whod.$3 never stored"
  if [ "$2" = stored ]; then
    stored "$1" farhost && ok "$1: whod.farhost stored" || fail "$1: whod.farhost not stored"
  else
    [ ! -e "$work/$1/whod.farhost" ] && ok "$1: whod.farhost dropped" || fail "$1: whod.farhost was stored"
  fi
}

echo "== 1. broadcast"
start_listener "$near"
start_daemon broadcast broadcast 1
heard "10.213.20.10 513 10.213.23.255 "
peer "$near" send 10.213.23.255 "$(record nearhost)"
await 30 stored broadcast nearhost && ok "broadcast: whod.nearhost stored" || fail "broadcast: no whod.nearhost"
expect_far broadcast dropped nearlast
peer "$far" send 10.213.20.10 "$(record farhost)"
peer "$near" send 10.213.20.10 "$(record nearlast2)"
await 30 stored broadcast nearlast2 || fail "broadcast: whod.nearlast2 never stored"
stop_daemon
count=$(grep -c 'record from 10.213.30.5 dropped' "$work/broadcast.log" || true)
[ "$count" = 1 ] && ok "broadcast: the dropped sender said once: $(grep -m1 'record from 10.213.30.5' "$work/broadcast.log")" \
  || { fail "broadcast: the dropped sender said $count times"; cat "$work/broadcast.log"; }

echo "== 2. multicast:3 and from:10.213.30.0/24"
start_listener "$near" 224.0.1.3 10.213.21.20
start_daemon multicast multicast:3,from:10.213.30.0/24 1
heard "10.213.20.10 513 224.0.1.3 3 "
# The membership, as the kernel holds it: 224.0.1.3 on winhost's eth0.
if ip netns exec "$win" awk '/eth0/ { on = 1; next } /^[0-9]/ { on = 0 } on && $1 == "030100E0"' /proc/net/igmp | grep -q .; then
  ok "multicast: 224.0.1.3 joined on eth0"
else fail "multicast: no membership of 224.0.1.3 on eth0: $(ip netns exec "$win" cat /proc/net/igmp)"; fi
peer "$near" send 224.0.1.3 "$(record grouphost)" 10.213.21.20 1
await 30 stored multicast grouphost && ok "multicast: whod.grouphost stored" || fail "multicast: no whod.grouphost"
expect_far multicast stored nearlast
stop_daemon
! grep -q 'dropped' "$work/multicast.log" || fail "multicast: dropped: $(grep dropped "$work/multicast.log")"

echo "== 3. the default reach"
start_daemon default "" 252
peer "$near" send 10.213.23.255 "$(record bcasthost)"
await 30 stored default bcasthost && ok "default: whod.bcasthost stored" || fail "default: no whod.bcasthost"
expect_far default dropped nearlast
stop_daemon

echo "== 4. multicast:2 and from:10.213.30.0/24 across the router"
ip netns exec "$router" "$work/groupforwarder" 150 eth0 eth1 >"$work/forwarded" 2>&1 &
forwarder=$!
await 10 grep -q forwarding "$work/forwarded" || fail "the forwarder never started"
start_listener "$far" 224.0.1.3 10.213.30.5
start_daemon routed multicast:2,from:10.213.30.0/24 1
heard "10.213.20.10 513 224.0.1.3 1 "
peer "$far" send 224.0.1.3 "$(record farcast)" 10.213.30.5 2
await 30 stored routed farcast && ok "routed: whod.farcast stored" || fail "routed: no whod.farcast"
stop_daemon
kill "$forwarder" 2>/dev/null || true
wait "$forwarder" 2>/dev/null || true
forwarder=

echo "reach test: $failures failure(s)"
[ "$failures" -eq 0 ]
