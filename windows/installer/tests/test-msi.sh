#!/usr/bin/env bash
# Builds the Windows Installer package of a build tree (and the same package
# with a lower version, and the NSIS installer) and, as root, installs it
# with msiexec under wine in fresh prefixes, each time checking what it left:
#
# 1. `msiexec /i /qn`: the programs, the viewer's shortcut (read back through
#    the shell's IShellLink by lnkinfo.exe), the spool folder, one entry in
#    the installed programs, the service "Tavrind" as the registry holds it
#    with its parameters (no Reach) and event source; the command lines
#    the custom actions gave icacls and netsh. The service must hold port 513,
#    announce to a peer and store the peer's record in the spool folder.
#    Beside it the NSIS installer refuses, and so does the lower version.
#    `msiexec /x` removes all of it but the spool files.
# 2. the lower version, then this one over it: a major upgrade, with one
#    entry in the installed programs, the service running, the spool and the
#    old install's reach kept.
# 3. the NSIS installer's install first: the package refuses; once that is
#    uninstalled, REACH=broadcast lands in Parameters\Reach, and the service
#    the package starts announces by broadcast.
# 4. NOSERVICE=1: the daemon's Startup shortcut, and no service; with
#    REACH too, the reach on that shortcut's command line.
#
#   test-msi.sh BUILD_DIR LNKINFO_EXE TOOLRECORDER_EXE VERSION
#
# Wine cannot show everything Windows would do; where it cannot, the test
# says so and checks what wine does:
# - icacls and netsh are stubs, and wine keeps no folder ACLs and no
#   firewall. Wine's verbose log (/l*v) names each custom action but not
#   its command line, as Windows' does: toolrecorder.exe stands in for both
#   tools in each prefix and keeps their command lines in C:\tool-calls.txt;
# - wine's msi shows a launch condition's message to nobody under /qn and
#   logs it nowhere: the messages are read from the package's own table;
# - failure actions are not kept: the service manager's fixme says it was
#   asked;
# - the service runs as root whatever its account;
# - wine's msi writes all-users shortcuts into the user's own menu and
#   Startup folder, and the service's ImagePath unquoted, as REG_SZ.
#
# The prefixes are 32-bit ones, as on the desktops the package is made for.
# The installed service sends datagrams, so every wine process here runs in
# the network namespace `win` that installer-harness.sh makes, beside a
# peer's; nothing reaches the machine's own network.
set -euo pipefail
build=$(realpath "$1")
lnkinfo=$(realpath "$2")
toolrecorder=$(realpath "$3")
version=$4
here=$(dirname "$(realpath "$0")")
installer=$(dirname "$here")
root=$(cd "$here/../../.." && pwd)
run=$root/scripts/wine-run.sh

tag=tvm$$
work=$(mktemp -d /tmp/tavrin-msi.XXXXXX)
# Wine's msi puts the all-users menu's shortcuts in the user's own menu.
menu_dir='users/root/AppData/Roaming/Microsoft/Windows/Start Menu/Programs'
menu_win='C:\users\root\AppData\Roaming\Microsoft\Windows\Start Menu\Programs'
# shellcheck source=installer-harness.sh
. "$here/installer-harness.sh"

