# What the installer tests share, sourced by each of them: the two network
# namespaces their wine processes and the peer run in, fresh wine prefixes
# kept up by a keeper, the checks, waits and peer programs around the
# installed service, and the cleanup of all of it.
#
# The sourcing script sets first:
#   build  the build tree (its wineprefix is the template of every prefix)
#   root   the source tree
#   run    scripts/wine-run.sh
#   tag    a short name of this run, unique on the machine: the namespaces
#          are ${tag}w and ${tag}p
#   work   a folder of this run's own, removed at the end
#   menu_dir  the Start menu's programs folder below drive_c that the
#          installer under test writes into
#   toolrecorder  toolrecorder.exe of the build tree
#
# Namespace `win` (10.213.77.2, host winhost) and namespace `peer`
# (10.213.77.1) are joined by a veth pair, both made here; nothing reaches
# the machine's own network. Wine's sockets belong to its wineserver, which
# the first wine process of a prefix starts: that one is started inside
# `win`.

win=${tag}w peer=${tag}p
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

# Builds the peer programs, makes the namespaces and the template prefix.
make_namespaces() {
  # The peer: hears one datagram on port 513, or sends one there.
  c++ -std=c++20 -O1 -o "$work/udppeer" "$root/unix/dist/tests/udppeer.cpp"
  # The same, saying also where the datagram was sent (a broadcast address).
  c++ -std=c++20 -O1 -o "$work/reachpeer" "$root/windows/tests/netns/reachpeer.cpp"

  ip netns add "$win"
  ip netns add "$peer"
  ip -n "$win" link add eth0 type veth peer name eth0 netns "$peer"
  local host ns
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
}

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
  bash "$(dirname "${BASH_SOURCE[0]}")/../../tests/copy-prefix.sh" "$build/wineprefix" "$WINEPREFIX"
  prefixes+=("$WINEPREFIX")
  c=$WINEPREFIX/drive_c
  programs="$c/Program Files/Tavrin"
  spool="$c/ProgramData/Tavrin/spool"
  menu="$c/$menu_dir"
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

key_exists() { inwine reg query "$1" >/dev/null 2>&1; }
bound513() { ip netns exec "$win" ss -uan 'sport = :513' | grep -q ':513'; }
service_state() { { inwine sc query Tavrind || true; } | sed -n 's/^ *STATE *: *[0-9]* *//p'; }
# net start returns once the service's process has reached the service
# manager, which may be before the service says it runs: it announces first.
state_is() { [ "$(service_state)" = "$1" ]; }

service=HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tavrind
source=HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Tavrind

# Wine's service manager takes the failure actions without keeping them (no
# FailureActions value): it only says that it was asked, with the period.
check_failure_actions() { # check_failure_actions PREFIX_NAME
  if grep -q 'SERVICE_CONFIG_FAILURE_ACTIONS.*period 86400' "$work/$1.log"; then
    ok "restart on failure asked of the service manager (reset after 86400 s)"
  else fail "no failure actions were set"; fi
}

# listen_on_peer PROGRAM: PROGRAM (udppeer or reachpeer) in namespace peer
# waits up to 120 s for one datagram on port 513, what it hears going to
# $work/heard; $listener is its process.
listen_on_peer() {
  ip netns exec "$peer" "$work/$1" listen 120 >"$work/heard" 2>&1 &
  listener=$!
}

# check_announcement: the started service holds port 513 and the listener
# heard its record, from winhost's port 513, 84 bytes: version 1, type 1,
# host name winhost. Leaves the record's hex digits in $record.
check_announcement() {
  await 30 state_is RUNNING || fail "service state: $(service_state)"
  await 30 bound513 || fail "nothing holds port 513 in the namespace"
  wait "$listener" || true
  listener=
  heard=$(cat "$work/heard")
  case $heard in
    "10.213.77.2 513 01010000"*) ok "the peer heard winhost from port 513" ;;
    *) fail "the peer heard: $heard" ;;
  esac
  record=${heard##* }
  [ "${#record}" = 168 ] || fail "record of ${#record} hex digits"
  [ "${record:24:64}" = 77696e686f737400000000000000000000000000000000000000000000000000 ] || fail "host name ${record:24:64}"
}

