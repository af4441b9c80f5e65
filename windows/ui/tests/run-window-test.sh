#!/usr/bin/env bash
# Runs one window test program under wine on a private Xvfb screen and passes
# on its exit status. The prefix (WINEPREFIX) gets wine's virtual desktop, so
# that wine itself draws the windows' captions and frames: with no window
# manager on the screen nobody else would, and the pictures would lack them.
# With LOGPIXELS the prefix's display has that many pixels per inch instead
# of 96, on a screen large enough for the windows at that scale.
#   run-window-test.sh PROGRAM.exe [ARGS...]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
run=$here/../../../scripts/wine-run.sh
: "${WINEPREFIX:?WINEPREFIX must name a prefix of this test alone}"
export WINEPREFIX

# Xvfb picks a free display itself and writes its number to the pipe.
displayfile=$(mktemp)
screen=1024x768
if [ -n "${LOGPIXELS:-}" ]; then screen=1600x1200; fi
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb=$!
finish() {
  timeout 60 /usr/lib/wine/wineserver -w || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -f "$displayfile"
}
trap finish EXIT
for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
[ -s "$displayfile" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$displayfile")

if [ ! -f "$WINEPREFIX/.virtual-desktop" ]; then
  "$run" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null
  "$run" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$screen" /f >/dev/null
  if [ -n "${LOGPIXELS:-}" ]; then
    "$run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$LOGPIXELS" /f >/dev/null
  fi
  # Wine reads the setting when its desktop starts: let this one end first.
  timeout 60 /usr/lib/wine/wineserver -w
  touch "$WINEPREFIX/.virtual-desktop"
fi

status=0
"$run" "$@" || status=$?
exit "$status"
