#!/usr/bin/env bash
# Builds the installer of a build tree and, as root, installs it silently
# twice in fresh wine prefixes, each time checking what it left and then
# uninstalling it silently:
#
# 1. by default: the programs, the viewer's Start-menu shortcut (read back
#    through the shell's own IShellLink by lnkinfo.exe), the spool folder,
#    the uninstall entry, and the service "Tavrind" as the registry holds it,
#    with its event source and no Startup shortcut. The service the installer
#    started must hold port 513, announce itself to a peer, store the peer's
#    record in the spool folder, report an oversized datagram to the event
#    log, stop on `net stop` and start again on `net start`. The uninstall
#    must stop and remove it and its event source and keep the spool files.
# 2. with /NOSERVICE: the daemon's Startup shortcut instead, and no service.
# 3. with /REACH=broadcast,10.213.77.9: the value Reach beside the spool
#    directory, and the started service announcing by one broadcast to
#    10.213.77.255; then a Reach it cannot read (set by hand) fails the
#    service's next start with the report in the event log. With /NOSERVICE
#    the reach goes on the Startup shortcut's command line instead.
#
#   test-installer.sh BUILD_DIR LNKINFO_EXE SETUP_EXE [MAKENSIS_DEFINES...]
#
# The prefixes are of the installer's own kind: 32-bit ones for the x86
# installer, as on the 32-bit desktops it is made for. The installed service
# sends datagrams, so every wine process here runs in network namespace
# `win` (10.213.77.2, host winhost), joined by a veth pair to namespace
# `peer` (10.213.77.1), both made here; nothing reaches the machine's own
# network. Wine's sockets belong to its wineserver, which the first wine
# process of a prefix starts: that one is started inside `win`.
set -euo pipefail
build=$(realpath "$1")
lnkinfo=$(realpath "$2")
setup=$3
shift 3
here=$(dirname "$(realpath "$0")")
root=$(cd "$here/../../.." && pwd)
run=$root/scripts/wine-run.sh

makensis -V2 -DBUILD_DIR="$build" "$@" "$here/../tavrin.nsi"

tag=tvs$$
win=${tag}w peer=${tag}p
work=$(mktemp -d /tmp/tavrin-installer.XXXXXX)
prefixes=()
cleanup() {
  exec 7>&-
  for prefix in "${prefixes[@]}"; do
    ip netns exec "$win" env WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  done
  [ -z "${listener:-}" ] || kill "$listener" 2>/dev/null || true
  ip netns del "$win" 2>/dev/null || true
  ip netns del "$peer" 2>/dev/null || true
  rm -rf "/etc/netns/$win" "$work"
}
trap cleanup EXIT

# The peer: hears one datagram on port 513, or sends one there.
c++ -std=c++20 -O1 -o "$work/udppeer" "$root/unix/dist/tests/udppeer.cpp"
# The same, saying also where the datagram was sent (a broadcast address).
c++ -std=c++20 -O1 -o "$work/reachpeer" "$root/windows/tests/netns/reachpeer.cpp"

ip netns add "$win"
ip netns add "$peer"
ip -n "$win" link add eth0 type veth peer name eth0 netns "$peer"
for host in "$win":2 "$peer":1; do
  ns=${host%%:*}
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "10.213.77.${host##*:}/24" dev eth0
  ip -n "$ns" link set eth0 up
done
mkdir -p "/etc/netns/$win"
printf '127.0.0.1 localhost\n10.213.77.2 winhost\n10.213.77.1 peerhost\n' >"/etc/netns/$win/hosts"

# The template prefix is made (once) outside: wineboot opens no sockets.
WINEPREFIX=$build/wineprefix "$run" cmd /c exit 0 >/dev/null 2>&1 || true

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }
present() { [ -e "$1" ] || fail "missing: ${1#"$c"/}"; }
absent() { [ ! -e "$1" ] || fail "still there: ${1#"$c"/}"; }
await() { # await SECONDS COMMAND...: polls COMMAND until it succeeds
  local limit=$1; shift
  for _ in $(seq $((limit * 5))); do "$@" && return 0; sleep 0.2; done
  return 1
}

# inwin COMMAND...: runs COMMAND in namespace win, as host winhost.
inwin() { ip netns exec "$win" unshare --uts sh -c 'hostname winhost && exec "$@"' inwin "$@"; }
inwine() { inwin "$run" "$@" | tr -d '\r'; }

