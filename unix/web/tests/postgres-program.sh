#!/usr/bin/env bash
# tavrin-web over PostgreSQL, as an organisation runs it: a server of the
# test's own (initdb as nobody in a temporary folder, a Unix socket only, no
# TCP port), the roles the README gives, passwords from a password file.
# Two sites' recorders write one database at once; --sessions answers across
# sites and per site; a second recorder of a site is refused; the server
# stopped while a logout and a login happen loses neither; --import copies a
# site's SQLite past in once however often it runs; what cannot be reached,
# a wrong password and a newer schema end with status 1 and say why.
#   postgres-program.sh TAVRIN_WEB SOURCE_DIR
set -euo pipefail
web=$1
source_dir=$2

bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
work=$(mktemp -d)
chmod 755 "$work"
pg=$work/pg
recorders=()
cleanup() {
  for pid in "${recorders[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ ! -d "$pg/data" ] || runuser -u nobody -- "$bin/pg_ctl" -D "$pg/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

as_nobody() { (cd / && runuser -u nobody -- "$@"); }
pg_start() {
  as_nobody "$bin/pg_ctl" -D "$pg/data" -l "$pg/log" -w -t 60 \
    -o "-c listen_addresses='' -c unix_socket_directories='$pg' -c fsync=off" start >/dev/null
}
pg_stop() { as_nobody "$bin/pg_ctl" -D "$pg/data" -m fast -w stop >/dev/null; }
psql_as() { # database sql: as the superuser
  "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$pg" -U tavrin -d "$1" -c "$2" >/dev/null
}

ip link set lo up
mkdir "$pg"
chown nobody:nogroup "$pg"
as_nobody "$bin/initdb" -D "$pg/data" -U tavrin -A trust -E UTF8 --locale=C --no-sync >/dev/null
printf 'local all tavrin trust\nlocal all all scram-sha-256\n' >"$pg/data/pg_hba.conf"
pg_start

# The roles of the README: the recorder owns its database and makes its
# tables; the reader may only read them, the key among them.
sed -n '/^-- tavrin-web roles: begin/,/^-- tavrin-web roles: end/p' "$source_dir/README.md" >"$work/roles.sql"
grep -q 'CREATE ROLE' "$work/roles.sql" || fail "the README gives no roles"
"$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$pg" -U tavrin -d postgres -f "$work/roles.sql" >/dev/null
psql_as postgres "ALTER ROLE tavrin_recorder PASSWORD 'recorder secret'; ALTER ROLE tavrin_reader PASSWORD 'reader secret'"
printf '%s:*:*:tavrin_recorder:recorder secret\n%s:*:*:tavrin_reader:reader secret\n' "$pg" "$pg" >"$work/pgpass"
chmod 600 "$work/pgpass"
export PGPASSFILE=$work/pgpass
rec="postgresql:///tavrin?host=$pg&user=tavrin_recorder"
db="host=$pg dbname=tavrin user=tavrin_reader"

now=$(date +%s)
. "$(dirname "$0")/spoolrecord.sh"
put() { put_record "$@"; }

q() { # runs a query; stdout, stderr and status in $work
  local status=0
  "$web" --sessions "$@" >"$work/out" 2>"$work/err" || status=$?
  echo "$status" >"$work/status"
}
# "site host user terminal end_reason" a line, oldest login first.
rows() {
  q --database="$db" --json "$@"
  python3 -c '
import json, sys
for s in json.load(open(sys.argv[1]))["sessions"]:
    print(s["site"], s["host"], s["user"], s["terminal"], s.get("end_reason", "open"), s["login"], s.get("end", "-"))
' "$work/out"
}
wait_rows() { # expected args...: 30 s and more
  local expected=$1
  shift
  for _ in $(seq 60); do
    [ "$(rows "$@" 2>/dev/null)" = "$expected" ] && return 0
    sleep 0.2
  done
  fail "--sessions $* gave $(rows "$@" 2>&1), not $expected; the recorders said: $(cat "$work"/*.err)"
}
utc() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%SZ; }
expect_status() { # status what args...
  local want=$1 what=$2 status=0
  shift 2
  "$web" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
  [ "$status" = "$want" ] || fail "$what: exit $status, not $want: $(cat "$work/err")"
}

