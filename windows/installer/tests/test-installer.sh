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
#    Wine's icacls and netsh are stubs and wine keeps no folder rights and no
#    firewall: toolrecorder.exe stands in for both in the system folder and
#    keeps the command lines the installer gave them (the spool folder's
#    rights, the firewall rule for the daemon alone on domain and private
#    networks). The installer runs from a folder (as from Downloads) where
#    copies named icacls.exe and netsh.exe lie planted; they must never run.
#    Wine starts its system folder's program for such a name even when the
#    installer gives it bare, where Windows would start the planted one: the
#    command lines must also name each tool by its full path.
#    Wine's sc knows no "sidtype": that command line is not seen.
# 2. with /NOSERVICE: the daemon's Startup shortcut instead, and no service.
# 3. with /REACH=broadcast,10.213.77.9: the value Reach beside the spool
#    directory, and the started service announcing by one broadcast to
#    10.213.77.255; then a Reach it cannot read (set by hand) fails the
#    service's next start with the report in the event log. With /NOSERVICE
#    the reach goes on the Startup shortcut's command line instead.
#
#   test-installer.sh BUILD_DIR LNKINFO_EXE TOOLRECORDER_EXE SETUP_EXE [MAKENSIS_DEFINES...]
#
# The prefixes are of the installer's own kind: 32-bit ones for the x86
# installer, as on the 32-bit desktops it is made for. The installed service
# sends datagrams, so every wine process here runs in the network namespace
# `win` that installer-harness.sh makes, beside a peer's; nothing reaches the
# machine's own network.
set -euo pipefail
build=$(realpath "$1")
lnkinfo=$(realpath "$2")
toolrecorder=$(realpath "$3")
built_setup=$4
shift 4
here=$(dirname "$(realpath "$0")")
root=$(cd "$here/../../.." && pwd)
run=$root/scripts/wine-run.sh

makensis -V2 -DBUILD_DIR="$build" "$@" "$here/../tavrin.nsi"

tag=tvs$$
work=$(mktemp -d /tmp/tavrin-installer.XXXXXX)
menu_dir='ProgramData/Microsoft/Windows/Start Menu/Programs'
# shellcheck source=installer-harness.sh
. "$here/installer-harness.sh"
make_namespaces

# The installer as a user runs it: from a folder of downloads, where other
# programs may lie, named as the tools it starts.
mkdir "$work/Downloads"
cp "$built_setup" "$work/Downloads/"
setup=$work/Downloads/$(basename "$built_setup")
for tool in icacls netsh; do cp "$toolrecorder" "$work/Downloads/$tool.exe"; done