# The package under test, the same package of a lower version, and the NSIS
# installer, all from the sources and programs of this build tree.
bash "$installer/build-msi.sh" "$build" "$version" "$work/TavrinSetup.msi"
bash "$installer/build-msi.sh" "$build" 0.0.1 "$work/TavrinSetup-0.0.1.msi"
makensis -V2 -DBUILD_DIR="$build" -DOUT_DIR="$work" "$installer/tavrin.nsi"
msi='Z:'${work//\//\\}'\TavrinSetup.msi'
old_msi='Z:'${work//\//\\}'\TavrinSetup-0.0.1.msi'

make_namespaces

# msiexec LOGNAME ARGS...: runs msiexec quietly with a verbose log in
# $work/LOGNAME.txt and returns its exit code. When that is not 0 the
# actions that ended otherwise than with success are shown, to tell a
# refusal from a fault.
msiexec() {
  local log=$1; shift
  local status=0
  inwine msiexec "$@" /qn /l*v 'Z:'"${work//\//\\}"'\'"$log.txt" || status=$?
  if [ "$status" != 0 ]; then
    echo "     msiexec $* ended with $status:"
    { grep -a 'Return value [^1]' "$work/$log.txt" || true; } | tr -d '\r' | sed 's/^/       /'
  fi
  return "$status"
}
# shortcut LNK TARGET WORKDIR [ARGUMENTS]: what the shell reads from the
# shortcut.
shortcut() {
  local got expected="target=$2"$'\n'"workdir=$3"
  [ -z "${4:-}" ] || expected+=$'\n'"arguments=$4"
  got=$(inwine "$lnkinfo" "$1")
  [ "$got" = "$expected" ] || fail "shortcut $1 reads: $got"
}
# regvalue KEY NAME: the value's type and data as reg shows them ("REG_SZ
# data"); nothing when missing.
regvalue() {
  { inwine reg query "$1" /v "$2" 2>/dev/null || true; } | sed -n "s/^ *$2 *\(REG_[A-Z_]*\) */\1 /p"
}
check_value() { # check_value KEY NAME TYPE EXPECTED
  local got; got=$(regvalue "$1" "$2")
  if [ "$got" = "$3 $4" ]; then ok "$2: $got"; else fail "$1 $2: expected '$3 $4', got '$got'"; fi
}
# The installed programs as wine's uninstaller lists them: "NAME VERSION"
# a line, for every entry named Tavrin.
installed_programs() {
  local entry
  inwine uninstaller --list | sed -n 's/^\({[^|]*}\)|||Tavrin$/\1/p' | while read -r entry; do
    echo "Tavrin $(regvalue "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$entry" DisplayVersion | sed 's/^REG_SZ //')"
  done
}
check_installed() { # check_installed EXPECTED_LIST
  local got; got=$(installed_programs)
  if [ "$got" = "$1" ]; then ok "installed programs: $got"; else fail "installed programs: expected '$1', got '$got'"; fi
}

nsis_uninstall=HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavrin

common_install_checks() {
  present "$programs/Tavrind.exe"
  present "$programs/Tavrin.exe"
  # The viewer's narrow face, loaded by the viewer for itself, and its licence.
  present "$programs/LiberationSansNarrow-Regular.ttf"
  present "$programs/LiberationSansNarrow-Bold.ttf"
  present "$programs/LiberationSansNarrow-LICENSE.txt"
  [ -d "$spool" ] || fail "no spool folder"
  present "$menu/Tavrin/Tavrin.lnk"
  # Its working directory is the spool folder as Windows Installer names
  # a folder, with the closing backslash.
  shortcut "$menu_win"'\Tavrin\Tavrin.lnk' 'C:\Program Files\Tavrin\Tavrin.exe' 'C:\ProgramData\Tavrin\spool\'
  check_installed "Tavrin $version"
  ! key_exists "$nsis_uninstall" || fail "an uninstall entry of the NSIS installer's"
}

service_checks() {
  # Windows Installer writes the program's path quoted, as REG_EXPAND_SZ;
  # wine's msi writes it unquoted, as REG_SZ, and wine's service manager
  # starts it all the same.
  check_value "$service" ImagePath REG_SZ 'C:\Program Files\Tavrin\Tavrind.exe /service'
  check_value "$service" Start REG_DWORD 0x2
  check_value "$service" ObjectName REG_SZ 'NT AUTHORITY\LocalService'
  check_value "$service" DisplayName REG_SZ 'Tavrin status daemon'
  check_value "$service" Description REG_SZ 'Announces this machine (host name, uptime, memory load, the user at its console) to the other hosts of its /24 subnet on UDP port 513 every 3 minutes and keeps theirs in C:\ProgramData\Tavrin\spool for the Tavrin viewer.'
  check_value "$service\\Parameters" SpoolDirectory REG_SZ 'C:\ProgramData\Tavrin\spool'
  check_value "$source" EventMessageFile REG_EXPAND_SZ 'C:\Program Files\Tavrin\Tavrind.exe'
  check_value "$source" TypesSupported REG_DWORD 0x7
  absent "$menu/StartUp/Tavrind.lnk"
}

common_uninstall_checks() {
  check_removed
  check_installed ""
  tool_calls "$firewall_closed" "uninstall: the firewall rule deleted"
}

# The launch conditions' messages, as the package holds them.
conditions=$(msiinfo export "$work/TavrinSetup.msi" LaunchCondition | tail -n +4 | tr -d '\r' | sort)
expected_conditions='Installed OR NOT (NSISINSTALL OR NSISINSTALL64)	Tavrin is already installed by TavrinSetup.exe. Uninstall that Tavrin first (Apps and Features, or Programs and Features), then install this package.
NOT WIX_DOWNGRADE_DETECTED	A newer version of Tavrin is already installed. Uninstall it first to install this older one.'
[ "$conditions" = "$expected_conditions" ] && ok "the launch conditions and their messages" \
  || fail "launch conditions: $conditions"

# What wine cannot show, read from the package's own tables, each row with
# its columns joined by "|":
# - the service's start is not waited for (Wait 0): a new service that
#   stops at once would otherwise fail an upgrade with the old version gone;
# - the firewall rule's removal when an install rolls back (3442: run by
#   property NETSH, exit code ignored, rollback only, in the script, not
#   impersonated), scheduled before the rule is added;
# - the service's own SID, which the spool's rights name, set between
#   InstallServices and the spool's rights;
# - the property-setting actions as plain type 51.
table_rows() { # table_rows TABLE KEY: the rows whose first column is KEY
  msiinfo export "$work/TavrinSetup.msi" "$1" | tr -d '\r' | awk -F '\t' -v OFS='|' -v key="$2" 'NR > 3 && $1 == key { $1 = $1; print }'
}
while IFS=' ' read -r table key expected; do
  got=$(table_rows "$table" "$key")
  [ "$got" = "$expected" ] && ok "$table: $got" || fail "$table $key: expected '$expected', got '$got'"
done <<'ROWS'
ServiceControl TavrindControl TavrindControl|Tavrind|163||0|Service
CustomAction RollBackFirewallRule RollBackFirewallRule|3442|NETSH|advfirewall firewall delete rule name="Tavrind"|
InstallExecuteSequence RollBackFirewallRule RollBackFirewallRule|$Viewer=3|3721
InstallExecuteSequence AddFirewallRule AddFirewallRule|$Viewer=3|3722
CustomAction SetServiceSid SetServiceSid|3186|SC|sidtype Tavrind unrestricted|
InstallExecuteSequence SetServiceSid SetServiceSid|$Service=3|5805
InstallExecuteSequence GrantServiceSpool GrantServiceSpool|$Service=3|5806
CustomAction KeepReach KeepReach|51|REACH|[INSTALLEDREACH]|
CustomAction SetSpoolPath SetSpoolPath|51|SPOOLPATH|[CommonAppDataFolder]Tavrin\spool|
CustomAction SetIcacls SetIcacls|51|ICACLS|[SystemFolder]icacls.exe|
CustomAction SetNetsh SetNetsh|51|NETSH|[SystemFolder]netsh.exe|
CustomAction SetSc SetSc|51|SC|[SystemFolder]sc.exe|
CustomAction SetDaemonArgs SetDaemonArgs|51|DAEMONARGS|"/reach=[REACH]"|
ROWS

# Exit codes as the shell sees them: Windows Installer's 1603 (the install
# failed, here refused) and 1638 (another version is installed) in 8 bits.
refused_1603=67 refused_1638=102

echo "== 1. msiexec /i /qn: the daemon as a service"
fresh_recording_prefix service
listen_on_peer udppeer
msiexec install /i "$msi" || fail "msiexec /i ended with $?"
common_install_checks
service_checks
[ -z "$(regvalue "$service\\Parameters" Reach)" ] || fail "a Reach value without REACH: $(regvalue "$service\\Parameters" Reach)"
tool_calls "$firewall_opened
$spool_of_service" "install: the firewall rule anew; the service alone may modify the spool"
check_failure_actions service

echo "-- the service the package started"
check_announcement
stores_peer_record

echo "-- the NSIS installer beside the package: refused"
status=0
inwine "$work/TavrinSetup.exe" /S || status=$?
[ "$status" = "$refused_1638" ] && ok "TavrinSetup.exe refused" || fail "TavrinSetup.exe ended with $status"
absent "$programs/Uninstall.exe"
! key_exists "$nsis_uninstall" || fail "the NSIS installer wrote its uninstall entry"
tool_calls "" "the NSIS installer asked nothing of icacls or netsh"

echo "-- the lower version over this one: refused"
status=0
msiexec downgrade /i "$old_msi" || status=$?
[ "$status" = "$refused_1603" ] && ok "msiexec /i of version 0.0.1 refused" || fail "msiexec /i of version 0.0.1 ended with $status"
check_installed "Tavrin $version"
await 30 state_is RUNNING || fail "service state after the refused downgrade: $(service_state)"

echo "-- msiexec /x"
printf 'kept' >"$spool/whod.kept"
msiexec uninstall /x "$msi" || fail "msiexec /x ended with $?"
common_uninstall_checks
! bound513 || fail "port 513 still held after the uninstall"
[ -s "$spool/whod.peerhost" ] || fail "whod.peerhost did not survive the uninstall"

echo "== 2. a major upgrade from version 0.0.1"
fresh_recording_prefix upgrade
msiexec old /i "$old_msi" REACH=broadcast || fail "msiexec /i of version 0.0.1 ended with $?"
check_installed "Tavrin 0.0.1"
await 30 state_is RUNNING || fail "service state of version 0.0.1: $(service_state)"
printf 'kept' >"$spool/whod.kept"
rm -f "$c/tool-calls.txt"
msiexec upgrade /i "$msi" || fail "msiexec /i over version 0.0.1 ended with $?"
common_install_checks
service_checks
[ "$(cat "$spool/whod.kept" 2>/dev/null)" = kept ] || fail "the spool file did not survive the upgrade"
# Given to the old version and not to the new one, the reach stays.
check_value "$service\\Parameters" Reach REG_SZ broadcast
# The old version's uninstall deletes its rule, the new install's adds one.
tool_calls "$firewall_closed
$firewall_opened
$spool_of_service" "upgrade: the old rule deleted, the new one added"
await 30 state_is RUNNING || fail "service state after the upgrade: $(service_state)"
await 30 bound513 || fail "nothing holds port 513 after the upgrade"
msiexec uninstall2 /x "$msi" || fail "msiexec /x ended with $?"
common_uninstall_checks

echo "== 3. beside the NSIS installer's install, then REACH=broadcast"
fresh_recording_prefix reach
inwine "$work/TavrinSetup.exe" /S || fail "TavrinSetup.exe ended with $?"
rm -f "$c/tool-calls.txt"
status=0
msiexec refused /i "$msi" REACH=broadcast || status=$?
[ "$status" = "$refused_1603" ] && ok "msiexec /i beside TavrinSetup.exe's install refused" \
  || fail "msiexec /i beside TavrinSetup.exe's install ended with $status"
check_installed ""
present "$programs/Uninstall.exe"
[ -z "$(regvalue "$service\\Parameters" Reach)" ] || fail "the refused package wrote Reach"
tool_calls "" "the refused package asked nothing of icacls or netsh"
inwine "$programs/Uninstall.exe" /S '_?=C:\Program Files\Tavrin' || fail "the NSIS uninstaller ended with $?"
absent "$programs/Uninstall.exe"
rm -f "$c/tool-calls.txt"

listen_on_peer reachpeer
await 10 grep -q listening "$work/heard" || fail "the listener never listened"
msiexec reach /i "$msi" REACH=broadcast || fail "msiexec /i REACH=broadcast ended with $?"
common_install_checks
check_value "$service\\Parameters" Reach REG_SZ broadcast
check_value "$service\\Parameters" SpoolDirectory REG_SZ 'C:\ProgramData\Tavrin\spool'
check_broadcast
tool_calls "$firewall_opened
$spool_of_service" "REACH=broadcast: the firewall rule anew; the service alone may modify the spool"
await 30 state_is RUNNING || fail "service state with REACH=broadcast: $(service_state)"
printf 'kept' >"$spool/whod.kept"
msiexec uninstall3 /x "$msi" || fail "msiexec /x ended with $?"
[ -z "$(regvalue "$service\\Parameters" Reach)" ] || fail "Reach left behind"
common_uninstall_checks

echo "== 4. NOSERVICE=1: the daemon at log-on"
fresh_recording_prefix startup
msiexec startup /i "$msi" NOSERVICE=1 || fail "msiexec /i NOSERVICE=1 ended with $?"
common_install_checks
present "$menu/StartUp/Tavrind.lnk"
shortcut "$menu_win"'\StartUp\Tavrind.lnk' 'C:\Program Files\Tavrin\Tavrind.exe' 'C:\ProgramData\Tavrin\spool\'
! key_exists "$service" || fail "a service was registered"
! key_exists "$source" || fail "an event source was registered"
! bound513 || fail "something holds port 513"
tool_calls "$spool_of_users
$firewall_opened" "NOSERVICE=1: the Users group may modify the spool; the firewall rule anew"
printf 'kept' >"$spool/whod.kept"
msiexec uninstall4 /x "$msi" || fail "msiexec /x ended with $?"
common_uninstall_checks

echo "-- NOSERVICE=1 REACH=broadcast: the reach on the daemon's command line"
msiexec startup-reach /i "$msi" NOSERVICE=1 REACH=broadcast || fail "msiexec /i NOSERVICE=1 REACH=broadcast ended with $?"
shortcut "$menu_win"'\StartUp\Tavrind.lnk' 'C:\Program Files\Tavrin\Tavrind.exe' 'C:\ProgramData\Tavrin\spool\' '"/reach=broadcast"'
! key_exists "$service" || fail "NOSERVICE=1 REACH=broadcast wrote the service's key"
msiexec uninstall5 /x "$msi" || fail "msiexec /x ended with $?"
absent "$menu/StartUp/Tavrind.lnk"
check_installed ""

echo "msi test: $failures failure(s)"
[ "$failures" -eq 0 ]