# Two sites, one database.
mkdir "$work/lab" "$work/town"
put "$work/lab" whod.pc1 pc1 $((now - 30)) 5000 "pts/0:alice:$((now - 3600))"
put "$work/town" whod.pc9 pc9 $((now - 20)) 800 "tty1:carol:$((now - 600))"
"$web" --spool="$work/lab" --database="$rec" --site=lab --listen=:8601 2>"$work/lab.err" &
recorders+=($!)
"$web" --spool="$work/town" --database="$rec" --site=town --listen=:8602 2>"$work/town.err" &
recorders+=($!)
wait_rows "lab pc1 alice pts/0 open $(utc $((now - 3600))) -
town pc9 carol tty1 open $(utc $((now - 600))) -"
wait_rows "town pc9 carol tty1 open $(utc $((now - 600))) -" --site=town
[ "$(rows --site=nowhere)" = "" ] || fail "a site without rows gives $(rows --site=nowhere)"

# The central page: no spool, no recorder, every site's present from the
# database, a change at one site told to its open pages at once.
"$web" --page-only --database="$db" --listen=127.0.0.1:8610 2>"$work/page.err" &
recorders+=($!)
get() { curl -s -o "$work/body" -w '%{http_code}' "http://127.0.0.1:8610$1" || true; }
for _ in $(seq 100); do [ "$(get /api/sites)" = 200 ] && grep -q '"town"' "$work/body" && break; sleep 0.2; done
python3 - "$work/body" <<'PY' || fail "/api/sites: $(cat "$work/body")"
import json, sys
sites = json.load(open(sys.argv[1]))["sites"]
assert [(s["site"], s["up"], s["in_use"], s["free"], s["down"]) for s in sites] == [("lab", 1, 1, 0, 0), ("town", 1, 1, 0, 0)], sites
assert all(s["written"].endswith("Z") for s in sites), sites
PY
[ "$(get '/api/now?site=town')" = 200 ] && python3 -c '
import json, sys
hosts = json.load(open(sys.argv[1]))["hosts"]
assert [(h["host"], [s["user"] for s in h["sessions"]]) for h in hosts] == [("pc9", ["carol"])], hosts
' "$work/body" || fail "/api/now?site=town: $(cat "$work/body")"
[ "$(get '/api/now?site=nowhere')" = 404 ] || fail "/api/now of an unknown site: $(cat "$work/body")"
curl -s -N --max-time 8 "http://127.0.0.1:8610/api/events" >"$work/events" 2>/dev/null &
events=$!
sleep 1
# Two changes at once: the second, within the present's spacing, is not
# left for the minute's check.
put "$work/town" whod.pc9 pc9 $((now - 19)) 801 "tty1:carol:$((now - 600))" "tty2:gina:$((now - 5))"
put "$work/town" whod.pc9 pc9 $((now - 18)) 802 "tty1:carol:$((now - 600))" "tty2:gina:$((now - 5))" \
  "tty3:hank:$((now - 4))"
for _ in $(seq 50); do
  [ "$(get '/api/now?site=town')" = 200 ] && grep -q hank "$work/body" && break
  sleep 0.2
done
grep -q gina "$work/body" && grep -q hank "$work/body" \
  || fail "town's new users are not in its present: $(cat "$work/body")"
wait "$events" || true
[ "$(grep -c '^event: change' "$work/events")" -ge 2 ] || fail "the page was not told of town's change: $(cat "$work/events")"

