#!/usr/bin/env bash
# Runs a Windows .exe under wine without prompts or noise; CMake's
# CMAKE_CROSSCOMPILING_EMULATOR for the mingw toolchain files.
#   WINEPREFIX   prefix to use (default: ./wineprefix); created on first use
# A 32-bit .exe goes to wine's 32-bit loader, a 64-bit one to wine64 directly:
# /usr/bin/wine always prefers the 32-bit loader, which cannot start on kernels
# without 32-bit support.
set -euo pipefail
exe=${1:?usage: wine-run.sh program.exe [args...]}
export WINEPREFIX=${WINEPREFIX:-$PWD/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}   # no Mono/Gecko install prompts
# Wine stores a Windows file name as a Unix one in the Unix locale's charset.
# Under C or POSIX that is ASCII, where no name with any other character can
# exist, though Windows file systems hold every UTF-16 name; C.UTF-8 keeps
# C's English and lets every name through.
case "${LC_ALL:-${LC_CTYPE:-${LANG:-C}}}" in
  C|POSIX) export LC_ALL=C.UTF-8 ;;
esac
# PE header: offset at 0x3c, machine field 4 bytes after "PE\0\0"; 0x14c is
# i386. Wine's own programs (explorer, wineboot, ...) go to wine64 when present.
loader=/usr/lib/wine/wine64
[ -x "$loader" ] || loader=/usr/lib/wine/wine
if [ -f "$exe" ]; then
  pe=$(od -An -tu4 -j60 -N4 "$exe" | tr -d ' ')
  machine=$(od -An -tx2 -j$((pe + 4)) -N2 "$exe" | tr -d ' ')
  [ "$machine" = 014c ] && loader=/usr/lib/wine/wine
fi
# The registry reaches disk only when the wineserver exits, so a finished
# prefix is marked by a file of our own. flock serialises parallel first runs.
if [ ! -f "$WINEPREFIX/.initialised" ]; then
  mkdir -p "$WINEPREFIX"
  flock "$WINEPREFIX/.init.lock" sh -c '
    [ -f "$WINEPREFIX/.initialised" ] && exit 0
    "$0" wineboot --init >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
    touch "$WINEPREFIX/.initialised"' "$loader"
fi
exec "$loader" "$@"
