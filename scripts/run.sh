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
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: running on Qt's offscreen platform." >&2
  export QT_QPA_PLATFORM=offscreen
fi
echo "Spool directory: $spool" >&2
"$root/build/daemon/Tavrind" &
daemon=$!
trap 'kill "$daemon" 2>/dev/null || true' EXIT INT TERM
"$root/build/viewer/Tavrin"
