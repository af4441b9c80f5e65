#!/usr/bin/env bash
# Tavrin.exe /json and /metrics under wine, without a window: the test
# spool's document and page byte for byte the same as the Linux edition's
# (the same expected files its test compares with), written to a redirected
# file and to a pipe, and the exit codes a script tells failures by.
#   export-wine.sh TAVRIN.EXE SOURCE_DIR
set -euo pipefail
tavrin=$1
source_dir=$2
run=$source_dir/scripts/wine-run.sh
export_dir=$source_dir/viewer/tests/export
now=1773153000 # 2026-03-10T14:30:00Z, the clock the spool's times are set against
: "${WINEPREFIX:?WINEPREFIX must name a prefix of this test alone}"
export WINEPREFIX
# No screen: the export opens no window and needs none.
unset DISPLAY WAYLAND_DISPLAY

work=$(mktemp -d)
finish() {
  timeout 60 /usr/lib/wine/wineserver -w || true
  rm -rf "$work"
}
trap finish EXIT
spool=$work/spool
mkdir "$spool"
python3 "$export_dir/make-spool.py" "$spool" "$now"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for format in json metrics; do
  expected=$export_dir/expected.$format
  [ "$format" = metrics ] && expected=$export_dir/expected.prom
  # Redirected to a file, as `Tavrin.exe /json > hosts.json` does.
  status=0
  (cd "$spool" && "$run" "$tavrin" "/$format" "/clock=$now") >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 0 ] || fail "/$format: exit $status: $(cat "$work/err")"
  cmp -s "$work/out" "$expected" || { fail "/$format differs from the Linux edition's"; diff "$expected" "$work/out" | head -20 >&2 || true; }
  [ ! -s "$work/err" ] || fail "/$format says: $(cat "$work/err")"
  # Into a pipe, and the switch in another case.
  status=0
  (cd "$spool" && "$run" "$tavrin" "/${format^^}" "/clock=$now" | cat >"$work/piped") 2>"$work/err" || status=$?
  [ "$status" = 0 ] || fail "/${format^^} into a pipe: exit $status"
  cmp -s "$work/piped" "$expected" || fail "/${format^^} into a pipe differs from the Linux edition's"
done

# What cannot be asked together: exit 2, the reason on standard error.
for arguments in "/json /metrics" "/json /bogus" "/metrics /clock=soon"; do
  status=0
  # shellcheck disable=SC2086
  (cd "$spool" && "$run" "$tavrin" $arguments) >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 2 ] || fail "$arguments: exit $status, not 2"
  [ ! -s "$work/out" ] || fail "$arguments writes to standard output"
  grep -q '^Tavrin: ' "$work/err" || fail "$arguments gives no reason: $(cat "$work/err")"
done

[ "$failures" = 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "all checks passed"
