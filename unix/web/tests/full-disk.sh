#!/usr/bin/env bash
# tavrin-web on a database whose disk fills up: the recorder keeps running
# and the page keeps answering; what it records meanwhile is written, once,
# when there is room again; a recorder started while the disk is full starts
# all the same; and a second recorder on the same database is refused before
# it touches it. Run as root in mount and network namespaces of its own:
#   unshare -m -n full-disk.sh TAVRIN_WEB
set -euo pipefail
. "$(dirname "$0")/spoolrecord.sh"
web=$1

work=$(mktemp -d)
recorder=
cleanup() {
  [ -z "$recorder" ] || kill "$recorder" 2>/dev/null || true
  [ -z "$recorder" ] || wait "$recorder" 2>/dev/null || true
  umount "$work/disk" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip link set lo up
spool=$work/spool
mkdir "$spool" "$work/disk"
mount -t tmpfs -o size=1m tavrin-full "$work/disk"
db=$work/disk/history.sqlite
now=$(date +%s)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

#   put HOST RECV UPTIME [LINE:USER:LOGIN ...]
put() { local host=$1; shift; put_record "$spool" "whod.$host" "$host" "$@"; }

sessions() { "$web" --sessions --database="$db" --json 2>/dev/null || true; }

# Waits up to N s for the history to hold TEXT as many times as given.
wait_for() { # text times seconds
  for _ in $(seq $(($3 * 10))); do
    [ "$(sessions | grep -cF -- "$1")" = "$2" ] && return 0
    sleep 0.1
  done
  fail "'$1' is not $2 times in the history within $3 s: $(sessions)"
}

page_answers() { # path; the history's key as the administrator sends it
  python3 - "$1" "$db.key" <<'PY'
import os, sys, urllib.request
request = urllib.request.Request('http://127.0.0.1:8513' + sys.argv[1])
if os.path.exists(sys.argv[2]):
    request.add_header('Authorization', 'Bearer ' + open(sys.argv[2]).read().strip())
with urllib.request.urlopen(request, timeout=10) as r:
    sys.exit(0 if r.status == 200 else 1)
PY
}

start() {
  "$web" --spool="$spool" --database="$db" --listen=127.0.0.1:8513 2>>"$work/recorder.err" &
  recorder=$!
  for _ in $(seq 100); do page_answers /api/now 2>/dev/null && return 0; sleep 0.1; done
  fail "the page does not answer"
}

put pc1 $((now - 30)) 5000 "pts/0:alice:$((now - 3600))"
start
wait_for '"user": "alice"' 1 10

# A second recorder on the same database: refused at once, and the first
# one's open session is not ended.
status=0
timeout 10 "$web" --spool="$spool" --database="$db" --listen=127.0.0.1:8514 >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "a second recorder: exit $status, not 1"
grep -q "another tavrin-web records into it already" "$work/err" || fail "the second recorder's report: $(cat "$work/err")"
sessions | grep -q '"end_reason"' && fail "the second recorder ended a session: $(sessions)"

# The disk fills up.
dd if=/dev/zero of="$work/disk/fill" bs=4k >/dev/null 2>&1 || true
put pc1 $((now - 20)) 5010 "pts/0:alice:$((now - 3600))" "pts/1:bob:$((now - 15))"
sleep 1
put pc1 $((now - 10)) 5020 "pts/1:bob:$((now - 15))"
sleep 2
kill -0 "$recorder" 2>/dev/null || fail "the recorder stopped when the disk was full: $(cat "$work/recorder.err")"
page_answers /api/now || fail "the page does not answer while the disk is full"
page_answers '/api/sessions?limit=5' || fail "the history does not answer while the disk is full"
grep -q 'recording goes on in memory' "$work/recorder.err" || fail "the failure is not said: $(cat "$work/recorder.err")"

# Started again while the disk is still full: it runs.
kill -TERM "$recorder"
wait "$recorder" || fail "the recorder stopped by SIGTERM exits $?"
recorder=
start
sleep 2
kill -0 "$recorder" 2>/dev/null || fail "a recorder started on a full disk stopped: $(cat "$work/recorder.err")"
put pc1 $((now - 5)) 5025 "pts/1:bob:$((now - 15))" "pts/2:carol:$((now - 6))"
sleep 1

# Room again: within the minute's retry everything is written, once.
rm -f "$work/disk/fill"
wait_for '"user": "carol"' 1 75
wait_for '"user": "bob"' 1 5
[ "$(grep -c 'written again' "$work/recorder.err")" = 1 ] || fail "catching up is not said once: $(cat "$work/recorder.err")"
[ "$(grep -c 'recording goes on in memory' "$work/recorder.err")" = 2 ] \
  || fail "the failure is not said once a run: $(cat "$work/recorder.err")"
kill -TERM "$recorder"
status=0
wait "$recorder" || status=$?
recorder=
[ "$status" = 0 ] || fail "the recorder stopped by SIGTERM exits $status"

[ "$failures" = 0 ] || { echo "$failures failure(s)" >&2; cat "$work/recorder.err" >&2; exit 1; }
echo "all passed"
