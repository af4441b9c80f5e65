#!/usr/bin/python3
# The office page over a /16 link's spool (65,536 hosts) and over a small
# office's (250 hosts) in headless Chromium: how long from opening the page to
# its first rows, from a key in the filter, a sort, a scroll or a switch of
# the page's part to their rows, and from a login's file to its row; the
# page's heap, the server's peak and its processor time while the spool is
# quiet. Each beside its target, and the first rows beside a bare read of the
# same files (open, read, close, in a plain loop). Inside a network namespace
# of its own:
#
#   unshare -n bench/web_page_large.py BUILD_DIR [HOSTS...]
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

build = sys.argv[1]
sizes = [int(a) for a in sys.argv[2:]] or [65536, 250]
subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)

# In the page: the time from an action to its rows drawn, polled each frame.
TIMED = """
    const done = arguments[arguments.length - 1];
    const act = new Function(arguments[0]), ready = new Function(arguments[1]);
    const t0 = performance.now();
    act();
    const poll = () => ready() ? done(performance.now() - t0)
                               : (performance.now() - t0 > 60000 ? done(-1) : requestAnimationFrame(poll));
    requestAnimationFrame(poll);"""
FIRST = '(document.querySelector("#uptime tbody tr.row td") || {}).textContent'


def write_spool(spool, hosts):
    now = int(time.time())
    for i in range(hosts):
        users = 1 + i % 3
        data = struct.pack('<BBxxii32s3ii', 1, 1, 3600 + i, now, b'host%d' % i, 37, 35, i % 100, 0)
        for u in range(users):
            data += struct.pack('<8s8sii', b'win95', b'user%d' % u, now - 3600, u * 100)
        with open(os.path.join(spool, 'whod.host%d' % i), 'wb') as f:
            f.write(data)


def bare_read(spool):
    """The system calls any reader of the spool makes: list, then open, read
    and close each file."""
    start = time.perf_counter()
    for entry in os.scandir(spool):
        fd = os.open(entry.path, os.O_RDONLY)
        os.read(fd, 4096)
        os.close(fd)
    return time.perf_counter() - start


def cpu_seconds(pid):
    with open(f'/proc/{pid}/stat') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def memory(pid, field):
    with open(f'/proc/{pid}/status') as status:
        for line in status:
            if line.startswith(field):
                return int(line.split()[1]) / 1024
    return 0


def action(driver, act, ready):
    took = driver.execute_async_script(TIMED, act, ready)
    return took / 1000 if took >= 0 else None


def filter_action(hosts, text):
    count = sum(1 for i in range(hosts) if text in f'host{i}')
    return ('const t = document.getElementById("now-text"); t.value = "%s"; t.dispatchEvent(new Event("input"));'
            % text, f'return document.getElementById("uptime-count").textContent === "({count:,})";')


