#!/usr/bin/env bash
# Installs, builds and runs every test, as root (the network tests make their
# own namespaces), then the Debian package (scripts/test-package.sh) unless
# PACKAGE=0. Then the same once more under AddressSanitizer and
# UndefinedBehaviorSanitizer, unless SANITIZE=0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

bash "$root/scripts/build.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
if [ "${PACKAGE:-1}" != 0 ]; then bash "$root/scripts/test-package.sh" "$root/build"; fi

if [ "${SANITIZE:-1}" != 0 ]; then
  BUILD_TYPE=Debug bash "$root/scripts/build.sh" "$root/build-sanitize" -DTAVRIN_SANITIZE=ON -DTAVRIN_BENCH=OFF
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$root/scripts/lsan.supp" \
    ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs"
fi
