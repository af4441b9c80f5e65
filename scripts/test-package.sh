#!/usr/bin/env bash
# The Debian package, as root: builds it with dpkg-buildpackage, lints it,
# checks what it holds, installs it with dpkg -i, runs its service inside
# network namespaces made here, the way the unit has it run and then by
# systemd itself, and purges it again, whatever happens. The daemon never
# runs in this machine's own network namespace, and dpkg is never let start
# the service.
#
#   bash scripts/test-package.sh [BUILD]
#
# BUILD is the project's build folder (build/), for the test's UDP peer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$root/build-package
sandbox=$root/unix/dist/tests/service-sandbox.sh
logins=$root/unix/dist/tests/login-records.sh
manager=$root/unix/dist/tests/service-manager.sh
started=$SECONDS
export DEBIAN_FRONTEND=noninteractive

spool=/var/spool/tavrin
unit=/lib/systemd/system/tavrind.service
metrics_unit=/lib/systemd/system/tavrin-metrics.service
metrics_timer=/lib/systemd/system/tavrin-metrics.timer
prefix=tvrpkg$$
hostns=${prefix}h
peerns=${prefix}p
pids=()
installed=0
user_before=$(getent passwd tavrin || true)
group_before=$(getent group tavrin || true)
web_unit=/lib/systemd/system/tavrin-web.service
web_user_before=$(getent passwd tavrin-web || true)
web_group_before=$(getent group tavrin-web || true)
pgpass_dir_before=$([ -e /etc/tavrin-web ] && echo yes || true)
# The PostgreSQL server the history service records into: its socket folder
# among the test's files, which the service's sandbox shows (its /tmp is its
# own, and this manager's services see no /run of the machine's).
pg=$work/pg
pgbin=

