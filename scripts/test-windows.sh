#!/usr/bin/env bash
# Builds and tests the Windows edition, as root (the network tests make their
# own namespaces):
#   build-windows/    i686, the shipped build: the programs, both installers
#                     (TavrinSetup.exe, and TavrinSetup.msi in the default
#                     build) and every test, run by ctest under 32-bit wine (through
#                     QEMU's user-mode emulator where the kernel refuses
#                     32-bit code), windows on Xvfb
#   build-windows64/  x86_64, the same sources, so that the code stays 64-bit
#                     clean: built, and its tests run too, under wine64, unless
#                     TEST64=0
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}
bash "$root/scripts/deps-windows.sh"

configure() {
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$2-w64-mingw32.cmake" >/dev/null
}

timed() {
  local part=$1 start=$SECONDS
  shift
  "$@"
  echo "test-windows.sh: $part took $((SECONDS - start)) s" >&2
}

configure "$root/build-windows" i686
timed "i686 build" cmake --build "$root/build-windows" -j "$jobs"
timed "installers" cmake --build "$root/build-windows" -j "$jobs" --target installer

configure "$root/build-windows64" x86_64
timed "x86_64 build" cmake --build "$root/build-windows64" -j "$jobs"

# Windows that show need an X display: a private Xvfb for the whole run.
if [ -z "${DISPLAY:-}" ]; then
  display=99
  while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=":$display"
fi

# Most tests share their build's prefix. Each would otherwise start that
# prefix's wineserver and wine's own services again, about as long as the test
# itself under the emulator; one server kept for the whole pass starts them
# once. It runs in this namespace, so only tests without a network share it:
# those with one copy the prefix and start their own server in theirs.
kept=()
keep_wineserver() {
  WINEPREFIX=$1 WINEARCH=$2 bash "$root/scripts/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1 || true
  WINEPREFIX=$1 /usr/lib/wine/wineserver -w
  WINEPREFIX=$1 /usr/lib/wine/wineserver -p
  kept+=("$1")
  # Wine's services start with the first program and stay with the server:
  # started here, they hold no test's output open (ctest waits for that to
  # close, so a test that started them would never end).
  WINEPREFIX=$1 bash "$root/scripts/wine-run.sh" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
}
release_wineservers() {
  local prefix
  for prefix in "${kept[@]}"; do
    WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
  done
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  return 0
}
trap release_wineservers EXIT

keep_wineserver "$root/build-windows/wineprefix" win32
timed "i686 tests" ctest --test-dir "$root/build-windows" --output-on-failure -j "$jobs"
if [ "${TEST64:-1}" != 0 ]; then
  keep_wineserver "$root/build-windows64/wineprefix" win64
  timed "x86_64 tests" env WINEARCH=win64 ctest --test-dir "$root/build-windows64" --output-on-failure -j "$jobs"
fi