# A fresh prefix in which a wine process that waits for its input keeps the
# wineserver up: wine ends the services once no other program runs. What
# the services write to standard error (the event log's entries among it:
# wine's ReportEvent writes them to its "eventlog" debug channel) goes to
# $work/NAME.log.
fresh_prefix() { # fresh_prefix NAME
  export WINEPREFIX=$work/$1
  cp -a "$build/wineprefix" "$WINEPREFIX"
  prefixes+=("$WINEPREFIX")
  c=$WINEPREFIX/drive_c
  programs="$c/Program Files/Tavrin"
  spool="$c/ProgramData/Tavrin/spool"
  menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs"
  exec 7>&-
  rm -f "$work/keeper"
  mkfifo "$work/keeper"
  WINEDEBUG=-all,err+eventlog,fixme+service inwin "$run" cmd <"$work/keeper" >"$work/$1.out" 2>"$work/$1.log" &
  exec 7>"$work/keeper"
  # It is the prefix's first wine process, whose standard error the
  # services inherit, once it answers.
  printf 'echo keeper-ready\r\n' >&7
  await 120 grep -q keeper-ready "$work/$1.out" || fail "the keeper never answered"
}

# shortcut LNK TARGET WORKDIR: what the shell reads from the shortcut.
shortcut() {
  local got
  got=$(inwine "$lnkinfo" "$1")
  [ "$got" = "target=$2"$'\n'"workdir=$3" ] || fail "shortcut $1 reads: $got"
}
# regvalue KEY NAME: the value's data as reg shows it; nothing when missing.
regvalue() {
  { inwine reg query "$1" /v "$2" 2>/dev/null || true; } | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
check_value() { # check_value KEY NAME EXPECTED
  local got; got=$(regvalue "$1" "$2")
  if [ "$got" = "$3" ]; then ok "$2: $got"; else fail "$1 $2: expected '$3', got '$got'"; fi
}
key_exists() { inwine reg query "$1" >/dev/null 2>&1; }
bound513() { ip netns exec "$win" ss -uan 'sport = :513' | grep -q ':513'; }
service_state() { { inwine sc query Tavrind || true; } | sed -n 's/^ *STATE *: *[0-9]* *//p'; }
# net start returns once the service's process has reached the service
# manager, which may be before the service says it runs: it announces first.
state_is() { [ "$(service_state)" = "$1" ]; }

service=HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tavrind
source=HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Tavrind
uninstall=HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavrin

common_install_checks() {
  present "$programs/Tavrind.exe"
  present "$programs/Tavrin.exe"
  present "$programs/Uninstall.exe"
  [ -d "$spool" ] || fail "no spool folder"
  present "$menu/Tavrin/Tavrin.lnk"
  shortcut 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Tavrin\Tavrin.lnk' \
    'C:\Program Files\Tavrin\Tavrin.exe' 'C:\ProgramData\Tavrin\spool'
  key_exists "$uninstall" || fail "no uninstall entry"
}

common_uninstall_checks() {
  absent "$programs/Tavrind.exe"
  absent "$programs/Tavrin.exe"
  absent "$menu/Tavrin/Tavrin.lnk"
  absent "$menu/Tavrin"
  absent "$menu/StartUp/Tavrind.lnk"
  ! key_exists "$uninstall" || fail "uninstall entry left behind"
  ! key_exists "$service" || fail "the service is still registered"
  ! key_exists "$source" || fail "the event source is still registered"
  [ "$(cat "$spool/whod.kept" 2>/dev/null)" = kept ] || fail "the spool file did not survive the uninstall"
}

# Record of host "peerhost" as a peer sends it: version 1, type 1, up
# 3723 s, loads 37, 22 and 11, one entry: line "win95", user "bob", logged
# in at 2024-03-01 10:57:57 UTC.
peer_record=0101000000000e8b00000000
peer_record+=70656572686f7374000000000000000000000000000000000000000000000000
peer_record+=00000025000000160000000b00000000
peer_record+=77696e3935000000626f62000000000065e1b4b500000000

echo "== 1. silent install, the daemon as a service"
fresh_prefix service
ip netns exec "$peer" "$work/udppeer" listen 120 >"$work/heard" 2>&1 &
listener=$!
inwine "$setup" /S || fail "the installer ended with $?"
common_install_checks
absent "$menu/StartUp/Tavrind.lnk"

check_value "$service" ImagePath '"C:\Program Files\Tavrin\Tavrind.exe" /service'
check_value "$service" Start 0x2
check_value "$service" ObjectName 'NT AUTHORITY\LocalService'
check_value "$service" DisplayName 'Tavrin status daemon'
check_value "$service" Description 'Announces this machine (host name, uptime, memory load, the user at its console) to the other hosts of its /24 subnet on UDP port 513 every 3 minutes and keeps theirs in C:\ProgramData\Tavrin\spool for the Tavrin viewer.'
check_value "$service\\Parameters" SpoolDirectory 'C:\ProgramData\Tavrin\spool'
! inwine reg query "$service\\Parameters" /v Reach >/dev/null 2>&1 || fail "a Reach was written without /REACH="
check_value "$source" EventMessageFile 'C:\Program Files\Tavrin\Tavrind.exe'
check_value "$source" TypesSupported 0x7
# Wine's service manager takes the failure actions without keeping them (no
# FailureActions value): it only says that it was asked, with the period.
if grep -q 'SERVICE_CONFIG_FAILURE_ACTIONS.*period 86400' "$work/service.log"; then
  ok "restart on failure asked of the service manager (reset after 86400 s)"
else fail "no failure actions were set"; fi

echo "-- the service the installer started"
await 30 state_is RUNNING || fail "service state: $(service_state)"
await 30 bound513 || fail "nothing holds port 513 in the namespace"
wait "$listener" || true
listener=
heard=$(cat "$work/heard")
# From winhost's port 513, 84 bytes: version 1, type 1, host name winhost,
# one entry of line win95 for wine's user, root (the Unix user that runs it).
case $heard in
  "10.213.77.2 513 01010000"*) ok "the peer heard winhost from port 513" ;;
  *) fail "the peer heard: $heard" ;;
