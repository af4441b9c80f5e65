#!/bin/sh
# Runs systemd itself on a machine that did not boot with it, to start one
# unit as its system would: a service manager for root (systemd --user, run
# by root, may run services as other users and applies every sandboxing
# setting of the unit with the same code that PID 1 uses), booting straight
# into UNIT from UNITDIR.
#
#   unshare --uts --mount service-manager.sh UNITDIR UNIT RUNTIME CGROUP HOSTNAME
#
# RUNTIME becomes the manager's runtime directory (systemctl --user reaches it
# there), CGROUP the name of the control group it is given under the root of
# the unified hierarchy. It changes mounts and the host name, so it must run
# in mount and UTS namespaces of its own.
set -eu
units=$1
unit=$2
runtime=$3
cgroup=$4
hostname "$5"

# The manager keeps its services in control groups of its own.
if ! findmnt -n -t cgroup2 /sys/fs/cgroup >/dev/null; then
	mount -t cgroup2 cgroup2 /sys/fs/cgroup
fi
mkdir -p "/sys/fs/cgroup/$cgroup"
echo $$ >"/sys/fs/cgroup/$cgroup/cgroup.procs"

# A user manager starts only where systemd booted the machine, and builds
# its services' sandboxes from the inaccessible nodes the system manager
# makes at boot: both as PID 1 leaves them, in a /run/systemd of our own.
mount -t tmpfs -o mode=755 tmpfs /run/systemd
mkdir /run/systemd/system /run/systemd/inaccessible
(
	cd /run/systemd/inaccessible
	mkdir -m 000 dir
	install -m 000 /dev/null reg
	mkfifo -m 000 fifo
	mknod -m 000 chr c 0 0
	mknod -m 000 blk b 0 0
)

# A user manager hands its own environment on to its services, where the
# system manager hands on little more than PATH: it starts with that little.
# A user manager makes a unit's StateDirectory= in XDG_CONFIG_HOME, the
# system manager in /var/lib: there it goes.
mkdir -p -m 700 "$runtime"
exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
	XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME=/var/lib SYSTEMD_UNIT_PATH="$units:" \
	/lib/systemd/systemd --user --unit="$unit" --log-target=null
