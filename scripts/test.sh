#!/usr/bin/env bash
# Installs, builds and runs every test of both editions, as root (the network
# tests make their own namespaces):
#   - the Linux edition through ctest;
#   - the Debian package: built, linted, installed, run as its service runs,
#     purged (scripts/test-package.sh), unless PACKAGE=0;
#   - the Windows edition: cross-built, tested under wine (scripts/test-windows.sh),
#     unless WINDOWS=0;
#   - the Linux edition once more under AddressSanitizer and
#     UndefinedBehaviorSanitizer, unless SANITIZE=0;
#   - the fuzz targets for FUZZ_SECONDS each (scripts/fuzz.sh), unless FUZZ=0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

# Each part says how long it took, so that the run's time can be kept
# within CI's limit by cutting what costs, not by guessing.
timed() {
  local part=$1 start=$SECONDS
  shift
  "$@"
  echo "test.sh: $part took $((SECONDS - start)) s" >&2
}

sanitized_tests() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$root/scripts/lsan.supp" \
    ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs"
}

timed "Linux build" bash "$root/scripts/build.sh" "$root/build"
timed "Linux tests" ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

if [ "${PACKAGE:-1}" != 0 ]; then
  timed "package" bash "$root/scripts/test-package.sh" "$root/build"
fi

if [ "${WINDOWS:-1}" != 0 ]; then
  # Its interop test runs the Linux Tavrind of build/ beside Tavrind.exe.
  timed "Windows edition" bash "$root/scripts/test-windows.sh"
fi

if [ "${SANITIZE:-1}" != 0 ]; then
  timed "sanitized build" env BUILD_TYPE=Debug bash "$root/scripts/build.sh" "$root/build-sanitize" -DTAVRIN_SANITIZE=ON -DTAVRIN_BENCH=OFF
  timed "sanitized tests" sanitized_tests
fi

if [ "${FUZZ:-1}" != 0 ]; then
  timed "fuzzing" bash "$root/scripts/fuzz.sh"
fi
echo "test.sh: everything took $SECONDS s" >&2
