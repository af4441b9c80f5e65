#!/usr/bin/env bash
# Installs, builds, and starts the daemon, the viewer and tavrin-web (the
# session history and the office page) in one spool directory (./spool, or
# $SPOOL). The daemon binds UDP port 513 and announces
# to its /24 subnet, as it is meant to: run it on the office network, as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
# The two programs alone, optimised, in a tree of their own: the tests and
# benchmarks (scripts/test.sh, in build/) would triple the wait for a first look.
build=$root/build-run
BUILD_TYPE=Release TARGETS="Tavrind Tavrin tavrin-web" bash "$root/scripts/build.sh" "$build" -DTAVRIN_BENCH=OFF
spool=${SPOOL:-$root/spool}
mkdir -p "$spool"
cd "$spool"
echo "Spool directory: $spool" >&2
# Over a remote shell a root session often has no runtime directory, and Qt
# would say so on every start; the daemon gets one of its own.
runtime=
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime=$(mktemp -d)
  export XDG_RUNTIME_DIR=$runtime
fi
daemon=
web=
stop() {
  if [ -n "$daemon" ]; then kill "$daemon" 2>/dev/null || true; fi
  if [ -n "$web" ]; then kill "$web" 2>/dev/null || true; fi
  if [ -n "$runtime" ]; then rm -rf "$runtime"; fi
}
# The session history of this spool, kept beside it in tavrin-history.sqlite
# (readers of the spool take only whod.* names); ask it with
# "$build/unix/web/tavrin-web --sessions" in the spool directory.
start_history() {
  "$build/unix/web/tavrin-web" &
  web=$!
  echo "Session history: $spool/tavrin-history.sqlite; ask it: (cd $spool && $build/unix/web/tavrin-web --sessions)" >&2
  # The office page: this machine reaches it at its loopback address, the
  # machines of its own networks at any of its addresses.
  local address
  address=$(hostname -I 2>/dev/null | awk '{print $1}')
  echo "The office page: http://127.0.0.1:8513/${address:+ (from the office: http://$address:8513/)}"
  echo "Its history asks for the key: (cd $spool && $build/unix/web/tavrin-web --key)" >&2
}
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # No screen: the daemon still runs (on Qt's offscreen platform) and the
  # viewer prints both views every minute instead of opening its window.
  # Named as the daemon names it: the host name cut to 32 characters, up to its first '.'.
  host=$(printf '%.32s' "$(uname -n)")
  own=whod.${host%%.*}
  before=$(stat -c %y "$own" 2>/dev/null || true)
  QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/unix/daemon/Tavrind" &
  daemon=$!
  trap stop EXIT
  # The page's address comes first: without a screen it is what a new user
  # opens.
  start_history
  echo "No display: printing the views every minute; Ctrl-C stops them all." >&2
  trap 'exit 130' INT TERM
  # The first print waits for the daemon's first record of its own host, a
  # few seconds at most: printed earlier, it would show an empty office.
  for _ in $(seq 50); do
    now=$(stat -c %y "$own" 2>/dev/null || true)
    if [ -n "$now" ] && [ "$now" != "$before" ]; then break; fi
    kill -0 "$daemon" 2>/dev/null || break
    sleep 0.1
  done
  while true; do
    date
    env -u QT_QPA_PLATFORM "$build/unix/viewer/Tavrin"
    echo
    sleep 60
  done
fi
"$build/unix/daemon/Tavrind" &
daemon=$!
trap stop EXIT
start_history
trap 'exit 130' INT TERM
"$build/unix/viewer/Tavrin"
