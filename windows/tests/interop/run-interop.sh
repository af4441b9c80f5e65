#!/usr/bin/env bash
# Interop, as root: a Linux Tavrind and a Windows Tavrind under wine on one
# /24 that exists only inside network namespaces made here, each storing the
# other's announcement in its spool directory.
#
#   [lnxhost 10.213.9.1] --veth--+-- br0 (hub namespace)
#   [winhost 10.213.9.2] --veth--+
#
#   run-interop.sh LINUX_TAVRIND WINDOWS_DAEMON PREFIX [VIEWER_CHECK]
# WINDOWS_DAEMON runs with its working directory as the spool directory and
# announces at start; PREFIX is an initialised wine prefix, copied for the
# run so the wineserver (which holds the sockets) starts inside winhost.
# VIEWER_CHECK, a Windows program, then runs in winhost's spool directory and
# says by its exit status whether the viewer shows lnxhost. Windows get a
# private Xvfb screen.
# Exits 77 (skipped) when the Linux Tavrind has not been built.
set -euo pipefail
linux_tavrind=$1
windows_daemon=$2
template=$3
viewer_check=${4:-}
xvfb=
root=$(cd "$(dirname "$0")/../../.." && pwd)
runner=$root/scripts/wine-run.sh
[ -x "$linux_tavrind" ] || { echo "no Linux Tavrind at $linux_tavrind: skipped"; exit 77; }

tag=tvi$$
hub=${tag}hub lnx=${tag}l win=${tag}w
work=$(mktemp -d /tmp/tavrin-interop.XXXXXX)
pids=()
cleanup() {
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  ip netns exec "$win" env WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  for ns in "$lnx" "$win" "$hub"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "/etc/netns/$lnx" "/etc/netns/$win" "$work"
}
trap cleanup EXIT

# The person at the Linux host, as login records it: one glibc x86_64
# struct utmpx (384 bytes) of type USER_PROCESS (7), pid 1, line "tty1",
# user "root", logged in at 2024-01-01 00:00:00 UTC (1704067200), all else 0.
console_login() {
  printf '\007\000\000\000\001\000\000\000'  # ut_type, padding, ut_pid
  printf 'tty1'; head -c 28 /dev/zero                # ut_line
  head -c 4 /dev/zero                                # ut_id
  printf 'root'; head -c 28 /dev/zero                # ut_user
  head -c 264 /dev/zero                              # ut_host, ut_exit, ut_session
  printf '\200\000\222\145\000\000\000\000'  # ut_tv
  head -c 36 /dev/zero                               # ut_addr_v6, reserved
}

WINEPREFIX=$template "$runner" cmd /c exit 0 >/dev/null 2>&1 || true
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
bash "$(dirname "${BASH_SOURCE[0]}")/../copy-prefix.sh" "$template" "$work/prefix"
mkdir -p "$work/lnxhost" "$work/winhost"
console_login >"$work/utmp"