def measure(hosts):
    figures = {}
    work = tempfile.mkdtemp(prefix='tavrin-large-')
    spool = os.path.join(work, 'spool')
    os.mkdir(spool)
    write_spool(spool, hosts)
    figures['bare'] = min(bare_read(spool) for _ in range(3))
    started = time.time()
    server = subprocess.Popen([os.path.join(build, 'unix/web/tavrin-web'), '--spool=' + spool,
                               '--database=' + os.path.join(work, 'h.sqlite'), '--listen=127.0.0.1:8513'])
    driver = None
    try:
        for _ in range(1200):
            try:
                urllib.request.urlopen('http://127.0.0.1:8513/api/access', timeout=1)
                break
            except OSError:
                time.sleep(0.05)
        figures['answering'] = time.time() - started
        figures['rss start'] = memory(server.pid, 'VmRSS')
        options = webdriver.ChromeOptions()
        for flag in ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                     '--disable-background-networking', '--disable-component-update', '--disable-sync',
                     '--user-data-dir=' + os.path.join(work, 'chromium'), '--window-size=1280,900']:
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
        driver.set_script_timeout(300)
        # The page's own clock of its first rows, from the navigation's
        # start: Selenium's polling is not in it.
        driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': '''
            new MutationObserver((_, observer) => {
              if (document.querySelector("#uptime tbody tr.row")) {
                window.firstRows = performance.now();
                observer.disconnect();
              }
            }).observe(document, {childList: true, subtree: true});'''})
        # The browser is warm, as a user's is: what any page costs it is
        # shown by a bare one, a table of one row, opened the same way.
        driver.get('about:blank')
        driver.get('data:text/html,<!doctype html><table id="uptime"><tbody>'
                   '<tr class="row"><td>host0</td></tr></tbody></table>')
        while driver.execute_script('return window.firstRows === undefined;'):
            time.sleep(0.01)
        figures['bare open'] = driver.execute_script('return window.firstRows;') / 1000
        start = time.time()
        driver.get('http://127.0.0.1:8513/')
        while not (driver.find_element(By.ID, 'summary').text.startswith(f'{hosts} hosts')
                   and driver.execute_script('return document.querySelectorAll("#uptime tbody tr.row").length > 0;')):
            time.sleep(0.01)
        figures['open polled'] = time.time() - start
        figures['open'] = driver.execute_script('return window.firstRows;') / 1000
        # Where the opening went: each request from the navigation's start.
        for name, begun, duration, size in driver.execute_script(
                'return [...performance.getEntriesByType("navigation"), ...performance.getEntriesByType("resource")]'
                '.map(e => [e.name, e.startTime, e.duration, e.transferSize]);'):
            print(f'  {name[21:90]}: from {begun / 1000:.3f} s, {duration / 1000:.3f} s, {size / 1e3:.1f} kB')
        last = max((f'host{i}' for i in range(hosts)), key=lambda n: n.lower())
        steps = [
            ('key', 'a key in the filter (host4242)', *filter_action(hosts, 'host4242')),
            ('key', 'one key more (host42)', *filter_action(hosts, 'host42')),
            ('key', 'filter cleared', *filter_action(hosts, '')),
            ('sort', 'sort by name, descending (two clicks)',
             'const b = () => document.querySelectorAll("#uptime thead th button")[0]; b().click(); b().click();',
             f'return {FIRST} === "{last}";'),
            ('sort', 'sort by load',
             'document.querySelectorAll("#uptime thead th button")[4].click();',
             'return document.querySelector("#uptime thead th:nth-child(5)").getAttribute("aria-sort") !== null '
             f'&& {FIRST} === "host0";'),
            ('scroll', 'scrolled to the end',
             'const b = document.getElementById("uptime-box"); b.scrollTop = b.scrollHeight;',
             f'const r = document.querySelectorAll("#uptime tbody tr.row"); return r.length && '
             f'r[r.length - 1].getAttribute("aria-rowindex") === "{hosts + 1}";'),
            ('tab', 'to the history part',
             'document.querySelector(\'nav button[data-part="history"]\').click();',
             'return document.getElementById("now").hidden && !document.getElementById("history").hidden;'),
            ('tab', 'back to the present',
             'document.querySelector(\'nav button[data-part="now"]\').click();',
             'return !document.getElementById("now").hidden '
             '&& document.querySelectorAll("#uptime tbody tr.row").length > 0;')]
        for kind, label, act, ready in steps:
            took = action(driver, act, ready)
            print(f'  {label}: ' + (f'{took:.3f} s' if took is not None else 'not within 60 s'))
            figures.setdefault(kind, []).append(took if took is not None else float('inf'))
        # A login on one of them, from the file written to the row shown.
        driver.execute_script('const t = document.getElementById("now-text"); t.value = "zed"; '
                              't.dispatchEvent(new Event("input"));')
        time.sleep(1)
        # Quiet: the server's own work while nothing changes and a page is
        # open.
        quiet = cpu_seconds(server.pid)
        time.sleep(10)
        figures['quiet cpu'] = (cpu_seconds(server.pid) - quiet) / 10
        data = struct.pack('<BBxxii32s3ii', 1, 1, int(time.time()), int(time.time()), b'host100', 37, 35, 0, 0)
        data += struct.pack('<8s8sii', b'tty9', b'zed', int(time.time()), 0)
        start = time.time()
        tmp = os.path.join(spool, '.whod.host100')
        with open(tmp, 'wb') as f:
            f.write(data)
        os.rename(tmp, os.path.join(spool, 'whod.host100'))
        while not driver.execute_script('return [...document.querySelectorAll("#users tbody tr.row td")]'
                                        '.some(td => td.textContent === "zed");'):
            if time.time() - start > 60:
                break
            time.sleep(0.01)
        figures['login'] = time.time() - start
        figures['heap'] = driver.execute_script(
            'return performance.memory ? performance.memory.usedJSHeapSize : 0;') / 1e6
        figures['peak'] = memory(server.pid, 'VmHWM')
        figures['rss end'] = memory(server.pid, 'VmRSS')
    finally:
        if driver:
            driver.quit()
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)
    return figures


def line(label, value, target, unit='s', reference=''):
    mark = 'ok' if value <= target else 'MISSED'
    print(f'  {label:<34} {value:8.3f} {unit:<3} (target {target:g} {unit}) {mark}{reference}')


print(f'load average before: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}')
for hosts in sizes:
    print(f'{hosts} hosts:')
    f = measure(hosts)
    large = hosts > 1000
    print(f'{hosts} hosts, against the targets:')
    print(f'  bare read of the spool (scandir, open/read/close each): {f["bare"]:.3f} s')
    print(f'  server started to answering: {f["answering"]:.2f} s (its first read of the spool in it)')
    line('page open to the first rows', f['open'], 1.0 if large else 0.1,
         reference=f'; {f["open"] / f["bare"]:.1f} x the bare read; {f["open polled"]:.2f} s polled by Selenium')
    print(f'  a bare page of one row opened the same way: {f["bare open"]:.3f} s; '
          f'the page {f["open"] / f["bare open"]:.1f} x that')
    line('a key in the filter (slowest)', max(f['key']), 0.3 if large else 0.1)
    line('a sort (slowest)', max(f['sort']), 0.5 if large else 0.1)
    line('a scroll to the end', max(f['scroll']), 0.5 if large else 0.1)
    line('a switch of part (slowest)', max(f['tab']), 0.5 if large else 0.1)
    line('a login shown after its file', f['login'], 1.0)
    line('page script heap', f['heap'], 50, 'MB')
    line('server peak (VmHWM)', f['peak'], 200, 'MB', f'; {f["rss start"]:.0f} MB once answering, '
                                                         f'{f["rss end"]:.0f} MB at the end')
    print(f'  server processor time, quiet spool, a page open: {f["quiet cpu"] * 100:.1f} % of a core')
print(f'load average after: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}')
