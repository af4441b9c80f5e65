#!/usr/bin/env bash
# Runs a Windows test .exe under wine inside a private network namespace
# (loopback only), UTS namespace (host name tvwinhost) and mount namespace
# (an /etc/hosts naming tvwinhost 127.0.1.1), as root.
#   run-in-netns.sh PREFIX program.exe [args...]
# PREFIX is an initialised wine prefix; the run gets a copy of its own, so
# that its wineserver, which holds the sockets, starts inside the namespace.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runner="$here/../../../scripts/wine-run.sh"
template=$1
shift
# The template is made (once) outside: wineboot opens no sockets.
WINEPREFIX=$template "$runner" cmd /c exit 0 >/dev/null 2>&1 || true
work=$(mktemp -d /tmp/tavrin-netns.XXXXXX)
# Not exec'd below: this shell stays to remove the prefix's copy, over a
# gigabyte, when the run ends.
trap 'rm -rf "$work"' EXIT
printf '127.0.0.1\tlocalhost\n127.0.1.1\ttvwinhost\n' >"$work/hosts"
bash "$(dirname "${BASH_SOURCE[0]}")/../copy-prefix.sh" "$template" "$work/prefix"
unshare --net --uts --mount bash -c '
  set -u
  ip link set lo up
  hostname tvwinhost
  mount --bind "$1/hosts" /etc/hosts
  export WINEPREFIX="$1/prefix"
  runner=$2
  shift 2
  status=0
  timeout 120 "$runner" "$@" || status=$?
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -w 2>/dev/null || true
  exit $status' netns "$work" "$runner" "$@"
