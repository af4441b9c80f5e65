#!/usr/bin/env bash
# Builds the installer of a build tree, installs it silently in
# a fresh wine prefix, checks the programs, the shortcuts (read back through
# the shell's own IShellLink by lnkinfo.exe), the spool folder and the
# uninstall entry, then uninstalls silently and checks that everything is
# gone except a spool file placed in between.
#   test-installer.sh BUILD_DIR LNKINFO_EXE SETUP_EXE [MAKENSIS_DEFINES...]
# The prefix is of the installer's own kind: a 32-bit one for the x86
# installer, as on the 32-bit desktops it is made for.
set -euo pipefail
build=$(realpath "$1")
lnkinfo=$(realpath "$2")
setup=$3
shift 3
here=$(dirname "$(realpath "$0")")
run=$here/../../../scripts/wine-run.sh

makensis -V2 -DBUILD_DIR="$build" "$@" "$here/../tavrin.nsi"

export WINEPREFIX=$build/wineprefix-installer
rm -rf "$WINEPREFIX"
trap 'timeout 60 /usr/lib/wine/wineserver -w || true' EXIT
c=$WINEPREFIX/drive_c
programs="$c/Program Files/Tavrin"
spool="$c/ProgramData/Tavrin/spool"
menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
present() { [ -e "$1" ] || fail "missing: ${1#"$c"/}"; }
absent() { [ ! -e "$1" ] || fail "still there: ${1#"$c"/}"; }
# shortcut LNK TARGET WORKDIR: what the shell reads from the shortcut.
shortcut() {
  local got
  got=$("$run" "$lnkinfo" "$1" | tr -d '\r')
  [ "$got" = "target=$2"$'\n'"workdir=$3" ] || fail "shortcut $1 reads: $got"
}

"$run" "$setup" /S
/usr/lib/wine/wineserver -w

present "$programs/Tavrind.exe"
present "$programs/Tavrin.exe"
present "$programs/Uninstall.exe"
[ -d "$spool" ] || fail "no spool folder"
present "$menu/Tavrin/Tavrin.lnk"
present "$menu/StartUp/Tavrind.lnk"
shortcut 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Tavrin\Tavrin.lnk' \
  'C:\Program Files\Tavrin\Tavrin.exe' 'C:\ProgramData\Tavrin\spool'
shortcut 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\StartUp\Tavrind.lnk' \
  'C:\Program Files\Tavrin\Tavrind.exe' 'C:\ProgramData\Tavrin\spool'
grep -q '^\[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Tavrin\]' "$WINEPREFIX/system.reg" \
  || fail "no uninstall entry"
echo "-- the firewall as wine's netsh shows it after the install:"
"$run" netsh advfirewall firewall show rule name=Tavrind 2>&1 | tr -d '\r' || true

printf 'kept' >"$spool/whod.kept"
"$run" "$programs/Uninstall.exe" /S '_?=C:\Program Files\Tavrin'
/usr/lib/wine/wineserver -w

absent "$programs/Tavrind.exe"
absent "$programs/Tavrin.exe"
absent "$menu/Tavrin/Tavrin.lnk"
absent "$menu/Tavrin"
absent "$menu/StartUp/Tavrind.lnk"
! grep -q 'Uninstall\\\\Tavrin\]' "$WINEPREFIX/system.reg" || fail "uninstall entry left behind"
[ "$(cat "$spool/whod.kept" 2>/dev/null)" = kept ] || fail "the spool file did not survive the uninstall"

echo "installer test: $failures failure(s)"
[ "$failures" -eq 0 ]
