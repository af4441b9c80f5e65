#!/bin/sh
# Runs a command the way systemd runs the service of UNIT, for machines where
# systemd is not there to do it: as the unit's user and group, with only the
# unit's capabilities, no new privileges, a clean environment, in its working
# directory, and with every file system read-only but the unit's
# ReadWritePaths (ProtectSystem=strict), private /tmp and /var/tmp
# (PrivateTmp), an empty /dev/shm of root's (TemporaryFileSystem) and no home
# directories (ProtectHome).
#
#   unshare --uts --mount service-sandbox.sh UNIT HOSTNAME [COMMAND...]
#
# Without COMMAND it runs the unit's ExecStart, its ${NAME}s taken from the
# unit's EnvironmentFile (empty when the file, or the name in it, is not
# there). It changes mounts and the host name, so it must run in mount and
# UTS namespaces of its own.
set -eu
unit=$1
host=$2
shift 2

setting() {
	sed -n "s/^$1=//p" "$unit"
}

# "CAP_NET_BIND_SERVICE CAP_X" -> "-all,+net_bind_service,+x", as setpriv wants.
capabilities() {
	list=-all
	for cap in $(setting "$1"); do
		list="$list,+$(echo "${cap#CAP_}" | tr 'A-Z' 'a-z')"
	done
	echo "$list"
}

[ "$(readlink /proc/self/ns/mnt)" != "$(readlink /proc/1/ns/mnt)" ] || {
	echo "service-sandbox: not in a mount namespace of its own" >&2
	exit 2
}

hostname "$host"

writable=$(setting ReadWritePaths)
for path in $writable; do
	mount --bind "$path" "$path"
done
findmnt -rn -o TARGET | while read -r target; do
	case " $writable " in *" $target "*) continue ;; esac
	case "$target" in /proc | /proc/* | /sys | /sys/* | /dev | /dev/*) continue ;; esac
	mount -o remount,bind,ro "$target"
done

for path in /tmp /var/tmp; do
	mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$path"
done
mount -t tmpfs -o mode=755,nosuid,nodev tmpfs /dev/shm
for path in /home /root /run/user; do
	if [ -d "$path" ]; then
		mount -t tmpfs -o ro,mode=000 tmpfs "$path"
	fi
done

user=$(setting User)
group=$(setting Group)
home=$(getent passwd "$user" | cut -d: -f6)
shell=$(getent passwd "$user" | cut -d: -f7)
[ "$(setting NoNewPrivileges)" = yes ]

# The value of NAME in the environment file: its last line NAME=value.
environment_file=$(setting EnvironmentFile)
environment_file=${environment_file#-}
value() {
	if [ -r "$environment_file" ]; then
		sed -n "s/^$1=//p" "$environment_file" | tail -n 1
	fi
}
# The word $1 with each ${NAME} replaced, as systemd does in ExecStart.
expand() {
	rest=$1
	out=
	while :; do
		case $rest in
		*'${'*'}'*) ;;
		*) break ;;
		esac
		out=$out${rest%%\$\{*}
		rest=${rest#*\$\{}
		out=$out$(value "${rest%%\}*}")
		rest=${rest#*\}}
	done
	printf '%s' "$out$rest"
}

cd "$(setting WorkingDirectory)"
if [ $# -eq 0 ]; then
	for word in $(setting ExecStart); do
		set -- "$@" "$(expand "$word")"
	done
fi
exec setpriv --reuid="$user" --regid="$group" --init-groups \
	--inh-caps="$(capabilities AmbientCapabilities)" \
	--ambient-caps="$(capabilities AmbientCapabilities)" \
	--bounding-set="$(capabilities CapabilityBoundingSet)" \
	--no-new-privs \
	env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
	HOME="$home" USER="$user" LOGNAME="$user" SHELL="$shell" \
	$(setting Environment) \
	"$@"