esac
record=${heard##* }
[ "${#record}" = 168 ] || fail "record of ${#record} hex digits"
[ "${record:24:64}" = 77696e686f737400000000000000000000000000000000000000000000000000 ] || fail "host name ${record:24:64}"
[ "${record:120:32}" = 77696e3935000000726f6f7400000000 ] || fail "entry ${record:120:32}"

ip netns exec "$peer" "$work/udppeer" send 10.213.77.2 "$peer_record"
if await 20 test -s "$spool/whod.peerhost"; then
  ok "the service stored whod.peerhost in the spool folder"
  [ "$(stat -c %s "$spool/whod.peerhost")" = 84 ] || fail "whod.peerhost is $(stat -c %s "$spool/whod.peerhost") bytes"
  [ "$(od -An -tx1 -j12 -N8 "$spool/whod.peerhost" | tr -d ' \n')" = 70656572686f7374 ] || fail "whod.peerhost's name"
else fail "no whod.peerhost in the spool folder"; fi
[ -s "$spool/whod.winhost" ] || fail "no own spool file whod.winhost"
absent "$c/windows/system32/whod.winhost"

# 1100 bytes: longer than any record, reported as socket error 10040.
ip netns exec "$peer" "$work/udppeer" send 10.213.77.2 "$(printf '%02200d' 0)"
if await 20 grep -q 'err:eventlog:.*Error: socket error 10040' "$work/service.log"; then
  ok "$(grep -o 'err:eventlog:.*10040[^"]*' "$work/service.log" | head -n1)"
else fail "the oversized datagram reached no event log"; fi

inwine net stop Tavrind || fail "net stop ended with $?"
await 30 state_is STOPPED || fail "after net stop: $(service_state)"
! bound513 || fail "port 513 still held after net stop"
inwine net start Tavrind || fail "net start ended with $?"
await 30 state_is RUNNING || fail "after net start: $(service_state)"
await 30 bound513 || fail "port 513 not held after net start"

printf 'kept' >"$spool/whod.kept"
inwine "$programs/Uninstall.exe" /S '_?=C:\Program Files\Tavrin' || fail "the uninstaller ended with $?"
common_uninstall_checks
! bound513 || fail "port 513 still held after the uninstall"
[ -s "$spool/whod.peerhost" ] || fail "whod.peerhost did not survive the uninstall"

echo "== 2. silent install with /NOSERVICE: the daemon at log-on"
fresh_prefix startup
inwine "$setup" /S /NOSERVICE || fail "the installer ended with $?"
common_install_checks
present "$menu/StartUp/Tavrind.lnk"
shortcut 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\StartUp\Tavrind.lnk' \
  'C:\Program Files\Tavrin\Tavrind.exe' 'C:\ProgramData\Tavrin\spool'
