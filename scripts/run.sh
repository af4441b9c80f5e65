#!/usr/bin/env bash
# Installs, builds, and starts the daemon and the viewer in one spool
# directory (./spool, or $SPOOL). The daemon binds UDP port 513 and announces
# to its /24 subnet, as it is meant to: run it on the office network, as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh"
spool=${SPOOL:-$root/spool}
mkdir -p "$spool"
cd "$spool"
echo "Spool directory: $spool" >&2
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # No screen: the daemon still runs (on Qt's offscreen platform) and the
  # viewer prints both views every minute instead of opening its window.
  echo "No display: printing the views every minute; Ctrl-C stops both." >&2
  QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$root/build/unix/daemon/Tavrind" &
  daemon=$!
  trap 'kill "$daemon" 2>/dev/null || true' EXIT
  trap 'exit 130' INT TERM
  while true; do
    date
    env -u QT_QPA_PLATFORM "$root/build/unix/viewer/Tavrin"
    echo
    sleep 60
  done
fi
"$root/build/unix/daemon/Tavrind" &
daemon=$!
trap 'kill "$daemon" 2>/dev/null || true' EXIT INT TERM
"$root/build/unix/viewer/Tavrin"
