#!/usr/bin/env bash
# Configures and builds into build/ (or $1), passing further arguments to cmake.
# Every target, unless $TARGETS names some (separated by spaces).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
# shellcheck disable=SC2086 # one word a target
cmake --build "$dir" ${TARGETS:+--target $TARGETS}
