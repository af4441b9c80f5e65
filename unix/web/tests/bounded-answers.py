#!/usr/bin/env python3
"""tavrin-web over a history of 2,000,000 sessions: /api/sessions answers
pages of at most 10,000 and says where the next one begins, --sessions
streams every row (as a table and as JSON) to /dev/null, and neither the
server nor the command grows past a bounded peak of memory. Prints the
peaks. Run as root in a network namespace of its own:
    unshare -n bounded-answers.py TAVRIN_WEB
"""
import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

ROWS = 2_000_000
BOUND_KB = 200 * 1024  # peak resident memory allowed, each process
PORT = 8513

web = os.path.abspath(sys.argv[1])
failures = []


def fail(text):
    print('FAIL: ' + text, file=sys.stderr)
    failures.append(text)


KEY = None  # the history's key, as the administrator sends it


def get(path):
    request = urllib.request.Request(f'http://127.0.0.1:{PORT}{path}')
    if KEY:
        request.add_header('Authorization', 'Bearer ' + KEY)
    try:
        with urllib.request.urlopen(request, timeout=60) as answer:
            return answer.status, answer.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def peak_kb(pid):
    with open(f'/proc/{pid}/status') as status:
        for line in status:
            if line.startswith('VmHWM:'):
                return int(line.split()[1])
    return 0


def run_measured(args):
    """Runs a command to its end, stdout to /dev/null; its status and peak (KiB)."""
    with open(os.devnull, 'wb') as null:
        child = subprocess.Popen(args, stdout=null)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
    return child.returncode, usage.ru_maxrss


def fill(db):
    """The rows, in a process of their own: its cache would count towards the
    peak of every command this one starts later (Linux carries the peak
    across exec)."""
    pid = os.fork()
    if pid == 0:
        try:
            connection = sqlite3.connect(db)
            # One statement, made inside SQLite, with room for the indexes.
            connection.execute('PRAGMA cache_size = -262144')
            connection.execute('PRAGMA synchronous = OFF')
            connection.execute(
                'WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1)'
                ' INSERT INTO sessions (site, host, user, terminal, login, ended, end_reason, last_seen)'
                " SELECT 'office', 'pc' || (i % 250), 'u' || (i % 5000), 'pts/' || (i % 8), ?2 + i, ?2 + i + 3600, 'logout',"
                ' ?2 + i + 3500 FROM n', (ROWS, 1773153000 - ROWS))
            connection.commit()
            connection.close()
            os._exit(0)
        finally:
            os._exit(1)
    _, status = os.waitpid(pid, 0)
    if status != 0:
        sys.exit('the rows could not be written')


def start(spool, db, tries):
    """The recorder and its page, once it answers (tries tenths of a second
    at most)."""
    server = subprocess.Popen([web, f'--spool={spool}', f'--database={db}', '--site=office', f'--listen=127.0.0.1:{PORT}'])
    for _ in range(tries):
        try:
            if get('/api/access')[0] == 200:
                break
        except OSError:
            time.sleep(0.1)
    return server


def main():
    subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)
    work = tempfile.mkdtemp()
    spool = os.path.join(work, 'spool')
    os.mkdir(spool)
    db = os.path.join(work, 'history.sqlite')

    # The recorder makes the database; the rows go in in one transaction.
    server = start(spool, db, 100)
    try:
        server.send_signal(signal.SIGTERM)
        server.wait(30)
        started = time.monotonic()
        fill(db)
        print(f'{ROWS} rows written in {time.monotonic() - started:.1f} s')
        global KEY
        with open(db + '.key') as key:
            KEY = key.read().strip()

        server = start(spool, db, 300)

        status, body = get('/api/sessions')
        document = json.loads(body) if status == 200 else {}
        if status != 200 or len(document['sessions']) != 1000 or document.get('next_offset') != 1000 \
                or document.get('more') is not True:
            fail(f'the first page without a filter: {status} {body[:200]!r}')
        for offset in (0, 10_000, ROWS // 2, ROWS - 10_000, ROWS - 5):
            status, body = get(f'/api/sessions?limit=10000&offset={offset}')
            if status != 200:
                fail(f'the page at {offset}: {status} {body[:200]!r}')
                continue
            document = json.loads(body)
            expected = min(10_000, ROWS - offset)
            if len(document['sessions']) != expected:
                fail(f'the page at {offset} holds {len(document["sessions"])} sessions, not {expected}')
            if document['more'] != (offset + expected < ROWS):
                fail(f'the page at {offset} says more: {document["more"]}')
            # Newest login first: row i logged in at the start plus i seconds.
            if document['sessions'] and document['sessions'][0]['user'] != f'u{(ROWS - 1 - offset) % 5000}':
                fail(f'the page at {offset} begins with {document["sessions"][0]["user"]}')
        for limit in ('10001', '0', 'all'):
            status, _ = get(f'/api/sessions?limit={limit}')
            if status != 400:
                fail(f'limit={limit}: {status}, not 400')
        # The usage of everything: a range longer than the server counts is
        # refused with its reason.
        status, body = get('/api/usage?from=1970-01-02&to=2030-01-01')
        if status != 400 or b'at most' not in body:
            fail(f'the usage of sixty years: {status} {body[:200]!r}')
        # The longest range it counts: as the rows come, or over its time and
        # refused; never the whole table in memory.
        status, body = get('/api/usage?from=2025-03-01&to=2026-03-31')
        print(f'/api/usage over {ROWS} rows: {status}')
        if status not in (200, 503):
            fail(f'the usage of a year: {status} {body[:200]!r}')
        server_peak = peak_kb(server.pid)
        print(f'server peak resident memory: {server_peak / 1024:.1f} MiB')
        if server_peak > BOUND_KB:
            fail(f'the server grew to {server_peak} KiB')
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(30)

    for args, name in (([web, '--sessions', f'--database={db}'], 'table'),
                       ([web, '--sessions', f'--database={db}', '--json'], 'JSON')):
        started = time.monotonic()
        status, peak = run_measured(args)
        print(f'--sessions as {name}: exit {status}, {time.monotonic() - started:.1f} s, '
              f'peak resident memory {peak / 1024:.1f} MiB')
        if status != 0:
            fail(f'--sessions as {name} exits {status}')
        if peak > BOUND_KB:
            fail(f'--sessions as {name} grew to {peak} KiB')

    subprocess.run(['rm', '-rf', work])
    if failures:
        sys.exit(1)
    print('all passed')


main()
