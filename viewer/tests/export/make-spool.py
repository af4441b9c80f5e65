#!/usr/bin/env python3
"""Writes the spool that both editions' --json and --metrics tests read:
odd host names (a quote and a backslash, a newline and a tab, Windows-1252
bytes, all 32 bytes used), down hosts, two 42-entry records, "LOGIN"
entries, our daemon's own file and a BSD peer's. Modification times are set
against NOW, the clock the programs are given. File names stay plain so that
Windows opens them too.

    make-spool.py DIRECTORY NOW
"""
import os
import struct
import sys

directory, now = sys.argv[1], int(sys.argv[2])
HOUR, DAY = 3600, 86400


def record(host, send, recv, loads, boot, entries):
    # Spool files hold their 32-bit fields little-endian.
    data = struct.pack('<BBhii32s3ii', 1, 1, 0, send, recv, host, *loads, boot)
    for line, name, login, idle in entries:
        data += struct.pack('<8s8sii', line, name, login, idle)
    return data


def write(name, data, modified):
    path = os.path.join(directory, name)
    with open(path, 'wb') as f:
        f.write(data)
    os.utime(path, (modified, modified))


def full_entries():
    entries = []
    for i in range(42):
        name = b'LOGIN' if i % 7 == 3 else b'u%02d' % i
        entries.append((b'tty%02d' % i, name, now - HOUR * i, 61 * i))
    entries[0] = (b'tty\\0', b'o"ne\\il', now - 90, 0)
    entries[1] = (b'console8', b'fullname', now - 2 * DAY, 2 * DAY + 5)
    return entries


write('whod.bsd', record(b'bsd"quote\\back', now - 120, now - 100, (12, 8, 5), now - 5 * DAY - 3661,
                         [(b'ttyp0', b'root', now - 2 * HOUR, 125), (b'ttyp1', b'LOGIN', now - 60, 0)]),
      now - 100)
write('whod.cafe', record(b'caf\xe9 \x80', 2 * HOUR, now - 1200, (1, 2, 3), 0,
                          [(b'win95', b'b\xf6rje', now - HOUR, 0)]),
      now - 1200)
write('whod.full', record(b'accounts-department-workstation1', 4 * DAY + 7, now - 30, (100, 99, 98), 0,
                          full_entries()),
      now - 30)
write('whod.gone42', record(b'gone42', 600, now - 540, (7, 8, 9), 0, full_entries()), now - 540)
write('whod.nl', record(b'line\nbreak\ttab', 5, now - 5, (0, 0, 0), 0, []), now - 5)
write('whod.pc1', record(b'pc1', 3 * HOUR, 0, (37, 35, 0), 0, [(b'win95', b'alice', now - 3 * HOUR, 0)]),
      now - 60)