say() { printf '== %s (%ds)\n' "$*" $((SECONDS - started)); }
fail() {
	printf 'FAIL: %s\n' "$*" >&2
	exit 1
}
check() { # check WHAT EXPECTED ACTUAL
	[ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
	printf 'ok   %s\n' "$1"
}

# Maintainer scripts start the service when they see a running systemd. Here
# they never see one: /run/systemd is hidden from dpkg behind an empty tmpfs.
without_systemd() {
	unshare --mount --propagation private \
		sh -ec 'if [ -d /run/systemd ]; then mount -t tmpfs tavrin-test /run/systemd; fi; exec "$@"' sh "$@"
}

# Processes this test started leave the list once they are reaped, so that
# their ids are never signalled after they may have been reused.
forget() {
	local kept=() pid
	for pid in ${pids[@]+"${pids[@]}"}; do
		[ "$pid" = "$1" ] || kept+=("$pid")
	done
	pids=(${kept[@]+"${kept[@]}"})
}
finish() {
	kill "$1" 2>/dev/null || true
	wait "$1" 2>/dev/null || true
	forget "$1"
}

cleanup() {
	set +e
	for pid in ${pids[@]+"${pids[@]}"}; do
		finish "$pid"
	done
	# What systemd started there, should it still run, and its control groups.
	local groups
	groups=$(findmnt -n -t cgroup2 -o TARGET | head -n 1)/$prefix
	if [ -d "$groups" ]; then
		echo 1 >"$groups/cgroup.kill"
		for _ in $(seq 50); do
			[ -z "$(cat "$groups"/cgroup.procs)" ] && break
			sleep 0.1
		done
		find "$groups" -depth -type d -exec rmdir {} +
	fi
	rm -rf "/run/$prefix"
	if [ -n "$pgbin" ] && [ -f "$pg/data/postmaster.pid" ]; then
		(cd / && runuser -u nobody -- "$pgbin/pg_ctl" -D "$pg/data" -m immediate -w stop) >/dev/null 2>&1
	fi
	rm -rf "$pg"
	if [ -z "$pgpass_dir_before" ]; then rm -rf /etc/tavrin-web; fi
	for ns in "$hostns" "$peerns"; do
		ip netns del "$ns" 2>/dev/null
		rm -rf "/etc/netns/$ns"
	done
	if [ "$installed" = 1 ]; then
		without_systemd dpkg --purge tavrin >/dev/null
	fi
	# Debian keeps a package's system user after a purge; a user this test
	# brought onto the machine goes with the test.
	if [ -z "$user_before" ] && getent passwd tavrin >/dev/null; then userdel tavrin; fi
	if [ -z "$group_before" ] && getent group tavrin >/dev/null; then groupdel tavrin; fi
	if [ -z "$web_user_before" ] && getent passwd tavrin-web >/dev/null; then userdel tavrin-web; fi
	if [ -z "$web_group_before" ] && getent group tavrin-web >/dev/null; then groupdel tavrin-web; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

[ "$(id -u)" = 0 ] || fail "needs root: it installs a package and makes network namespaces"
if dpkg-query -W -f='${Status}' tavrin 2>/dev/null | grep -q installed; then
	fail "tavrin is installed on this machine; this test installs and purges it, so remove it first"
fi

say "build the package"
bash "$root/scripts/deps.sh" dpkg-dev debhelper lintian desktop-file-utils appstream man-db file \
	systemd adduser postgresql-15
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
deb=$work/tavrin_${version}_$(dpkg --print-architecture).deb
changes=$work/tavrin_${version}_$(dpkg --print-architecture).changes
# REUSE_PACKAGE=1 tests the package the last run built, when there is one.
if [ "${REUSE_PACKAGE:-0}" != 1 ] || [ ! -f "$changes" ]; then
	rm -rf "$work"
	source=$work/tavrin-$version
	mkdir -p "$source"
	tar -C "$root" --exclude=./.git --exclude='./build*' --exclude='./obj-*' --exclude=./spool -cf - . | tar -C "$source" -xf -
	if ! (cd "$source" && DEB_BUILD_OPTIONS="parallel=2" dpkg-buildpackage -b -uc -us) >"$work/build.log" 2>&1; then
		tail -n 40 "$work/build.log"
		fail "dpkg-buildpackage failed; the whole log is $work/build.log"
	fi
fi
[ -f "$deb" ] || fail "no $deb"
rm -rf "$work/contents"

say "lint"
lintian --fail-on error,warning --display-info "$changes" | tee "$work/lintian.log" ||
	fail "lintian reports errors or warnings"

say "what the package holds"
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|; s|/$||' >"$work/contents.txt"
for path in \
	/usr/sbin/Tavrind \
	/usr/bin/Tavrin \
	"$unit" \
	"$metrics_unit" \
	"$metrics_timer" \
	/etc/default/tavrind \
	/etc/default/tavrin-web \
	/usr/lib/sysusers.d/tavrin.conf \
	/usr/lib/tmpfiles.d/tavrin.conf \
	"$spool" \
	/usr/share/applications/org.tavrin.Tavrin.desktop \
	/usr/share/metainfo/org.tavrin.Tavrin.metainfo.xml \
	/usr/share/icons/hicolor/scalable/apps/org.tavrin.Tavrin.svg \
	/usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/org.tavrin.Tavrin.png \
	/usr/share/man/man8/Tavrind.8.gz \
	/usr/share/man/man1/Tavrin.1.gz; do
	grep -qx -- "$path" "$work/contents.txt" || fail "the package lacks $path"
done
echo "ok   programs, units, their settings file, user, spool, desktop entry, metainfo, icons, manual pages"
tree=$work/contents
dpkg-deb -x "$deb" "$tree"
check "the settings files are conffiles" "/etc/default/tavrin-web /etc/default/tavrind" \
	"$(dpkg-deb -I "$deb" conffiles | sort | paste -sd' ')"
check "the history's settings file sets nothing" "" "$(grep -v '^#' "$tree/etc/default/tavrin-web" | grep -v '^$' || true)"
check "the settings file sets nothing" "" "$(grep -v '^#' "$tree/etc/default/tavrind" | grep -v '^$' || true)"
check "the settings file shows the reach" "#REACH=broadcast" "$(grep '^#REACH=' "$tree/etc/default/tavrind")"
for size in 16 32 48 64 128 256; do
	check "icon ${size}x$size" "PNG image data, $size x $size, 8-bit/color RGBA, non-interlaced" \
		"$(file -b "$tree/usr/share/icons/hicolor/${size}x$size/apps/org.tavrin.Tavrin.png")"
done
desktop-file-validate "$tree/usr/share/applications/org.tavrin.Tavrin.desktop"
check "desktop entry opens the spool" "Path=$spool" \
	"$(grep '^Path=' "$tree/usr/share/applications/org.tavrin.Tavrin.desktop")"
check "desktop entry runs the viewer" "Exec=Tavrin" \
	"$(grep '^Exec=' "$tree/usr/share/applications/org.tavrin.Tavrin.desktop")"
appstreamcli validate --no-net "$tree/usr/share/metainfo/org.tavrin.Tavrin.metainfo.xml"
for page in man8/Tavrind.8.gz man1/Tavrin.1.gz; do
	warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$tree/usr/share/man/$page" 2>&1 >/dev/null)
	check "manual page $page renders without warnings" "" "$warnings"
done

say "the unit's settings"
setting() { sed -n "s/^$1=//p" "$tree$unit" | paste -sd' '; }
while read -r key expected; do
	check "$key" "$expected" "$(setting "$key")"
done <<'EOF'
ExecStart /usr/sbin/Tavrind --reach=${REACH}
EnvironmentFile -/etc/default/tavrind
WorkingDirectory /var/spool/tavrin
Environment QT_QPA_PLATFORM=offscreen
User tavrin
Group tavrin
Restart on-failure
RestartPreventExitStatus 2
StandardError journal
AmbientCapabilities CAP_NET_BIND_SERVICE
CapabilityBoundingSet CAP_NET_BIND_SERVICE
NoNewPrivileges yes
ProtectSystem strict
ReadWritePaths /var/spool/tavrin
ReadOnlyPaths /run
ProtectHome yes
PrivateTmp yes
PrivateDevices yes
TemporaryFileSystem /dev/shm
RestrictAddressFamilies AF_INET AF_UNIX AF_NETLINK
WantedBy multi-user.target
EOF
metrics_setting() { sed -n "s/^$2=//p" "$tree$1" | paste -sd' '; }
while read -r file key expected; do
	check "$(basename "$file") $key" "$expected" "$(metrics_setting "$file" "$key")"
done <<SETTINGS
$metrics_unit Type oneshot
$metrics_unit StateDirectory tavrin-metrics
$metrics_unit StateDirectoryMode 0755
$metrics_unit WorkingDirectory /var/spool/tavrin
$metrics_unit User tavrin
$metrics_unit Group tavrin
$metrics_unit NoNewPrivileges yes
$metrics_unit PrivateNetwork yes
$metrics_unit ProtectSystem strict
$metrics_unit ProtectHome yes
$metrics_unit PrivateTmp yes
$metrics_unit PrivateDevices yes
$metrics_unit SystemCallFilter @system-service ~@privileged @resources
$metrics_timer OnCalendar minutely
$metrics_timer WantedBy timers.target
SETTINGS
check "tavrin-metrics.service holds no capability" "CapabilityBoundingSet=" \
	"$(grep '^CapabilityBoundingSet' "$tree$metrics_unit")"
# Every step as the service's user, in its own directory: no command with
# root's rights (+ or !), no file that systemd opens for it.
check "tavrin-metrics.service's commands" "$(cat <<'EOF'
ExecStart=/bin/sh -ec '/usr/bin/Tavrin --metrics >"$$STATE_DIRECTORY/tavrin.prom.new"; \
	exec /bin/mv -f "$$STATE_DIRECTORY/tavrin.prom.new" "$$STATE_DIRECTORY/tavrin.prom"'
EOF
)" "$(grep -A1 '^Exec' "$tree$metrics_unit")"
check "tavrin-metrics.service's output and error" "StandardError=journal" \
	"$(grep -E '^Standard(Input|Output|Error)=' "$tree$metrics_unit")"

say "install"
installed=1
without_systemd dpkg -i "$deb"
# A purge keeps the service's user, as Debian does with system users.
without_systemd dpkg --purge tavrin >/dev/null
getent passwd tavrin >/dev/null || fail "the purge removed the service's user"
[ ! -e "$spool" ] || fail "the purge left $spool"
# Installs that find a group but no user (an administrator removed the user
# alone), and then everything there (an upgrade) must not fail either. A
# user the machine had before the test is left alone.
if [ -z "$user_before" ]; then
	userdel tavrin
	getent group tavrin >/dev/null || groupadd --system tavrin
fi
without_systemd dpkg -i "$deb" >/dev/null
without_systemd dpkg -i "$deb" >/dev/null
IFS=: read -r _ _ uid gid _ home shell <<<"$(getent passwd tavrin)"
check "service user's group" "tavrin" "$(getent group "$gid" | cut -d: -f1)"
check "service user's home" "/nonexistent" "$home"
check "service user's shell" "/usr/sbin/nologin" "$shell"
[ "$uid" -lt 1000 ] || fail "the service user is no system user: uid $uid"
check "spool owner and mode" "tavrin tavrin 755" "$(stat -c '%U %G %a' "$spool")"
check "enabled at boot" "$unit" "$(readlink /etc/systemd/system/multi-user.target.wants/tavrind.service)"
[ ! -e /etc/systemd/system/timers.target.wants/tavrin-metrics.timer ] ||
	fail "the metrics timer is enabled; it ships disabled"
echo "ok   the metrics timer is left disabled"
systemd-analyze verify "$unit" "$metrics_unit" "$metrics_timer"
echo "ok   systemd-analyze verify"
systemd-analyze security --offline=yes --threshold=20 "$unit" | tail -n 1

# The service runs twice, on a network of the test's own, each time in a
# fresh spool: first its command line the way the unit has it run
# (service-sandbox.sh), then the unit itself, run by systemd
# (service-manager.sh). Each time it must bind port 513 without root,
# announce itself, store a peer's record and keep nothing anywhere else.
# Its host has login records of its own (login-records.sh), so the user its
# record names is known: the person at the machine, never a remote one.
#
#   [pkghost 10.213.9.1] --veth-- [peerbox 10.213.9.2]
say "a network of the test's own"
ip netns add "$hostns"
ip netns add "$peerns"
ip -n "$hostns" link add eth0 type veth peer name eth0 netns "$peerns"
for side in "$hostns 1" "$peerns 2"; do
	set -- $side
	ip -n "$1" link set lo up
	ip -n "$1" addr add "10.213.9.$2/24" dev eth0
	ip -n "$1" link set eth0 up
	mkdir -p "/etc/netns/$1"
	printf '127.0.0.1 localhost\n10.213.9.1 pkghost\n10.213.9.2 peerbox\n' >"/etc/netns/$1/hosts"
done
peer=$build/unix/dist/tests/tavrin_udppeer
cmake --build "$build" --target tavrin_udppeer tavrin_loginrecords >/dev/null
echo "ok   $hostns and $peerns"

# pkghost's login records, sessions of 2024-03-01 (UTC): mallory from afar
# since 11:00, bob at the graphical seat :0 since 12:30, alice at the first
# console since 12:00, carol at the second since 13:00. The earliest local
# session is alice's, neither the earliest (mallory's) nor the first or last
# local one in the file (bob's, carol's). Without the local ones, nobody
# sits at the machine.
records=$build/unix/dist/tests/tavrin_loginrecords
at_desk=$work/utmp-at-desk
remote_only=$work/utmp-remote-only
"$records" "$at_desk" mallory pts/0 203.0.113.7 1709290800 bob :0 :0 1709296200 \
	alice tty1 - 1709294400 carol tty2 - 1709298000
"$records" "$remote_only" mallory pts/0 203.0.113.7 1709290800
# The entry the record then has: line "win95", user "alice", 8 bytes each.
alice_entry=77696e3935000000616c696365000000

# Starts the peer's listener on port 513 and waits until it is bound; with
# "listen-to", it also tells the address each datagram was sent to.
listen() {
	ip netns exec "$peerns" "$peer" "${1:-listen}" 30 >"$work/heard.txt" &
	listener=$!
	pids+=("$listener")
	for _ in $(seq 50); do
		ip netns exec "$peerns" ss -Huln 'sport = :513' | grep -q . && return
		sleep 0.1
	done
	fail "the peer's listener did not bind port 513"
}

# The daemon, process $1, is the service: its user and group, only its one
# capability in every set, no new privileges, no screen, port 513 its own.
check_process() {
	local status
	status=$(cat "/proc/$1/status")
	field() { grep "^$1:" <<<"$status" | cut -f2- | tr '\t' ' '; }
	check "the process" "Tavrind" "$(cat "/proc/$1/comm")"
	check "its user" "$uid $uid $uid $uid" "$(field Uid)"
	check "its group" "$gid $gid $gid $gid" "$(field Gid)"
	for set in CapInh CapPrm CapEff CapBnd CapAmb; do
		check "$set: CAP_NET_BIND_SERVICE alone" "0000000000000400" "$(field $set)"
	done
	check "no new privileges" "1" "$(field NoNewPrivs)"
	check "no screen" "QT_QPA_PLATFORM=offscreen" \
		"$(tr '\0' '\n' <"/proc/$1/environ" | grep -E '^(DISPLAY|WAYLAND_DISPLAY|QT_QPA_PLATFORM)=' | paste -sd' ')"
	# /proc/net/udp: local address 0.0.0.0:513 (hex 0201), the owner's uid.
	check "bound to port 513 as its user" "00000000:0201 $uid" \
		"$(awk '$2 ~ /:0201$/ {print $2, $8}' "/proc/$1/net/udp")"
}

# Waits for the daemon's own record, process $1 still running; with the
# entry $2 (line and user, in hex) when someone sits at the machine, or with
# none. The entry's times are the record's own business here.
wait_for_own_record() {
	for _ in $(seq 200); do
		[ -s "$spool/whod.pkghost" ] && break
		kill -0 "$1" 2>/dev/null || break
		sleep 0.1
	done
	check_own_record "daemon's own record" ${2+"$2"}
}
check_own_record() { # check_own_record WHAT [ENTRY]
	if [ $# = 2 ]; then
		check "$1" "tavrin 84" "$(stat -c '%U %s' "$spool/whod.pkghost" 2>&1)"
		check "$1: line and user" "$2" "$(od -An -v -tx1 -j60 -N16 "$spool/whod.pkghost" | tr -d ' \n')"
	else
		check "$1, with nobody at the machine" "tavrin 60" "$(stat -c '%U %s' "$spool/whod.pkghost" 2>&1)"
	fi
}

# The announcement the peer heard: the entry $1 as above, or none.
check_announcement() {
	local heard=0 from port hex
	wait "$listener" || heard=$?
	forget "$listener"
	[ "$heard" = 0 ] || fail "the peer heard no announcement"
	read -r from port hex <"$work/heard.txt"
	check "announcement's sender" "10.213.9.1 513" "$from $port"
	check "announcement: version, type, padding" 01010000 "${hex:0:8}"
	check "announcement: host name" 706b67686f737400000000000000000000000000000000000000000000000000 "${hex:24:64}"
	if [ $# = 1 ]; then
		check "announcement's length" 168 "${#hex}"
		check "announcement: line and user" "$1" "${hex:120:32}"
	else
		check "announcement's length, with nobody at the machine" 120 "${#hex}"
	fi
}

# The announcement the peer heard by "listen-to" went to the address $1.
check_destination() {
	local heard=0 from port to hex
	wait "$listener" || heard=$?
	forget "$listener"
	[ "$heard" = 0 ] || fail "the peer heard no announcement"
	read -r from port to hex <"$work/heard.txt"
	check "announcement's sender and destination" "10.213.9.1 513 $1" "$from $port $to"
	check "announcement: host name" 706b67686f737400000000000000000000000000000000000000000000000000 "${hex:24:64}"
}

# peerbox's record as a BSD host sends it, field by field: version 1, type 1,
# uptime 86400 s, no time of receipt, the host name, loads 123 45 6, booted
# 2024-01-01 00:00 UTC; operator on ttyp0 since 12:00 that day, idle 3600 s.
check_reception() {
	local name record stored before received
	name=70656572626f7800000000000000000000000000000000000000000000000000
	record=$(echo 01 01 0000 00015180 00000000 $name 0000007b 0000002d 00000006 65920080 \
		7474797030000000 6f70657261746f72 6592a940 00000e10 | tr -d ' ')
	before=$(date +%s)
	for _ in $(seq 20); do
		ip netns exec "$peerns" "$peer" send 10.213.9.1 "$record"
		sleep 0.5
		[ -s "$spool/whod.peerbox" ] && break
	done
	# The same fields in the spool's little-endian order; the time of
	# receipt (bytes 8 to 11) is checked on its own.
	stored=$(od -An -v -tx1 "$spool/whod.peerbox" | tr -d ' \n')
	check "peer's record stored" \
		"$(echo 01 01 0000 80510100 ........ $name 7b000000 2d000000 06000000 80009265 \
			7474797030000000 6f70657261746f72 40a99265 100e0000 | tr -d ' ')" \
		"${stored:0:16}........${stored:24}"
	received=$(printf '%d' "0x${stored:22:2}${stored:20:2}${stored:18:2}${stored:16:2}")
	[ "$received" -ge "$before" ] && [ "$received" -le "$(date +%s)" ] ||
		fail "time of receipt $received outside $before..$(date +%s)"
	check "peer's record owner" "tavrin" "$(stat -c %U "$spool/whod.peerbox")"
	# The viewer runs as whoever sits at the desktop.
	check "records readable by any user" "whod.peerbox whod.pkghost" \
		"$(cd "$spool" && setpriv --reuid=65534 --regid=65534 --clear-groups \
			sh -c 'for f in whod.*; do cat "$f" >/dev/null && printf "%s\n" "$f"; done' | paste -sd' ')"
}

# Every directory that the service's user could write to on this machine,
# the spool among them, is tried by "$@" running a probe there; only the
# spool may keep what it wrote. (The service's /tmp and /var/tmp are its
# own and go with it; systemd keeps them in systemd-private-* folders that
# only root can enter.)
check_writes() {
	local probe=.tavrin-write-probe-$$ kept
	find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path "$work" -o -name 'systemd-private-*' \) \
		-prune -o -type d \( -perm -0002 -o -user tavrin -o \( -group tavrin -perm -0020 \) \) -print \
		>"$work/writable.txt"
	for dir in /tmp /var/tmp /dev/shm /dev/mqueue /run/lock "$spool"; do
		if [ -d "$dir" ]; then echo "$dir"; fi
	done >>"$work/writable.txt"
	sort -u -o "$work/writable.txt" "$work/writable.txt"
	"$@" sh -c 'while read -r dir; do touch "$dir/$1" 2>/dev/null || true; done' sh "$probe" <"$work/writable.txt"
	kept=$(while read -r dir; do if [ -e "$dir/$probe" ]; then echo "$dir"; fi; done <"$work/writable.txt" | paste -sd' ')
	rm -f "$spool/$probe"
	check "of $(wc -l <"$work/writable.txt") writable directories, what the service wrote to" "$spool" "$kept"
}

say "the service's command line, run as the unit has it run"
rm -f "$spool"/whod.*
listen
ip netns exec "$hostns" unshare --uts --mount sh "$logins" "$at_desk" sh "$sandbox" "$unit" pkghost \
	>"$work/daemon.out" 2>"$work/daemon.err" &
daemon=$!
pids+=("$daemon")
wait_for_own_record "$daemon" "$alice_entry"
check_process "$daemon"
check_announcement "$alice_entry"
check_reception
check_writes ip netns exec "$hostns" unshare --uts --mount sh "$logins" "$at_desk" sh "$sandbox" "$unit" pkghost
finish "$daemon"
echo "-- the daemon's standard error, which the journal would keep:"
cat "$work/daemon.err"
if grep -q '^Tavrind: ' "$work/daemon.err"; then fail "the daemon reported errors"; fi
# A host without login records at all has nobody at it.
rm -f "$spool"/whod.*
listen
ip netns exec "$hostns" unshare --uts --mount sh "$logins" none sh "$sandbox" "$unit" pkghost \
	>"$work/daemon.out" 2>"$work/daemon.err" &
daemon=$!
pids+=("$daemon")
wait_for_own_record "$daemon"
check_announcement
finish "$daemon"
if grep -q '^Tavrind: ' "$work/daemon.err"; then fail "the daemon reported errors: $(cat "$work/daemon.err")"; fi
# The reach from the settings file: one broadcast to the link, which the
# peer, listening only, hears as a BSD host would.
cp /etc/default/tavrind "$work/tavrind.default"
echo REACH=broadcast >>/etc/default/tavrind
rm -f "$spool"/whod.*
listen listen-to
ip netns exec "$hostns" unshare --uts --mount sh "$logins" none sh "$sandbox" "$unit" pkghost \
	>"$work/daemon.out" 2>"$work/daemon.err" &
daemon=$!
pids+=("$daemon")
wait_for_own_record "$daemon"
check "the command line" "/usr/sbin/Tavrind --reach=broadcast" "$(tr '\0' ' ' <"/proc/$daemon/cmdline" | sed 's/ $//')"
check_destination 10.213.9.255
finish "$daemon"
cp "$work/tavrind.default" /etc/default/tavrind
if grep -q '^Tavrind: ' "$work/daemon.err"; then fail "the daemon reported errors: $(cat "$work/daemon.err")"; fi

say "the unit itself, run by systemd"
rm -f "$spool"/whod.*
mkdir -p "$work/units"
cp "$unit" "$work/units/"
runtime=/run/$prefix
ctl() { env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$runtime" systemctl --user "$@"; }
# Made here, so that the manager's /run, with the login records laid in,
# still holds the very directory that systemctl reaches it through.
mkdir -m 700 "$runtime"
listen
ip netns exec "$hostns" unshare --uts --mount sh "$logins" "$at_desk" sh "$manager" "$work/units" tavrind.service \
	"$runtime" "$prefix" pkghost >"$work/manager.log" 2>&1 &
managerpid=$!
pids+=("$managerpid")
for _ in $(seq 100); do
	[ "$(ctl show tavrind -p MainPID --value 2>/dev/null || echo 0)" -gt 0 ] && break
	kill -0 "$managerpid" 2>/dev/null || fail "systemd did not start: $(cat "$work/manager.log")"
	sleep 0.1
done
daemon=$(ctl show tavrind -p MainPID --value)
wait_for_own_record "$daemon" "$alice_entry"
check "the service's state" "ActiveState=active NRestarts=0 SubState=running" \
	"$(ctl show tavrind -p ActiveState -p SubState -p NRestarts | sort | paste -sd' ')"
check_process "$daemon"
check "system call filter" "2" "$(grep '^Seccomp:' "/proc/$daemon/status" | cut -f2)"
# Under the unit's sandbox the login records are the manager's own.
check "the service's login records" "$(od -An -v -tx1 "$at_desk" | tr -d ' \n')" \
	"$(nsenter --target "$daemon" --mount od -An -v -tx1 /run/utmp | tr -d ' \n')"
check_announcement "$alice_entry"
check_reception
check_writes nsenter --target "$daemon" --mount -- setpriv --reuid=tavrin --regid=tavrin --init-groups \
	--inh-caps=-all,+net_bind_service --ambient-caps=-all,+net_bind_service \
	--bounding-set=-all,+net_bind_service --no-new-privs
check "the service's state at the end" "ActiveState=active NRestarts=0" \
	"$(ctl show tavrind -p ActiveState -p NRestarts | sort | paste -sd' ')"
# A daemon that dies is started again, RestartSec later, and announces anew,
# naming whoever sits at the machine then: alice has logged out, and only
# mallory's remote session is left.
rm -f "$spool/whod.pkghost"
nsenter --target "$managerpid" --mount cp "$remote_only" /run/utmp
kill -KILL "$daemon"
listen
for _ in $(seq 200); do
	[ "$(ctl show tavrind -p NRestarts --value)" = 1 ] && [ -s "$spool/whod.pkghost" ] && break
	sleep 0.1
done
check "restarted after it was killed" "ActiveState=active NRestarts=1 SubState=running" \
	"$(ctl show tavrind -p ActiveState -p SubState -p NRestarts | sort | paste -sd' ')"
check_own_record "the new daemon's own record"
check_announcement
ctl stop tavrind
check "stopped" "ActiveState=inactive Result=success" \
	"$(ctl show tavrind -p ActiveState -p Result | sort | paste -sd' ')"
# A reach it cannot read fails the service at once, with no restart.
echo REACH=everywhere >>/etc/default/tavrind
ctl start tavrind || true
for _ in $(seq 100); do
	[ "$(ctl show tavrind -p ActiveState --value)" = failed ] && break
	sleep 0.1
done
check "a refused reach fails the service" "ActiveState=failed ExecMainStatus=2 NRestarts=0 Result=exit-code" \
	"$(ctl show tavrind -p ActiveState -p Result -p NRestarts -p ExecMainStatus | sort | paste -sd' ')"
# The reach it reads: the service announces by broadcast.
cp "$work/tavrind.default" /etc/default/tavrind
echo REACH=broadcast >>/etc/default/tavrind
ctl reset-failed tavrind
rm -f "$spool/whod.pkghost"
listen listen-to
ctl start tavrind
daemon=$(ctl show tavrind -p MainPID --value)
wait_for_own_record "$daemon"
check_destination 10.213.9.255
ctl stop tavrind
cp "$work/tavrind.default" /etc/default/tavrind
finish "$managerpid"

# The metrics service, run by systemd as its timer would, over the records
# the daemon has just gathered (pkghost with nobody at it, the peer's BSD
# record). node_exporter's directory sits in a folder that belongs to
# another user, as /var/lib/prometheus is the prometheus user's on Debian:
# a folder of the test's, bound over /var/lib/prometheus in the mount
# namespaces of dpkg, of the manager and of that user, so the machine's
# stays as it is. The package links node_exporter's tavrin.prom to the
# page with that user's rights; the page appears whole in the service's own
# directory, run after run, and promtool accepts it. Then the other user
# plants links at every name in its folder that a service writing there
# would use, pointing into a folder of root's: nothing there changes, and
# the page still appears whole.
say "the metrics service, run by systemd"
[ -d /var/lib/prometheus ] || fail "/var/lib/prometheus is missing: scripts/deps.sh installs prometheus"
other=65534
prometheus=$work/prometheus
textfiles=/var/lib/prometheus/node-exporter
pages=/var/lib/tavrin-metrics
victims=$work/victims
rm -rf "$prometheus" "$victims"
mkdir -p "$prometheus/node-exporter" "$victims"
chown -R "$other:$other" "$prometheus"
printf 'root\n' >"$victims/tavrin.prom"
printf 'root\n' >"$victims/page"
# COMMAND... in a mount namespace with the test's folder in place.
with_prometheus=(unshare --mount --propagation private
	sh -ec 'mount --bind "$1" /var/lib/prometheus; shift; exec "$@"' sh "$prometheus")
as_other() { # as_other SCRIPT: the other user's shell, in its folder
	"${with_prometheus[@]}" setpriv --reuid=$other --regid=$other --clear-groups sh -ec "cd /var/lib/prometheus; $1"
}
without_systemd "${with_prometheus[@]}" dpkg -i "$deb" >/dev/null
check "the package's link, made with the folder owner's rights" "$other $pages/tavrin.prom" \
	"$(stat -c %u "$prometheus/node-exporter/tavrin.prom") $(readlink "$prometheus/node-exporter/tavrin.prom")"
mkdir -p "$work/metrics-units"
cp "$metrics_unit" "$work/metrics-units/"
runtime=/run/$prefix/metrics
ip netns exec "$hostns" unshare --uts --mount sh -ec \
	'mount --bind "$1" /var/lib/prometheus; shift; exec sh "$@"' \
	sh "$prometheus" "$manager" "$work/metrics-units" tavrin-metrics.service "$runtime" "$prefix/metrics" pkghost \
	>"$work/metrics-manager.log" 2>&1 &
managerpid=$!
pids+=("$managerpid")
metrics_runs() { ctl show tavrin-metrics -p ExecMainStartTimestampMonotonic --value 2>/dev/null || echo 0; }
metrics_state() { ctl show tavrin-metrics -p ActiveState -p Result 2>/dev/null | sort | paste -sd' '; }
metrics_run() { # metrics_run WHICH: the manager's first start, or one more
	local last=0
	if [ "$1" != first ]; then
		last=$(metrics_runs)
		ctl start tavrin-metrics || true
	fi
	for _ in $(seq 200); do
		[ "$(metrics_runs)" != "$last" ] && [ "$(metrics_runs)" != 0 ] &&
			[ "$(metrics_state)" = "ActiveState=inactive Result=success" ] && break
		kill -0 "$managerpid" 2>/dev/null || fail "systemd did not start: $(cat "$work/metrics-manager.log")"
		sleep 0.1
	done
	check "the metrics service's $1 run" "ActiveState=inactive Result=success" "$(metrics_state)"
	check "the service's directory after the $1 run" "tavrin 755: tavrin.prom tavrin 644" \
		"$(stat -c '%U %a' "$pages"): $(cd "$pages" && stat -c '%n %U %a' -- * .[!.]* 2>/dev/null | paste -sd' ')"
}
check_page() { # check_page PATH WHAT
	cat "$1" >"$work/tavrin.prom"
	for line in 'tavrin_host_up{host="peerbox"} 1' 'tavrin_host_up{host="pkghost"} 1' \
		'tavrin_host_load_percent{host="peerbox",reading="1"} 123' 'tavrin_host_users{host="pkghost"} 0' \
		'tavrin_session_idle_seconds{host="peerbox",user="operator",terminal="ttyp0"} 3600'; do
		grep -qxF -- "$line" "$work/tavrin.prom" || fail "$2 lacks: $line"
	done
	check "promtool on $2" "" "$(promtool check metrics <"$work/tavrin.prom" 2>&1)"
}
for run in first second; do
	metrics_run "$run"
	check "node_exporter's directory after the $run run" "tavrin.prom" "$(ls -A "$prometheus/node-exporter" | paste -sd' ')"
done
check_page "$prometheus/node-exporter/tavrin.prom" "the page, read through node_exporter's link"
# What the other user lays out in its folder: its own directory in place of
# node_exporter's with links at both names there, or a link in place of the
# directory. Root's folder must stay as it is, and the service writes its
# own page all the same; configuring the package again makes no link there.
while IFS='|' read -r layout script laid_out; do
	as_other "rm -rf node-exporter; $script"
	metrics_run "$layout"
	check_page "$pages/tavrin.prom" "the page, $layout"
	without_systemd "${with_prometheus[@]}" dpkg -i "$deb" >/dev/null
	check "root's folder, $layout" "page:root tavrin.prom:root" \
		"$(cd "$victims" && for f in *; do printf '%s:%s\n' "$f" "$(cat "$f")"; done | paste -sd' ')"
	check "the other user's folder, $layout" "$laid_out" \
		"$(cd "$prometheus" && find . -mindepth 1 -printf '%P:%u:%l\n' | LC_ALL=C sort | paste -sd' ')"
done <<LAYOUTS
links in its directory|mkdir node-exporter; ln -s $victims/page node-exporter/tavrin.prom; ln -s $victims/new node-exporter/tavrin.prom.new|node-exporter/tavrin.prom.new:nobody:$victims/new node-exporter/tavrin.prom:nobody:$victims/page node-exporter:nobody:
a link for its directory|ln -s $victims node-exporter|node-exporter:nobody:$victims
LAYOUTS
finish "$managerpid"

# The session history's service, run by systemd over the spool the daemon
# has just filled (the peer's record among it): its sandbox and user, its
# database readable by its user and group only, and the peer's session
# found there by the command line. A user manager puts state directories in
# its own user's ~/.config, which the unit's ProtectHome= hides; a drop-in of
# the test's own lays a tmpfs over the homes and binds that one directory in,
# as /var/lib is there under the system's manager.
say "the session history service, run by systemd"
for path in /usr/bin/tavrin-web "$web_unit" /usr/share/man/man1/tavrin-web.1.gz; do
	grep -qx -- "$path" "$work/contents.txt" || fail "the package lacks $path"
done
web_setting() { sed -n "s/^$1=//p" "$web_unit" | paste -sd' '; }
while read -r key expected; do
	check "tavrin-web.service $key" "$expected" "$(web_setting "$key")"
done <<'EOF'
ExecStart /usr/bin/tavrin-web --spool=/var/spool/tavrin --database=${DATABASE} --site=${SITE} --rooms-if-present=/etc/tavrin-web/rooms
Environment DATABASE=%S/tavrin-web/history.sqlite SITE=%H PGPASSFILE=/etc/tavrin-web/pgpass
EnvironmentFile -/etc/default/tavrin-web
After tavrind.service
User tavrin-web
Group tavrin-web
StateDirectory tavrin-web
StateDirectoryMode 0750
UMask 0027
NoNewPrivileges yes
ProtectSystem strict
ProtectHome yes
WantedBy multi-user.target
EOF
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$tree/usr/share/man/man1/tavrin-web.1.gz" 2>&1 >/dev/null)
check "manual page man1/tavrin-web.1.gz renders without warnings" "" "$warnings"
check "tavrin-web.service holds no capability" "CapabilityBoundingSet=" "$(grep '^CapabilityBoundingSet' "$web_unit")"
check "enabled at boot" "$web_unit" "$(readlink /etc/systemd/system/multi-user.target.wants/tavrin-web.service)"
systemd-analyze verify "$web_unit"
IFS=: read -r _ _ _ web_gid _ _ _ <<<"$(getent passwd tavrin-web)"
check "the history's user's group" "tavrin-web" "$(getent group "$web_gid" | cut -d: -f1)"
mkdir -p "$work/web-units/tavrin-web.service.d"
cp "$web_unit" "$work/web-units/"
printf '[Service]\nProtectHome=tmpfs\nBindPaths=%%S/tavrin-web\n' >"$work/web-units/tavrin-web.service.d/test.conf"
runtime=/run/$prefix/web
ip netns exec "$hostns" unshare --uts --mount sh "$manager" "$work/web-units" tavrin-web.service \
	"$runtime" "$prefix/web" pkghost >"$work/web-manager.log" 2>&1 &
managerpid=$!
pids+=("$managerpid")
for _ in $(seq 100); do
	[ "$(ctl show tavrin-web -p MainPID --value 2>/dev/null || echo 0)" -gt 0 ] && break
	kill -0 "$managerpid" 2>/dev/null || fail "systemd did not start: $(cat "$work/web-manager.log")"
	sleep 0.1
done
web=$(ctl show tavrin-web -p MainPID --value)
[ "$web" -gt 0 ] || fail "tavrin-web.service did not start: $(ctl status tavrin-web 2>&1)"
state=$(tr '\0' '\n' <"/proc/$web/environ" | sed -n 's/^STATE_DIRECTORY=//p')
[ -n "$state" ] && [ "$state" != / ] || fail "tavrin-web.service has no state directory"
database=$state/history.sqlite
found=
for _ in $(seq 100); do
	found=$(/usr/bin/tavrin-web --sessions --database="$database" --host=peerbox --json 2>/dev/null |
		python3 -c 'import json,sys; print(" ".join(s["user"] + "@" + s["terminal"] for s in json.load(sys.stdin)["sessions"] if "end" not in s))' 2>/dev/null ||
		true)
	[ -n "$found" ] && break
	sleep 0.1
done
check "the peer's session, found through the command line" "operator@ttyp0" "$found"
check "the history's process" "Uid:$(id -u tavrin-web) CapEff:0000000000000000 NoNewPrivs:1 Seccomp:2" \
	"$(grep -E '^(Uid|CapEff|NoNewPrivs|Seccomp):' "/proc/$web/status" | awk '{print $1 $2}' | paste -sd' ')"
check "the history's directory" "tavrin-web tavrin-web 750" "$(stat -c '%U %G %a' "$state")"
check "the history's database" "tavrin-web tavrin-web 640" "$(stat -c '%U %G %a' "$database")"
check "the spool left as it was" "whod.peerbox whod.pkghost" "$(ls -A "$spool" | paste -sd' ')"

# The same service recording into PostgreSQL through its settings file: a
# server of the test's own (initdb as nobody, a Unix socket only, no TCP
# port), the password in the service's password file, never on its command
# line. The records the daemon left in the spool are the same.
say "the session history service over PostgreSQL"
pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
install -d -m 755 -o nobody -g nogroup "$pg"
(cd / && runuser -u nobody -- "$pgbin/initdb" -D "$pg/data" -U postgres -A trust -E UTF8 --locale=C --no-sync) \
	>"$work/pg-initdb.log" 2>&1 || fail "initdb: $(cat "$work/pg-initdb.log")"
printf 'local all postgres trust\nlocal all all scram-sha-256\n' >"$pg/data/pg_hba.conf"
(cd / && runuser -u nobody -- "$pgbin/pg_ctl" -D "$pg/data" -l "$pg/log" -w -t 60 \
	-o "-c listen_addresses='' -c unix_socket_directories='$pg' -c fsync=off" start) >/dev/null ||
	fail "PostgreSQL did not start: $(cat "$pg/log")"
"$pgbin/psql" -X -q -v ON_ERROR_STOP=1 -h "$pg" -U postgres -d postgres \
	-c "CREATE ROLE tavrin_recorder LOGIN PASSWORD 'package secret'" \
	-c "CREATE DATABASE tavrin OWNER tavrin_recorder" >/dev/null
install -d -m 755 /etc/tavrin-web
printf '%s:*:tavrin:tavrin_recorder:package secret\n' "$pg" >/etc/tavrin-web/pgpass
chown tavrin-web:tavrin-web /etc/tavrin-web/pgpass
chmod 600 /etc/tavrin-web/pgpass
uri="postgresql:///tavrin?host=$pg&user=tavrin_recorder"
cp /etc/default/tavrin-web "$work/tavrin-web.default"
printf 'DATABASE=%s\nSITE=pkgsite\n' "$uri" >>/etc/default/tavrin-web
# Its reports into a file of the test's: this manager keeps no journal.
printf '[Service]\nStandardError=append:%s\n' "$work/tavrin-web.err" >"$work/web-units/tavrin-web.service.d/errors.conf"
ctl daemon-reload
ctl restart tavrin-web
web=$(ctl show tavrin-web -p MainPID --value)
found=
for _ in $(seq 100); do
	found=$(PGPASSFILE=/etc/tavrin-web/pgpass /usr/bin/tavrin-web --sessions --database="$uri" --host=peerbox --json \
		2>/dev/null | python3 -c 'import json,sys; print(" ".join(s["site"] + " " + s["user"] + "@" + s["terminal"] for s in json.load(sys.stdin)["sessions"] if "end" not in s))' 2>/dev/null ||
		true)
	[ -n "$found" ] && break
	sleep 0.1
done
check "the peer's session, recorded into PostgreSQL as the site" "pkgsite operator@ttyp0" "$found"
# Still the process that started, running on.
sleep 1
expected="ActiveState=active MainPID=$web NRestarts=0 SubState=running"
running=$(ctl show tavrin-web -p ActiveState -p SubState -p NRestarts -p MainPID | sort | paste -sd' ')
[ "$running" = "$expected" ] || printf 'tavrin-web said:\n%s\n' "$(cat "$work/tavrin-web.err" 2>/dev/null)" >&2
check "the service over PostgreSQL" "$expected" "$running"
check "the command line names the database, no password" \
	"/usr/bin/tavrin-web --spool=/var/spool/tavrin --database=$uri --site=pkgsite --rooms-if-present=/etc/tavrin-web/rooms" \
	"$(tr '\0' ' ' <"/proc/$web/cmdline" | sed 's/ $//')"
cp "$work/tavrin-web.default" /etc/default/tavrin-web
ctl stop tavrin-web
if [ -n "$pgbin" ]; then
	(cd / && runuser -u nobody -- "$pgbin/pg_ctl" -D "$pg/data" -m fast -w stop) >/dev/null
fi
check "the history stopped" "ActiveState=inactive Result=success" \
	"$(ctl show tavrin-web -p ActiveState -p Result | sort | paste -sd' ')"
finish "$managerpid"
rm -rf "$state"

say "purge"
without_systemd dpkg --purge tavrin
installed=0
for path in "$spool" "$pages" "$unit" "$metrics_unit" "$metrics_timer" \
	/etc/systemd/system/multi-user.target.wants/tavrind.service /usr/sbin/Tavrind; do
	[ ! -e "$path" ] || fail "$path is still there after the purge"
done
echo "ok   nothing of the package left"
for path in "$web_unit" /etc/systemd/system/multi-user.target.wants/tavrin-web.service \
	/usr/bin/tavrin-web /var/lib/tavrin-web; do
	[ ! -e "$path" ] || fail "$path is still there after the purge"
done
echo "ok   nothing of the session history left"
say "package test passed"