# A second recorder of a site is refused before it writes.
expect_status 1 "a second recorder of the site" --spool="$work/lab" --database="$rec" --site=lab --listen=:8603
grep -q 'the site "lab" is recorded already by another tavrin-web; one recorder per site' "$work/err" \
  || fail "the second recorder says: $(cat "$work/err")"

# The server goes away while alice logs out and dave logs in at pc1; it
# comes back; both are written once, with the times the records gave.
pg_stop
for ask in /api/sites '/api/now?site=town'; do
  [ "$(get "$ask")" = 503 ] && python3 -c '
import json, sys
said = json.load(open(sys.argv[1]))
assert said["error"] == "unreachable" and said["message"].startswith("the database is unreachable: "), said
' "$work/body" || fail "$ask without the database: $(cat "$work/body")"
done
put "$work/lab" whod.pc1 pc1 $((now - 10)) 5020 "pts/1:dave:$((now - 15))"
for _ in $(seq 100); do grep -q 'recording goes on in memory' "$work/lab.err" && break; sleep 0.1; done
grep -q 'recording goes on in memory' "$work/lab.err" || fail "the recorder does not say it waits: $(cat "$work/lab.err")"
sleep 3
pg_start
wait_rows "lab pc1 alice pts/0 logout $(utc $((now - 3600))) $(utc $((now - 10)))
town pc9 carol tty1 open $(utc $((now - 600))) -
lab pc1 dave pts/1 open $(utc $((now - 15))) -
town pc9 gina tty2 open $(utc $((now - 5))) -
town pc9 hank tty3 open $(utc $((now - 4))) -"
for _ in $(seq 100); do grep -q 'written again' "$work/lab.err" && break; sleep 0.1; done
[ "$(grep -c 'recording goes on in memory' "$work/lab.err")" = 1 ] || fail "the wait is not said once: $(cat "$work/lab.err")"
[ "$(grep -c 'written again' "$work/lab.err")" = 1 ] || fail "the catching up is not said once: $(cat "$work/lab.err")"
count=$("$bin/psql" -X -At -h "$pg" -U tavrin -d tavrin -c "SELECT count(*) FROM sessions WHERE \"user\" IN ('alice', 'dave')")
[ "$count" = 2 ] || fail "alice and dave are $count rows, not 2"
! grep -q 'secret' "$work/lab.err" "$work/town.err" || fail "a password reached the log"

# The key is the database's: --key gives the same one to every reader.
expect_status 0 "--key" --key --database="$db"
grep -qxE '[0-9a-f]{64}' "$work/out" || fail "--key gives $(cat "$work/out")"

# An SQLite history of before sites moved in as the site "old", twice.
python3 - "$work/old.sqlite" "$now" <<'PY'
import sqlite3, sys
c = sqlite3.connect(sys.argv[1]); now = int(sys.argv[2])
c.executescript("""
CREATE TABLE sessions (id INTEGER PRIMARY KEY, host TEXT NOT NULL, user TEXT NOT NULL, terminal TEXT NOT NULL,
    login INTEGER NOT NULL, ended INTEGER, end_reason TEXT, last_seen INTEGER NOT NULL,
    UNIQUE (host, user, terminal, login));
CREATE INDEX sessions_by_user ON sessions (user, login);
CREATE INDEX sessions_by_login ON sessions (login);
CREATE INDEX sessions_open ON sessions (host) WHERE ended IS NULL;
CREATE TABLE host_periods (host TEXT NOT NULL, boot INTEGER NOT NULL, last_seen INTEGER NOT NULL,
    last_send INTEGER NOT NULL, PRIMARY KEY (host, boot));
PRAGMA application_id = 1413568082;
PRAGMA user_version = 1;
""")
c.execute("INSERT INTO sessions (host, user, terminal, login, ended, end_reason, last_seen) VALUES "
          "('old1', 'erin', 'tty1', ?, ?, 'logout', ?), ('old2', 'frank', 'tty2', ?, ?, 'host down', ?)",
          (now - 90000, now - 86400, now - 86500, now - 80000, now - 79000, now - 79000))