ip netns add "$hub"
ip -n "$hub" link add br0 type bridge
ip -n "$hub" link set br0 up
for host in lnx:1 win:2; do
  name=${host%%:*} octet=${host##*:}
  ns=${tag}${name:0:1}
  ip netns add "$ns"
  ip -n "$hub" link add "v$name" type veth peer name eth0 netns "$ns"
  ip -n "$hub" link set "v$name" master br0 up
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "10.213.9.$octet/24" dev eth0
  ip -n "$ns" link set eth0 up
  mkdir -p "/etc/netns/$ns"
  printf '127.0.0.1 localhost\n10.213.9.1 lnxhost\n10.213.9.2 winhost\n' >"/etc/netns/$ns/hosts"
done

listening() { ip netns exec "$1" ss -uan 'sport = :513' | grep -q ':513'; }
# The server is closed while an announcement goes out: done once all 252
# datagrams have left and port 513 is bound again.
announced() {
  local sent
  sent=$(ip netns exec "$1" awk '/^Udp:/ && $2 ~ /^[0-9]+$/ { print $5 }' /proc/net/snmp)
  [ "$sent" -ge 252 ] && listening "$1"
}
await() { # await SECONDS COMMAND...: polls COMMAND until it succeeds
  local limit=$1; shift
  for _ in $(seq $((limit * 5))); do "$@" && return 0; sleep 0.2; done
  return 1
}
# The Linux daemon announces whoever sits at its machine, from /run/utmp: a
# private /run in its own mount namespace holds the fixed login above.
start_linux() {
  ip netns exec "$lnx" unshare --uts --mount sh -c \
    "mount -t tmpfs tavrin-run /run && cp '$work/utmp' /run/utmp && hostname lnxhost && cd '$work/lnxhost' && QT_QPA_PLATFORM=offscreen exec timeout 60 '$linux_tavrind'" \
    >/dev/null 2>&1 &
  pids+=($!)
  await 20 listening "$lnx"
}
started=$(date +%s)

# 1. Linux first, listening; 2. Windows starts and announces to it;
# 3. a second Linux start announces back to the now listening Windows host.
start_linux
ip netns exec "$win" unshare --uts sh -c \
  "hostname winhost && cd '$work/winhost' && WINEPREFIX='$work/prefix' exec timeout 90 '$runner' '$windows_daemon' 60" \
  >"$work/windows.log" 2>&1 &
pids+=($!)
await 60 listening "$win" || { echo "Windows daemon never listened"; cat "$work/windows.log"; exit 1; }
await 20 test -s "$work/lnxhost/whod.winhost" || { echo "no whod.winhost on lnxhost"; exit 1; }
await 60 announced "$win" || { echo "Windows announcement never ended"; exit 1; }
kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true
await 10 sh -c "! ip netns exec '$lnx' ss -uan 'sport = :513' | grep -q ':513'"
start_linux
await 20 test -s "$work/winhost/whod.lnxhost" || { echo "no whod.lnxhost on winhost"; cat "$work/windows.log"; exit 1; }
finished=$(date +%s)

failures=0
check() { # check WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then echo "FAIL $1: expected '$2', got '$3'"; failures=$((failures + 1));
  else echo "ok   $1: $3"; fi
}
hexat() { od -An -tx1 -v -j "$2" -N "$3" "$1" | tr -d ' \n'; }
le32() { od -An -tu4 -j "$2" -N 4 "$1" | tr -d ' '; }
# The fixed bytes of a record from a daemon of this system, stored by a peer:
# version 1, type 1, pad 0; the host name NUL-padded to 32 bytes; boot time
# 0; one entry: line "win95", user "root", idle 0. The Linux host's user is
# the console login above; the Windows host's is wine's, the Unix user that
# runs it, root.
# A 32-bit program run through QEMU's user-mode emulator on a machine of more
# than 4 GiB sees a total memory wrapped to 32 bits, so its live memory load
# is garbage: the emulator's, not the program's.
emulated32() { # emulated32 EXE
  local pe
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  [ "$(od -An -tx2 -j$((pe + 4)) -N2 "$1" | tr -d ' ')" = 014c ] &&
    [ "$(head -n1 /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null)" = enabled ]
}
verify() { # verify FILE HOSTNAME-HEX [LOAD-UNKNOWN]
  local file=$1
  check "$file size" 84 "$(stat -c %s "$file")"
  check "$file header" 01010000 "$(hexat "$file" 0 4)"
  check "$file host name" "$2" "$(hexat "$file" 12 32)"
  check "$file boot time" 00000000 "$(hexat "$file" 56 4)"
  check "$file line" 77696e3935000000 "$(hexat "$file" 60 8)"
  check "$file user" 726f6f7400000000 "$(hexat "$file" 68 8)"
  check "$file idle" 00000000 "$(hexat "$file" 80 4)"
  local received; received=$(le32 "$file" 8)
  if [ "$received" -lt "$started" ] || [ "$received" -gt "$finished" ]; then
    echo "FAIL $file receive time $received outside $started..$finished"; failures=$((failures + 1))
  else echo "ok   $file receive time (host order) $received"; fi
  if [ -n "${3:-}" ]; then echo "--   $file load not checked: $3"; return; fi
  local load; for offset in 44 48 52; do
    load=$(le32 "$file" $offset)
    [ "$load" -le 100 ] || { echo "FAIL $file load $load at $offset"; failures=$((failures + 1)); }
  done
}
windows_load=
emulated32 "$windows_daemon" && windows_load="a 32-bit program under QEMU's user-mode emulator"
verify "$work/lnxhost/whod.winhost" 77696e686f737400000000000000000000000000000000000000000000000000 "$windows_load"
verify "$work/winhost/whod.lnxhost" 6c6e78686f737400000000000000000000000000000000000000000000000000
check "own spool file on winhost" 84 "$(stat -c %s "$work/winhost/whod.winhost")"
check "own record's receive time" 00000000 "$(hexat "$work/winhost/whod.winhost" 8 4)"

if [ -n "$viewer_check" ]; then
  (cd "$work/winhost" && WINEPREFIX="$work/prefix" timeout 120 ip netns exec "$win" "$runner" "$viewer_check") \
    || { echo "FAIL the viewer does not show lnxhost up with user root"; failures=$((failures + 1)); }
fi
exit $((failures > 0))
