#!/usr/bin/env bash
# tavrin-web as the service and scripts run it: it records a spool it is
# given while records come and go, then --sessions answers from the database
# as text and as JSON (checked against its schema), and every failure a
# script must tell apart has its exit status: 2 for a bad argument, 1 for a
# database that cannot be read or written or is of a newer version.
#   sessions-program.sh TAVRIN_WEB SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/spoolrecord.sh"
web=$1
source_dir=$2
schema=$source_dir/viewer/tavrin-sessions.schema.json

work=$(mktemp -d)
recorder=
cleanup() {
  [ -z "$recorder" ] || kill "$recorder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
spool=$work/spool
mkdir "$spool"
now=$(date +%s)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A record as a daemon stores it: written beside, then renamed into place.
#   put NAME HOST RECV UPTIME [LINE:USER:LOGIN ...]
put() { put_record "$spool" "$@"; }

q() { # runs a query; stdout, stderr and status in $work
  local status=0
  "$web" --sessions "$@" >"$work/out" 2>"$work/err" || status=$?
  echo "$status" >"$work/status"
}

# Waits up to 10 s for a query's JSON to hold TEXT.
wait_for() { # text args...
  local text=$1
  shift
  for _ in $(seq 100); do
    q "$@"
    grep -qF -- "$text" "$work/out" && return 0
    sleep 0.1
  done
  fail "no '$text' from --sessions $* within 10 s: $(cat "$work/out" "$work/err")"
}

validate_json() { # file
  python3 - "$schema" "$1" <<'PY' || fail "$1 does not match the schema"
import json, sys
import jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
with open(sys.argv[2], 'rb') as f:
    document = json.loads(f.read().decode('utf-8'))
jsonschema.Draft202012Validator(schema).validate(document)
PY
}

utc() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%SZ; }

db=$work/history.sqlite
# alice has been idle 20 minutes.
put whod.pc1 pc1 $((now - 30)) 5000 "pts/0:alice:$((now - 3600)):1200" "tty2:LOGIN:$((now - 7200))"
put whod.pc2 pc2 $((now - 20)) 800 "tty1:bob:$((now - 600))"
printf 'junk' >"$spool/whod.junk"
# A file named by a peer to retitle the terminal that shows the report.
printf 'junk' >"$spool/whod."$'\x1b]0;owned\x07'

"$web" --spool="$spool" --database="$db" 2>"$work/recorder.err" &
recorder=$!
wait_for '"user": "alice"' --database="$db" --json
wait_for '"user": "bob"' --database="$db" --json
# A second recorder on the same port would answer half the pages: it is
# refused, and says why.
status=0
"$web" --spool="$spool" --database="$work/second.sqlite" 2>"$work/second.err" || status=$?
[ "$status" = 1 ] || fail "a second recorder on the port exits $status, not 1"
grep -qx 'tavrin-web: cannot listen on 0.0.0.0:8513: Address already in use' "$work/second.err" \
  || fail "a second recorder on the port says: $(cat "$work/second.err")"
# alice logs off: the next record of pc1 no longer lists her.
put whod.pc1 pc1 $((now - 10)) 5020
wait_for '"end_reason": "logout"' --database="$db" --json --user=alice
kill -TERM "$recorder"
status=0
wait "$recorder" || status=$?
recorder=
[ "$status" = 0 ] || fail "the recorder stopped by SIGTERM exits $status, not 0"
[ "$(grep -c 'whod.junk: holds no host record' "$work/recorder.err")" = 1 ] \
  || fail "the unreadable record is not said exactly once: $(cat "$work/recorder.err")"
[ "$(grep -cF 'whod.\x1b]0;owned\x07: holds no host record' "$work/recorder.err")" = 1 ] \
  || fail "the file named with control characters is not said with them escaped: $(cat -v "$work/recorder.err")"
! grep -q $'\x1b' "$work/recorder.err" || fail "a control character reached the report: $(cat -v "$work/recorder.err")"

q --database="$db" --json
validate_json "$work/out"
# alice was last listed by pc1's first record, received at now - 30.
# The recorder's site: the machine's host name, as no --site was given.
python3 - "$work/out" "$(utc $((now - 3600)))" "$(utc $((now - 10)))" "$(utc $((now - 30)))" \
  "$(utc $((now - 600)))" "$(utc $((now - 20)))" "$(hostname)" <<'PY' || fail "the document's sessions: $(cat "$work/out")"