! key_exists "$service" || fail "a service was registered"
! key_exists "$source" || fail "an event source was registered"
! bound513 || fail "something holds port 513"
echo "-- the firewall as wine's netsh shows it after the install:"
inwine netsh advfirewall firewall show rule name=Tavrind 2>&1 || true

printf 'kept' >"$spool/whod.kept"
inwine "$programs/Uninstall.exe" /S '_?=C:\Program Files\Tavrin' || fail "the uninstaller ended with $?"
common_uninstall_checks

echo "== 3. silent install with /REACH=: the service's reach"
fresh_prefix reach
ip netns exec "$peer" "$work/reachpeer" listen 120 >"$work/heard" 2>&1 &
listener=$!
await 10 grep -q listening "$work/heard" || fail "the listener never listened"
inwine "$setup" /S /REACH=broadcast,10.213.77.9 || fail "the installer ended with $?"
check_value "$service\\Parameters" Reach 'broadcast,10.213.77.9'
await 30 state_is RUNNING || fail "service state: $(service_state)"
wait "$listener" || true
listener=
heard=$(sed -n 2p "$work/heard")
# The reach's first item: one datagram to the link's broadcast address.
case $heard in
  "10.213.77.2 513 10.213.77.255 "*" 01010000"*) ok "the peer heard winhost's broadcast: ${heard:0:40}" ;;
  *) fail "the peer heard: $(cat "$work/heard")" ;;
esac
ip netns exec "$peer" "$work/udppeer" send 10.213.77.2 "$peer_record"
await 20 test -s "$spool/whod.peerhost" && ok "the service stored whod.peerhost" || fail "no whod.peerhost"

# A reach that cannot be read: the next start fails, said in the event log.
inwine reg add 'HKLM\SYSTEM\CurrentControlSet\Services\Tavrind\Parameters' /v Reach /t REG_SZ /d brodcast /f >/dev/null \
  || fail "reg add ended with $?"
inwine net stop Tavrind || fail "net stop ended with $?"
await 30 state_is STOPPED || fail "after net stop: $(service_state)"
# Wine's net says "started" once the service's process has reached the
# service manager, whatever the service does next; the state and the exit
# code the service reported are what tell.
inwine net start Tavrind || true
exit_code() { { inwine sc query Tavrind || true; } | sed -n 's/^ *WIN32_EXIT_CODE *: *\([0-9]*\).*/\1/p'; }
exit_code_is() { [ "$(exit_code)" = "$1" ]; }
await 30 exit_code_is 160 && ok "the service stopped with ERROR_BAD_ARGUMENTS (160)" \
  || fail "the service's exit code: '$(exit_code)'"
state_is STOPPED || fail "with Reach brodcast: $(service_state)"
! bound513 || fail "port 513 held with Reach brodcast"
report='reach item .\{1,2\}brodcast.\{1,2\} is not known; allowed, joined by commas: /24, broadcast, multicast, multicast:T (T from 1 to 32), A.B.C.D/N (N from 24 to 32), A.B.C.D, from:A.B.C.D/N (N from 8 to 32)\.'
if await 20 grep -q "err:eventlog:.*$report" "$work/reach.log"; then
  ok "$(grep -o 'err:eventlog:.*brodcast.\{1,40\}' "$work/reach.log" | head -n1)..."
else fail "no report of the reach in the event log: $(grep eventlog "$work/reach.log" | tail -n3)"; fi
inwine "$programs/Uninstall.exe" /S '_?=C:\Program Files\Tavrin' || fail "the uninstaller ended with $?"
! key_exists "$service" || fail "the service is still registered"

echo "-- /NOSERVICE with /REACH=: the reach on the Startup shortcut"
fresh_prefix reachstartup
inwine "$setup" /S /NOSERVICE /REACH=multicast:2 || fail "the installer ended with $?"
present "$menu/StartUp/Tavrind.lnk"
got=$(inwine "$lnkinfo" 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\StartUp\Tavrind.lnk' 2>&1 || true)
[ "$got" = 'target=C:\Program Files\Tavrin\Tavrind.exe'$'\n''workdir=C:\ProgramData\Tavrin\spool'$'\n''arguments="/reach=multicast:2"' ] \
  && ok "Startup shortcut: ${got//$'\n'/ }" || fail "Startup shortcut reads: $got"
! key_exists "$service" || fail "a service was registered"
inwine "$programs/Uninstall.exe" /S '_?=C:\Program Files\Tavrin' || fail "the uninstaller ended with $?"

echo "installer test: $failures failure(s)"
[ "$failures" -eq 0 ]
