#!/usr/bin/env bash
# Tavrin --json and --metrics as a script or a timer runs them: the test
# spool's document and page byte for byte in every locale and zone, the
# document against its schema, the page through promtool (no error, no lint
# remark), and the failures a script must be able to tell apart.
#   export-program.sh TAVRIN SOURCE_DIR
set -euo pipefail
tavrin=$1
source_dir=$2
export_dir=$source_dir/viewer/tests/export
schema=$source_dir/viewer/tavrin-spool.schema.json
now=1773153000 # 2026-03-10T14:30:00Z, the clock the spool's times are set against

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
spool=$work/spool
mkdir "$spool"
python3 "$export_dir/make-spool.py" "$spool" "$now"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs Tavrin in the spool with the environment given before the arguments,
# as a shell without a screen would; stdout, stderr and status in $work.
run() {
  local status=0
  (cd "$spool" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@") \
    >"$work/out" 2>"$work/err" || status=$?
  echo "$status" >"$work/status"
}

expect_run() { # label status expected-stdout-file
  local label=$1 status=$2 expected=$3
  [ "$(cat "$work/status")" = "$status" ] || fail "$label: exit $(cat "$work/status"), not $status"
  if [ -n "$expected" ]; then
    cmp -s "$work/out" "$expected" || { fail "$label: output differs from $expected"; diff "$expected" "$work/out" | head -20 >&2 || true; }
  fi
}

validate_json() { # file
  python3 - "$schema" "$1" <<'PY'
import json, sys
import jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
with open(sys.argv[2], 'rb') as f:
    document = json.loads(f.read().decode('utf-8'))
jsonschema.Draft202012Validator(schema).validate(document)
PY
}

check_metrics() { # file
  local report
  report=$(promtool check metrics <"$1" 2>&1) || { fail "promtool rejects $1: $report"; return; }
  [ -z "$report" ] || fail "promtool remarks on $1: $report"
}

# The same bytes whatever the locale, the zone and the screen: the export
# never starts Qt's GUI, so even a display that cannot be opened is no matter.
for setting in "LC_ALL=C TZ=UTC" "LC_ALL=en_US.UTF-8 TZ=America/New_York" "LC_ALL=C.UTF-8 TZ=Asia/Kolkata" \
               "LC_ALL=C TZ=UTC DISPLAY=:12345 QT_QPA_PLATFORM=xcb"; do
  # shellcheck disable=SC2086
  run $setting "$tavrin" --json --clock=$now
  expect_run "--json ($setting)" 0 "$export_dir/expected.json"
  [ ! -s "$work/err" ] || fail "--json ($setting) says: $(cat "$work/err")"
  # shellcheck disable=SC2086
  run $setting "$tavrin" --metrics --clock=$now
  expect_run "--metrics ($setting)" 0 "$export_dir/expected.prom"
  [ ! -s "$work/err" ] || fail "--metrics ($setting) says: $(cat "$work/err")"
done

validate_json "$export_dir/expected.json" || fail "expected.json does not match the schema"
check_metrics "$export_dir/expected.prom"

# On the real clock every host is down and the output differs, but it is
# still what the schema and promtool accept.
run LC_ALL=C "$tavrin" --json
expect_run "--json now" 0 ""
validate_json "$work/out" || fail "--json now does not match the schema"
grep -q '"up": true' "$work/out" && fail "--json now shows a host up"
run LC_ALL=C "$tavrin" --metrics
expect_run "--metrics now" 0 ""
cp "$work/out" "$work/now.prom"
check_metrics "$work/now.prom"

# A document that breaks the schema is caught: the check itself works.
sed 's/"users": 36/"users": "36"/' "$export_dir/expected.json" >"$work/broken.json"
validate_json "$work/broken.json" 2>/dev/null && fail "the schema accepts users as a string"

# A spool directory that cannot be read: exit 1, the reason on stderr,
# nothing on stdout.
chmod 0700 "$spool"
for format in --json --metrics; do
  status=0
  (cd "$spool" && setpriv --reuid=nobody --regid=nogroup --clear-groups "$tavrin" "$format") \
    >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 1 ] || fail "$format in an unreadable spool: exit $status, not 1"
  [ ! -s "$work/out" ] || fail "$format in an unreadable spool writes: $(head -c 200 "$work/out")"
  grep -q '^Tavrin: .*[Pp]ermission denied' "$work/err" || fail "$format in an unreadable spool says: $(cat "$work/err")"
done
chmod 0755 "$spool"

# Output that cannot be written is a failure too, not a silent success.
status=0
(cd "$spool" && "$tavrin" --json --clock=$now >/dev/full 2>"$work/err") || status=$?
[ "$status" = 1 ] || fail "--json to a full disk: exit $status, not 1"
grep -q '^Tavrin: cannot write' "$work/err" || fail "--json to a full disk says: $(cat "$work/err")"

# What cannot be asked together.
for arguments in "--json --metrics" "--json --users" "--clock=$now" "--json --clock=soon" \
  "--json --clock=253402300800"; do
  # shellcheck disable=SC2086
  run LC_ALL=C "$tavrin" $arguments
  expect_run "$arguments" 2 ""
  [ ! -s "$work/out" ] || fail "$arguments writes to stdout"
  grep -q '^Tavrin: ' "$work/err" || fail "$arguments gives no reason"
done

[ "$failures" = 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "all checks passed"