# check_broadcast: once the listener (reachpeer) ends, it heard one
# datagram from winhost's port 513 to the link's broadcast address.
check_broadcast() {
  wait "$listener" || true
  listener=
  heard=$(sed -n 2p "$work/heard")
  case $heard in
    "10.213.77.2 513 10.213.77.255 "*" 01010000"*) ok "the peer heard winhost's broadcast: ${heard:0:40}" ;;
    *) fail "the peer heard: $(cat "$work/heard")" ;;
  esac
}

# check_removed: what an uninstall takes away (the programs, the menu's
# shortcuts, the service and its event source) and what it keeps: the
# spool file whod.kept, written before it.
check_removed() {
  absent "$programs/Tavrind.exe"
  absent "$programs/Tavrin.exe"
  absent "$programs/LiberationSansNarrow-Regular.ttf"
  absent "$programs/LiberationSansNarrow-Bold.ttf"
  absent "$programs/LiberationSansNarrow-LICENSE.txt"
  absent "$menu/Tavrin/Tavrin.lnk"
  absent "$menu/Tavrin"
  absent "$menu/StartUp/Tavrind.lnk"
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

# stores_peer_record: the peer sends its record to the service, which must
# store it as whod.peerhost of 84 bytes in the spool folder.
stores_peer_record() {
  ip netns exec "$peer" "$work/udppeer" send 10.213.77.2 "$peer_record"
  if await 20 test -s "$spool/whod.peerhost"; then
    ok "the service stored whod.peerhost in the spool folder"
    [ "$(stat -c %s "$spool/whod.peerhost")" = 84 ] || fail "whod.peerhost is $(stat -c %s "$spool/whod.peerhost") bytes"
  else fail "no whod.peerhost in the spool folder"; fi
}

# A fresh prefix (fresh_prefix NAME) in which toolrecorder.exe stands in for
# icacls and netsh. Wine runs its own builtin in place of a program in
# system32 unless told to prefer the file.
fresh_recording_prefix() { # fresh_recording_prefix NAME
  fresh_prefix "$1"
  local tool
  for tool in icacls netsh; do
    cp "$toolrecorder" "$c/windows/system32/$tool.exe"
    inwine reg add 'HKCU\Software\Wine\DllOverrides' /v "$tool.exe" /d native /f >/dev/null
  done
}

# tool_calls EXPECTED WHAT: the command lines icacls and netsh got since the
# last call, one a line, each program in the system folder named by its base
# name; a copy that ran from elsewhere says "planted" first. (Wine's msi
# writes the program's path unquoted; quoted or not, it is the same path.)
tool_calls() {
  local got
  got=$({ tr -d '\r' <"$c/tool-calls.txt"; } 2>/dev/null \
        | sed 's/^"\{0,1\}C:\\windows\\system32\\\([a-z]*\)\.exe"\{0,1\} /\1 /' || true)
  rm -f "$c/tool-calls.txt"
  if [ "$got" = "$1" ]; then ok "$2"; else fail "$2: expected"$'\n'"$1"$'\n'"got"$'\n'"$got"; fi
}

# What both installers ask of the tools. The spool folder keeps none of the
# rights it would inherit; SYSTEM and the administrators keep full control,
# and either the service alone may modify it and every user read it, or
# (without the service) every user modify it. The firewall lets the daemon
# alone in, on domain and private networks.
icacls='icacls "C:\ProgramData\Tavrin\spool" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F'
spool_of_service="$icacls \"NT SERVICE\Tavrind\":(OI)(CI)M *S-1-5-32-545:(OI)(CI)RX"
spool_of_users="$icacls *S-1-5-32-545:(OI)(CI)M"
netsh='netsh advfirewall firewall'
firewall_opened="$netsh delete rule name=\"Tavrind\"
$netsh add rule name=\"Tavrind\" dir=in action=allow protocol=UDP localport=513 program=\"C:\Program Files\Tavrin\Tavrind.exe\" profile=domain,private"
firewall_closed="$netsh delete rule name=\"Tavrind\""
