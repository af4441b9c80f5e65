#!/usr/bin/env bash
# Shows dialog_proof.exe on a private Xvfb and saves PNG screenshots: one with
# no window manager (bare X windows, no caption) and one inside wine's own
# virtual desktop (wine draws caption and frame itself).
#   run-dialog.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$(realpath "$1"); out=$(mkdir -p "$2" && realpath "$2")
here=$(dirname "$(realpath "$0")")
run=$here/../../scripts/wine-run.sh
export WINEPREFIX=$build/wineprefix
display=:$((90 + RANDOM % 9))
while [ -e /tmp/.X${display#:}-lock ]; do display=:$(( ${display#:} + 1 )); done
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb' EXIT
export DISPLAY=$display
sleep 1
cd "$out"
# shot NAME COMMAND...: the dialog closes itself after 8 s.
shot() { local name=$1; shift; "$@" & local app=$!; sleep 6; /usr/bin/import -window root "$out/$name.png"; wait $app || true; }
shot bare "$run" "$build/dialog_proof.exe" 8000
shot desktop "$run" explorer /desktop=proof,640x420 "$build/dialog_proof.exe" 8000
/usr/lib/wine/wineserver -w
cat "$out/fonts.txt"