import json, sys
doc = json.load(open(sys.argv[1]))
expected = [
    {"site": sys.argv[7], "host": "pc1", "user": "alice", "terminal": "pts/0", "login": sys.argv[2],
     "end": sys.argv[3], "end_reason": "logout", "last_seen": sys.argv[4], "idle_seconds": 1200,
     "idle_longest_seconds": 1200},
    {"site": sys.argv[7], "host": "pc2", "user": "bob", "terminal": "tty1", "login": sys.argv[5],
     "last_seen": sys.argv[6], "idle_seconds": 0, "idle_longest_seconds": 0},
]
assert doc["sessions"] == expected, doc["sessions"]
PY

# The history's key: made at the first start beside the database, 256 bits
# in hex, 0640 whatever the umask; --key prints it, and says why not.
key_file=$db.key
grep -qxE '[0-9a-f]{64}' "$key_file" || fail "the key file holds no key of 64 hex digits: $(cat "$key_file")"
[ "$(stat -c %a "$key_file")" = 640 ] || fail "the key file's mode is $(stat -c %a "$key_file"), not 640"
# Under the strictest umask too: the key file's mode is its own.
(umask 077 && exec "$web" --spool="$spool" --database="$work/strict.sqlite") 2>"$work/strict.err" &
recorder=$!
for _ in $(seq 100); do
  [ -e "$work/strict.sqlite.key" ] && break
  sleep 0.1
done
kill -TERM "$recorder"
wait "$recorder" || true
recorder=
[ "$(stat -c %a "$work/strict.sqlite.key" 2>&1)" = 640 ] \
  || fail "under umask 077 the key file's mode is $(stat -c %a "$work/strict.sqlite.key" 2>&1), not 640"
status=0
"$web" --key --database="$db" >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 0 ] || fail "--key exits $status: $(cat "$work/err")"
cmp -s "$work/out" "$key_file" || fail "--key prints '$(cat "$work/out")', not the key file's '$(cat "$key_file")'"
status=0
"$web" --key --database="$work/missing.sqlite" >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "--key without a key file exits $status, not 1"
[ ! -s "$work/out" ] || fail "--key without a key file printed: $(cat "$work/out")"
grep -qF "tavrin-web: the history's key: $work/missing.sqlite.key: No such file or directory (the recorder makes the key at its first start)" \
  "$work/err" || fail "--key's report of a missing key: $(cat "$work/err")"

# Filters: by user, by host, by range, at an instant; text and JSON agree.
check_hosts() { # expected "host user" lines, then query args
  local expected=$1
  shift
  q "$@" --json
  [ "$(cat "$work/status")" = 0 ] || fail "--sessions $* exits $(cat "$work/status")"
  local got
  got=$(python3 -c 'import json,sys; [print(s["host"], s["user"]) for s in json.load(open(sys.argv[1]))["sessions"]]' "$work/out")
  [ "$got" = "$expected" ] || fail "--sessions $*: '$got', not '$expected'"
  q "$@"
  [ "$(($(wc -l <"$work/out") - 2))" = "$(printf '%s' "$expected" | grep -c .)" ] \
    || fail "--sessions $* as text: $(cat "$work/out")"
}
check_hosts $'pc1 alice\npc2 bob' --database="$db"
check_hosts 'pc1 alice' --database="$db" --user=alice
check_hosts 'pc2 bob' --database="$db" --host=pc2
check_hosts '' --database="$db" --user=nobody
check_hosts 'pc1 alice' --database="$db" --at="$(utc $((now - 1800)))"
check_hosts $'pc1 alice\npc2 bob' --database="$db" --at="$(utc $((now - 300)))"
check_hosts 'pc2 bob' --database="$db" --from="$(utc $((now - 5)))"
check_hosts 'pc1 alice' --database="$db" --to="$(utc $((now - 1000)))"
check_hosts $'pc1 alice\npc2 bob' --database="$db" --from="$(date +%Y-%m-%d)"
q --database="$db" --user=alice
head -1 "$work/out" | grep -q '^Host  *User  *Terminal  *Login  *End  *How it ended  *Last seen$' \
  || fail "the table's titles: $(head -1 "$work/out")"
