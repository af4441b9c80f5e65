#!/usr/bin/env bash
# Runs the Winsock benchmark under wine in a private network namespace.
#   run-bench.sh BUILD_DIR [ANNOUNCEMENTS RECEPTIONS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
exec bash "$here/../tests/netns/run-in-netns.sh" "$build/wineprefix" \
  "$build/windows/bench/bench_winsock.exe" "$@"
