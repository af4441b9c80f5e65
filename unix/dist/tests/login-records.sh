#!/bin/sh
# Runs COMMAND with the login records file UTMP at /run/utmp (/var/run/utmp),
# where the daemon reads who sits at the machine, or with no login records at
# all for "none". Everything else in /run stays as it is: the fresh /run
# holds each of the old one's entries bound back in, with what is mounted
# below them, so a service manager's runtime directory, the network
# namespaces and /run/lock are the machine's own still.
#
#   unshare --mount login-records.sh UTMP|none COMMAND...
#
# It changes mounts, so it must run in a mount namespace of its own; the
# machine's /run never sees the file.
set -eu
utmp=$1
shift

[ "$(readlink /proc/self/ns/mnt)" != "$(readlink /proc/1/ns/mnt)" ] || {
	echo "login-records: not in a mount namespace of its own" >&2
	exit 2
}
if [ "$utmp" != none ]; then
	utmp=$(realpath "$utmp")
	[ -f "$utmp" ]
fi

# The old /run stays reachable as the working directory once the new one
# covers it; its entries are named relative to it, and not resolved to
# absolute paths again, which would find the new /run's.
cd /run
mount -t tmpfs -o "mode=$(stat -c %a .),nosuid,nodev" tavrin-run /run
for name in * .[!.]* ..?*; do
	if [ ! -e "$name" ] && [ ! -L "$name" ]; then continue; fi
	if [ "$name" = utmp ]; then continue; fi
	if [ -L "$name" ]; then
		cp -P "$name" "/run/$name"
		continue
	fi
	# mount itself may have begun the new /run (its table in /run/mount).
	if [ -d "$name" ]; then
		mkdir -p "/run/$name"
	elif [ ! -e "/run/$name" ]; then
		: >"/run/$name"
	fi
	mount --no-canonicalize --rbind "$name" "/run/$name"
done
cd /
if [ "$utmp" != none ]; then
	install -m 644 "$utmp" /run/utmp
fi
exec "$@"