grep -q '^pc1  *alice  *pts/0  .*  logout  ' "$work/out" || fail "alice's row: $(cat "$work/out")"
tail -1 "$work/out" | grep -q '^Times in .* (UTC[+-][0-9][0-9]:[0-9][0-9])\.$' || fail "the zone's line: $(tail -1 "$work/out")"

# Exit statuses a script relies on.
expect_status() { # status label args...
  local expected=$1 label=$2
  shift 2
  local status=0
  "$web" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
  [ "$status" = "$expected" ] || fail "$label: exit $status, not $expected ($(cat "$work/err"))"
}
expect_status 2 "unknown option" --sessions --database="$db" --colour
expect_status 2 "a filter without --sessions" --user=alice
expect_status 2 "a time that is none" --sessions --database="$db" --at=noon
[ "$(wc -l <"$work/err")" = 1 ] || fail "a refused time in more than one line: $(cat "$work/err")"
# Long enough to exhaust a recursive matcher's stack: refused in one line.
expect_status 2 "a time of 50,000 digits" --sessions --database="$db" --from="$(printf '9%.0s' $(seq 50000))"
[ "$(cat "$work/err")" = "tavrin-web: --from: not a time (50000 characters; a time takes 64 at most) (tavrin-web --help shows the usage)" ] \
  || fail "the overlong time's report: $(head -c 200 "$work/err")"
expect_status 2 "a range backwards" --sessions --database="$db" --from=2026-03-10 --to=2026-03-09
expect_status 2 "no days" --keep=0
expect_status 1 "no database" --sessions --database="$work/missing.sqlite"
[ ! -e "$work/missing.sqlite" ] || fail "a query created the database"
expect_status 0 "help" --help

# A database of a newer version: refused by both sides, left as it is.
cp "$db" "$work/newer.sqlite"
python3 -c 'import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute("PRAGMA user_version = 7"); c.commit(); c.close()' "$work/newer.sqlite"
rm -f "$work/newer.sqlite-wal" "$work/newer.sqlite-shm"
cp "$work/newer.sqlite" "$work/newer.before"
expect_status 1 "a newer database, asked" --sessions --database="$work/newer.sqlite"
grep -q 'newer version' "$work/err" || fail "the newer database's report: $(cat "$work/err")"
expect_status 1 "a newer database, recorded into" --spool="$spool" --database="$work/newer.sqlite"
grep -q 'newer version of tavrin-web (schema 7, this one knows 3); left as it is' "$work/err" \
  || fail "the newer database's report: $(cat "$work/err")"
cmp -s "$work/newer.sqlite" "$work/newer.before" || fail "the newer database was altered"

# A database its user may not write: a report and exit 1, never a silent loss.
if [ "$(id -u)" = 0 ]; then
  # The recorder made its files for its owner alone (the folder is open to
  # others); this user is let read them.
  for f in "$db" "$db-wal" "$db-shm"; do
    [ "$(stat -c %a "$f")" = 600 ] || fail "$f: mode $(stat -c %a "$f"), not 600"
  done
  chmod 644 "$db" "$db-wal" "$db-shm"
  status=0
  setpriv --reuid=65534 --regid=65534 --clear-groups "$web" --spool="$spool" --database="$db" \
    >"$work/out" 2>"$work/err" </dev/null || status=$?
  [ "$status" = 1 ] || fail "an unwritable database: exit $status, not 1"
  grep -q "history.sqlite: cannot be written" "$work/err" || fail "the unwritable database's report: $(cat "$work/err")"
  # Nor the key, which is its group's.
  status=0
  setpriv --reuid=65534 --regid=65534 --clear-groups "$web" --key --database="$db" >"$work/out" 2>"$work/err" \
    || status=$?
  [ "$status" = 1 ] || fail "--key by a stranger exits $status, not 1"
  grep -q "history.sqlite.key: Permission denied" "$work/err" || fail "--key's report to a stranger: $(cat "$work/err")"
  # Reading needs no writing: the same user may still ask.
  status=0
  setpriv --reuid=65534 --regid=65534 --clear-groups "$web" --sessions --database="$db" >/dev/null 2>"$work/err" || status=$?
  [ "$status" = 0 ] || fail "a read-only database cannot be asked: exit $status: $(cat "$work/err")"
fi
expect_status 1 "a spool that is none" --spool="$work/nothing" --database="$work/other.sqlite"

[ "$failures" = 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "all passed"
