#!/usr/bin/env bash
# Builds the proof installer with makensis, installs it silently under wine in
# a copy of the build's prefix, lists what landed where, then uninstalls.
#   run-installer.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
run=$here/../../scripts/wine-run.sh
arch=()
[ "$(od -An -tx2 -j$(( $(od -An -tu4 -j60 -N4 "$build/dialog_proof.exe") + 4 )) -N2 "$build/dialog_proof.exe" | tr -d ' ')" = 8664 ] && arch=(-DAMD64)
makensis -V2 -DBUILD_DIR="$build" "${arch[@]}" "$here/installer.nsi"
export WINEPREFIX=$build/wineprefix-installer
rm -rf "$WINEPREFIX"; cp -a "$build/wineprefix" "$WINEPREFIX"
"$run" "$build/TavrinProofSetup.exe" /S
/usr/lib/wine/wineserver -w
echo "-- installed files:"; find "$WINEPREFIX/drive_c" -path '*TavrinProof*' -o -path '*Tavrin Proof*' | sed "s|$WINEPREFIX/||"
lnk=$(find "$WINEPREFIX/drive_c" -name 'Tavrin Proof.lnk')
echo "-- shortcut strings:"; strings -el "$lnk" | head -8
echo "-- uninstall key:"; grep -A3 'Uninstall\\\\TavrinProof' "$WINEPREFIX/system.reg" | head -4
# The uninstaller copies itself to %TEMP% and returns at once; _?= keeps it in place.
"$run" "$WINEPREFIX/drive_c/Program Files/TavrinProof/Uninstall.exe" /S '_?=C:\Program Files\TavrinProof'
/usr/lib/wine/wineserver -w
echo "-- after uninstall:"; find "$WINEPREFIX/drive_c" -path '*TavrinProof*' -o -path '*Tavrin Proof*' | sed "s|$WINEPREFIX/||"
