#!/usr/bin/env bash
# Runs a Windows .exe under wine without prompts or noise; CMake's
# CMAKE_CROSSCOMPILING_EMULATOR for the mingw toolchain files.
#   WINEPREFIX   prefix to use (default: ./wineprefix); created on first use
#   WINEARCH     win32 or win64 for a prefix made here; by default win32
#                wherever wine's 32-bit loader can start, as the shipped
#                programs are 32-bit
# A 32-bit .exe goes to wine's 32-bit loader, a 64-bit one to wine64 directly;
# wine's own programs (cmd, reg, wineboot, ...) go to the loader of the
# prefix's kind. On machines whose kernel refuses 32-bit code the 32-bit
# loader runs through QEMU's user-mode emulator, registered with binfmt_misc
# by scripts/deps-windows.sh.
set -euo pipefail
exe=${1:?usage: wine-run.sh program.exe [args...]}
export WINEPREFIX=${WINEPREFIX:-$PWD/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono/Gecko install prompts; and no debugger for a program that crashes,
# which then ends at once with its exception on standard error instead of
# holding the run in winedbg (wine starts winedbg even without an AeDebug
# entry).
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}
# Wine stores a Windows file name as a Unix one in the Unix locale's charset.
# Under C or POSIX that is ASCII, where no name with any other character can
# exist, though Windows file systems hold every UTF-16 name; C.UTF-8 keeps
# C's English and lets every name through.
case "${LC_ALL:-${LC_CTYPE:-${LANG:-C}}}" in
  C|POSIX) export LC_ALL=C.UTF-8 ;;
esac

wine32=/usr/lib/wine/wine
wine64=/usr/lib/wine/wine64
# The kind of the prefix: what its registry says, else what is asked for.
arch=
if [ -f "$WINEPREFIX/system.reg" ]; then
  arch=$(sed -n 's/^#arch=//p;3q' "$WINEPREFIX/system.reg")
fi
if [ -z "$arch" ]; then
  arch=${WINEARCH:-}
  if [ -z "$arch" ]; then
    if [ -x "$wine32" ]; then arch=win32; else arch=win64; fi
  fi
fi
loader=$wine64
[ "$arch" = win32 ] && loader=$wine32
# PE header: offset at 0x3c, machine field 4 bytes after "PE\0\0"; 0x14c is
# i386, 0x8664 x86_64.
if [ -f "$exe" ]; then
  pe=$(od -An -tu4 -j60 -N4 "$exe" | tr -d ' ')
  case $(od -An -tx2 -j$((pe + 4)) -N2 "$exe" | tr -d ' ') in
    014c) loader=$wine32 ;;
    8664) loader=$wine64 ;;
  esac
fi
# The registry reaches disk only when the wineserver exits, so a finished
# prefix is marked by a file of our own. flock serialises parallel first runs.
if [ ! -f "$WINEPREFIX/.initialised" ]; then
  mkdir -p "$WINEPREFIX"
  first=$wine64
  [ "$arch" = win32 ] && first=$wine32
  WINEARCH=$arch flock "$WINEPREFIX/.init.lock" sh -c '
    [ -f "$WINEPREFIX/.initialised" ] && exit 0
    "$0" wineboot --init >/dev/null 2>&1
    # Wine draws the caption buttons with Marlett, its own font, which this
    # build of wine does not load from its data folder: the captions in the
    # pictures would read "0 1 r". A font in the prefix'"'"'s Fonts folder loads.
    if [ -f /usr/share/wine/fonts/marlett.ttf ]; then
      cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
    fi
    /usr/lib/wine/wineserver -w
    touch "$WINEPREFIX/.initialised"' "$first"
fi
exec "$loader" "$@"