c.execute("INSERT INTO host_periods VALUES ('old1', ?, ?, 100)", (now - 95000, now - 86400))
c.commit()
PY
cp "$work/old.sqlite" "$work/old.before"
expect_status 0 "--import" --import="$work/old.sqlite" --database="$rec" --site=old
grep -q 'old.sqlite: 2 sessions read, 2 of them new in .* as the site "old"' "$work/err" || fail "--import says: $(cat "$work/err")"
expect_status 0 "--import again" --import="$work/old.sqlite" --database="$rec" --site=old
grep -q 'old.sqlite: 2 sessions read, 0 of them new' "$work/err" || fail "--import again says: $(cat "$work/err")"
cmp -s "$work/old.sqlite" "$work/old.before" || fail "--import changed the file"
[ "$(rows --site=old)" = "old old1 erin tty1 logout $(utc $((now - 90000))) $(utc $((now - 86400)))
old old2 frank tty2 host down $(utc $((now - 80000))) $(utc $((now - 79000)))" ] || fail "the imported rows: $(rows --site=old)"
count=$("$bin/psql" -X -At -h "$pg" -U tavrin -d tavrin -c "SELECT count(*) FROM host_periods WHERE site = 'old'")
[ "$count" = 1 ] || fail "the imported host periods are $count, not 1"
expect_status 1 "--import into a file" --import="$work/old.sqlite" --database="$work/new.sqlite"

# A history of this version's file moves in with each session's idle; one of
# before idle time has none to move (null).
python3 - "$work/idle.sqlite" "$now" <<'PY'
import sqlite3, sys
c = sqlite3.connect(sys.argv[1]); now = int(sys.argv[2])
c.executescript("""
CREATE TABLE sessions (id INTEGER PRIMARY KEY, site TEXT NOT NULL, host TEXT NOT NULL, user TEXT NOT NULL,
    terminal TEXT NOT NULL, login INTEGER NOT NULL, ended INTEGER, end_reason TEXT, last_seen INTEGER NOT NULL,
    idle INTEGER, idle_longest INTEGER, UNIQUE (site, host, user, terminal, login));
CREATE INDEX sessions_by_user ON sessions (user, login);
CREATE INDEX sessions_by_login ON sessions (login);
CREATE INDEX sessions_open ON sessions (site, host) WHERE ended IS NULL;
CREATE TABLE host_periods (site TEXT NOT NULL, host TEXT NOT NULL, boot INTEGER NOT NULL,
    last_seen INTEGER NOT NULL, last_send INTEGER NOT NULL, PRIMARY KEY (site, host, boot));
PRAGMA application_id = 1413568082;
PRAGMA user_version = 3;
""")
c.execute("INSERT INTO sessions (site, host, user, terminal, login, ended, end_reason, last_seen, idle, idle_longest)"
          " VALUES ('idle', 'idle1', 'gina', 'tty1', ?, ?, 'logout', ?, 5400, 3600)", (now - 50000, now - 40000, now - 40100))
c.commit()
PY
expect_status 0 "--import with idle" --import="$work/idle.sqlite" --database="$rec" --site=idle
q --database="$db" --json --site=idle
python3 -c 'import json, sys; print([(s["idle_seconds"], s["idle_longest_seconds"]) for s in json.load(open(sys.argv[1]))["sessions"]])' \
  "$work/out" | grep -qx '\[(5400, 3600)\]' || fail "the imported idle: $(cat "$work/out")"
q --database="$db" --json --site=old
python3 -c 'import json, sys; print([s["idle_seconds"] for s in json.load(open(sys.argv[1]))["sessions"]])' \
  "$work/out" | grep -qx '\[None, None\]' || fail "the idle of rows of before: $(cat "$work/out")"

# The reader reads, nothing more.
expect_status 1 "--import by the reader" --import="$work/old.sqlite" --database="$db" --site=other
grep -q 'permission denied' "$work/err" || fail "the reader's write says: $(cat "$work/err")"

# What cannot be used: status 1 and one line that says why, never a
# password, whichever way in (a question, the key, a recorder, an import).
printf '%s:*:*:tavrin_reader:bad-guess-42\n' "$pg" >"$work/wrongpass"
chmod 600 "$work/wrongpass"
psql_as postgres "CREATE DATABASE newer OWNER tavrin_recorder"
"$web" --import="$work/old.sqlite" --database="host=$pg dbname=newer user=tavrin_recorder" --site=x 2>/dev/null
psql_as newer "UPDATE tavrin_schema SET version = 9"
#   what | password file | database | what is said
refusals=(
  "an unreachable server|$PGPASSFILE|host=$work/nowhere dbname=tavrin|PostgreSQL database tavrin on $work/nowhere: cannot connect: connection to server on socket \"$work/nowhere/.s.PGSQL.5432\" failed: No such file or directory"
  "a wrong password|$work/wrongpass|$db|password authentication failed for user \"tavrin_reader\""
  "a newer schema|$PGPASSFILE|host=$pg dbname=newer user=tavrin_recorder|PostgreSQL database newer on $pg (user tavrin_recorder): written by a newer version of tavrin-web (schema 9, this one knows 2); left as it is"
)
ways=("--sessions" "--key" "--spool=$work/lab --site=lab2 --listen=127.0.0.1:8604" "--import=$work/old.sqlite --site=lab2")
for refusal in "${refusals[@]}"; do
  IFS='|' read -r what passfile database said <<<"$refusal"
  for way in "${ways[@]}"; do
    status=0
    # shellcheck disable=SC2086 # a way is several arguments
    PGPASSFILE=$passfile "$web" $way --database="$database" >"$work/out" 2>"$work/err" </dev/null || status=$?
    [ "$status" = 1 ] || fail "$what ($way): exit $status, not 1: $(cat "$work/err")"
    [ "$(wc -l <"$work/err")" = 1 ] && grep -q '^tavrin-web: ' "$work/err" \
      || fail "$what ($way): not one line: $(cat "$work/err")"
    grep -qF "$said" "$work/err" || fail "$what ($way) says: $(cat "$work/err")"
    ! grep -q 'bad-guess-42\|secret' "$work/err" || fail "$what ($way): a password reached the report"
  done
done

# A server that takes the connection and never answers (one off the
# network behaves so until TCP gives up, minutes later): given up on within
# the connection's time limit, status 1, said.
python3 - "$work/silent.port" <<'PY' &
import socket, sys, time
server = socket.socket()
server.bind(('127.0.0.1', 0))
server.listen(8)
open(sys.argv[1], 'w').write(str(server.getsockname()[1]))
held = []
end = time.monotonic() + 60
while time.monotonic() < end:
    server.settimeout(end - time.monotonic())
    try:
        held.append(server.accept()[0])
    except OSError:
        break
PY
silent=$!
recorders+=($silent)
for _ in $(seq 50); do [ -s "$work/silent.port" ] && break; sleep 0.1; done
status=0
timeout 40 "$web" --sessions --database="host=127.0.0.1 port=$(cat "$work/silent.port") dbname=tavrin" \
  >"$work/out" 2>"$work/err" </dev/null || status=$?
[ "$status" = 1 ] && grep -q 'cannot connect: .*timeout expired' "$work/err" \
  || fail "a server that never answers: exit $status: $(cat "$work/err")"
kill "$silent" 2>/dev/null || true
wait "$silent" 2>/dev/null || true
unset 'recorders[-1]'

for pid in "${recorders[@]}"; do
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" = 0 ] || fail "a recorder stopped by SIGTERM exits $status"
done
recorders=()
[ "$failures" = 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "tavrin-web over PostgreSQL: all checks passed"
