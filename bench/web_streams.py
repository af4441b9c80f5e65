#!/usr/bin/python3
# 200 open pages on one tavrin-web: each holds an event stream; one spool
# change must reach every one. Prints the server's memory (VmRSS, and its
# threads) before the pages, with them open, and how long until the last
# page was told. Runs the server inside a network namespace of its own:
#
#   unshare -n bench/web_streams.py BUILD_DIR [PAGES]
import os
import select
import socket
import subprocess
import sys
import tempfile
import time

build = sys.argv[1]
pages = int(sys.argv[2]) if len(sys.argv) > 2 else 200
subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)
work = tempfile.mkdtemp(prefix='tavrin-streams-')
spool = os.path.join(work, 'spool')
os.mkdir(spool)
server = subprocess.Popen([os.path.join(build, 'unix/web/tavrin-web'), '--spool=' + spool,
                           '--database=' + os.path.join(work, 'h.sqlite'), '--listen=127.0.0.1:8513'])


def status(field):
    for line in open(f'/proc/{server.pid}/status'):
        if line.startswith(field + ':'):
            return line.split(':', 1)[1].strip()


try:
    for _ in range(100):
        try:
            socket.create_connection(('127.0.0.1', 8513), 1).close()
            break
        except OSError:
            time.sleep(0.05)
    print(f'before the pages: VmRSS {status("VmRSS")}, threads {status("Threads")}')
    streams = []
    for i in range(pages):
        s = socket.create_connection(('127.0.0.1', 8513), 5)
        s.sendall(b'GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n')
        streams.append(s)
    seen = {s: b'' for s in streams}
    deadline = time.time() + 20
    while time.time() < deadline and not all(b'data: 0\n\n' in v for v in seen.values()):
        for s in select.select(streams, [], [], 0.5)[0]:
            seen[s] += s.recv(65536)
    opened = sum(b'data: 0\n\n' in v for v in seen.values())
    print(f'{opened} of {pages} pages have their stream open')
    print(f'with the pages: VmRSS {status("VmRSS")}, threads {status("Threads")}')
    # One change: a record renamed into place, as the daemon stores one.
    path = os.path.join(spool, '.tmp')
    with open(path, 'wb') as f:
        f.write(bytes([1, 1, 0, 0]) + b'\0' * 8 + b'newhost'.ljust(32, b'\0') + b'\0' * 16)
    start = time.time()
    os.rename(path, os.path.join(spool, 'whod.newhost'))
    told = set()
    deadline = time.time() + 20
    while time.time() < deadline and len(told) < pages:
        for s in select.select(streams, [], [], 0.5)[0]:
            seen[s] += s.recv(65536)
            if b'data: 1\n\n' in seen[s]:
                told.add(s)
    print(f'{len(told)} of {pages} pages told of the change, the last after {time.time() - start:.3f} s')
    print(f'after: VmRSS {status("VmRSS")}, threads {status("Threads")}')
    for s in streams:
        s.close()
    sys.exit(0 if len(told) == pages else 1)
finally:
    server.terminate()
    server.wait()