# full_paths WHAT: every tool's command line since the last tool_calls
# names it by its path in the system folder.
full_paths() {
  local bare
  bare=$({ tr -d '\r' <"$c/tool-calls.txt"; } 2>/dev/null | grep -v '^"C:\\windows\\system32\\[a-z]*\.exe" ' || true)
  if [ -z "$bare" ]; then ok "$1: each tool by its full path"; else fail "$1: tools not by their full path: $bare"; fi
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

uninstall=HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavrin

common_install_checks() {
  present "$programs/Tavrind.exe"
  present "$programs/Tavrin.exe"
  # The viewer's narrow face, loaded by the viewer for itself, and its licence.
  present "$programs/LiberationSansNarrow-Regular.ttf"
  present "$programs/LiberationSansNarrow-Bold.ttf"
  present "$programs/LiberationSansNarrow-LICENSE.txt"
  present "$programs/Uninstall.exe"
  [ -d "$spool" ] || fail "no spool folder"
  present "$menu/Tavrin/Tavrin.lnk"
  shortcut 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Tavrin\Tavrin.lnk' \
    'C:\Program Files\Tavrin\Tavrin.exe' 'C:\ProgramData\Tavrin\spool'
  key_exists "$uninstall" || fail "no uninstall entry"
}

common_uninstall_checks() {
  check_removed
  ! key_exists "$uninstall" || fail "uninstall entry left behind"
}

echo "== 1. silent install, the daemon as a service"
fresh_recording_prefix service
listen_on_peer udppeer
inwine "$setup" /S || fail "the installer ended with $?"
common_install_checks
absent "$menu/StartUp/Tavrind.lnk"
full_paths install
tool_calls "$firewall_opened
$spool_of_service" "install: the firewall rule anew; the service alone may modify the spool"

check_value "$service" ImagePath '"C:\Program Files\Tavrin\Tavrind.exe" /service'
check_value "$service" Start 0x2
check_value "$service" ObjectName 'NT AUTHORITY\LocalService'
check_value "$service" DisplayName 'Tavrin status daemon'
check_value "$service" Description 'Announces this machine (host name, uptime, memory load, the user at its console) to the other hosts of its /24 subnet on UDP port 513 every 3 minutes and keeps theirs in C:\ProgramData\Tavrin\spool for the Tavrin viewer.'
check_value "$service\\Parameters" SpoolDirectory 'C:\ProgramData\Tavrin\spool'
! inwine reg query "$service\\Parameters" /v Reach >/dev/null 2>&1 || fail "a Reach was written without /REACH="
check_value "$source" EventMessageFile 'C:\Program Files\Tavrin\Tavrind.exe'
check_value "$source" TypesSupported 0x7
check_failure_actions service

echo "-- the service the installer started"
check_announcement
# Its one entry: line win95 for wine's user, root (the Unix user that runs
# it).
[ "${record:120:32}" = 77696e3935000000726f6f7400000000 ] || fail "entry ${record:120:32}"

stores_peer_record
[ ! -s "$spool/whod.peerhost" ] \
  || [ "$(od -An -tx1 -j12 -N8 "$spool/whod.peerhost" | tr -d ' \n')" = 70656572686f7374 ] || fail "whod.peerhost's name"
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
tool_calls "$firewall_closed" "uninstall: the firewall rule deleted"
! bound513 || fail "port 513 still held after the uninstall"
[ -s "$spool/whod.peerhost" ] || fail "whod.peerhost did not survive the uninstall"

echo "== 2. silent install with /NOSERVICE: the daemon at log-on"
fresh_recording_prefix startup
inwine "$setup" /S /NOSERVICE || fail "the installer ended with $?"
common_install_checks
present "$menu/StartUp/Tavrind.lnk"
shortcut 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\StartUp\Tavrind.lnk' \
  'C:\Program Files\Tavrin\Tavrind.exe' 'C:\ProgramData\Tavrin\spool'
! key_exists "$service" || fail "a service was registered"
! key_exists "$source" || fail "an event source was registered"
! bound513 || fail "something holds port 513"
full_paths /NOSERVICE
tool_calls "$firewall_opened
$spool_of_users" "/NOSERVICE: the firewall rule anew; the Users group may modify the spool"

echo "-- installed again while the daemon's window runs from the folder"
# The installed program made to differ from the installer's (a byte past
# its end, which Windows never reads), so that only a replaced one matches.
cp "$programs/Tavrind.exe" "$work/Tavrind.exe"
printf 'x' >>"$programs/Tavrind.exe"
inwin "$run" 'C:\Program Files\Tavrin\Tavrind.exe' >"$work/window.log" 2>&1 &
window=$!
await 60 bound513 || fail "the daemon's window did not hold port 513"
status=0
inwine "$setup" /S /NOSERVICE || status=$?
[ "$status" = 0 ] && ok "the installer over the running daemon ended with 0" \
  || fail "the installer over the running daemon ended with $status"
cmp -s "$programs/Tavrind.exe" "$work/Tavrind.exe" && ok "Tavrind.exe is the new one" \
  || fail "Tavrind.exe is not the installer's"
bound513 || fail "the running daemon's window ended"
tool_calls "$firewall_opened
$spool_of_users" "again: the firewall rule anew; the Users group may modify the spool"
inwine taskkill /f /im Tavrind.exe >/dev/null 2>&1 || true
wait "$window" 2>/dev/null || true
await 30 sh -c '! ip netns exec "$1" ss -uan "sport = :513" | grep -q :513' sh "$win" || fail "port 513 still held"

printf 'kept' >"$spool/whod.kept"
inwine "$programs/Uninstall.exe" /S '_?=C:\Program Files\Tavrin' || fail "the uninstaller ended with $?"
common_uninstall_checks

echo "== 3. silent install with /REACH=: the service's reach"
fresh_recording_prefix reach
listen_on_peer reachpeer
await 10 grep -q listening "$work/heard" || fail "the listener never listened"
inwine "$setup" /S /REACH=broadcast,10.213.77.9 || fail "the installer ended with $?"
check_value "$service\\Parameters" Reach 'broadcast,10.213.77.9'
tool_calls "$firewall_opened
$spool_of_service" "/REACH=: the firewall rule anew; the service alone may modify the spool"
await 30 state_is RUNNING || fail "service state: $(service_state)"
# The reach's first item: one datagram to the link's broadcast address.
check_broadcast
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
fresh_recording_prefix reachstartup
inwine "$setup" /S /NOSERVICE /REACH=multicast:2 || fail "the installer ended with $?"
present "$menu/StartUp/Tavrind.lnk"
got=$(inwine "$lnkinfo" 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\StartUp\Tavrind.lnk' 2>&1 || true)
[ "$got" = 'target=C:\Program Files\Tavrin\Tavrind.exe'$'\n''workdir=C:\ProgramData\Tavrin\spool'$'\n''arguments="/reach=multicast:2"' ] \
  && ok "Startup shortcut: ${got//$'\n'/ }" || fail "Startup shortcut reads: $got"
! key_exists "$service" || fail "a service was registered"
inwine "$programs/Uninstall.exe" /S '_?=C:\Program Files\Tavrin' || fail "the uninstaller ended with $?"

echo "installer test: $failures failure(s)"
[ "$failures" -eq 0 ]
