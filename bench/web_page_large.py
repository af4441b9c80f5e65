#!/usr/bin/python3
# The office page over a /16 link's spool (65,536 hosts) in headless
# Chromium: how long from opening the page to its first rows, from a key in
# the filter, a sort or a scroll to their rows, and from a login's file to
# its row; the page's heap and the server's peak. Inside a network namespace
# of its own:
#
#   unshare -n bench/web_page_large.py BUILD_DIR [HOSTS]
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
hosts = int(sys.argv[2]) if len(sys.argv) > 2 else 65536
subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)
work = tempfile.mkdtemp(prefix='tavrin-large-')
spool = os.path.join(work, 'spool')
os.mkdir(spool)
now = int(time.time())
for i in range(hosts):
    users = 1 + i % 3
    data = struct.pack('<BBxxii32s3ii', 1, 1, 3600 + i, now, b'host%d' % i, 37, 35, i % 100, 0)
    for u in range(users):
        data += struct.pack('<8s8sii', b'win95', b'user%d' % u, now - 3600, u * 100)
    with open(os.path.join(spool, 'whod.host%d' % i), 'wb') as f:
        f.write(data)
server = subprocess.Popen([os.path.join(build, 'unix/web/tavrin-web'), '--spool=' + spool,
                           '--database=' + os.path.join(work, 'h.sqlite'), '--listen=127.0.0.1:8513'])
driver = None
try:
    for _ in range(600):
        try:
            urllib.request.urlopen('http://127.0.0.1:8513/api/access', timeout=1)
            break
        except OSError:
            time.sleep(0.1)
    options = webdriver.ChromeOptions()
    for flag in ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update', '--disable-sync',
                 '--user-data-dir=' + os.path.join(work, 'chromium'), '--window-size=1280,900']:
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
    driver.set_script_timeout(300)
    # In the page: the time from an action to its rows drawn, polled each
    # frame.
    timed = """
        const done = arguments[arguments.length - 1];
        const act = new Function(arguments[0]), ready = new Function(arguments[1]);
        const t0 = performance.now();
        act();
        const poll = () => ready() ? done(performance.now() - t0)
                                   : (performance.now() - t0 > 60000 ? done(-1) : requestAnimationFrame(poll));
        requestAnimationFrame(poll);"""
    start = time.time()
    driver.get('http://127.0.0.1:8513/')
    while not (driver.find_element(By.ID, 'summary').text.startswith(f'{hosts} hosts')
               and driver.execute_script('return document.querySelectorAll("#uptime tbody tr.row").length > 0;')):
        time.sleep(0.02)
    print(f'{hosts} hosts: page open to the first rows {time.time() - start:.2f} s')
    for name, duration, size in driver.execute_script(
            'return performance.getEntriesByType("resource").filter(e => e.name.includes("/api/view"))'
            '.map(e => [e.name, e.duration, e.transferSize]);'):
        print(f'  {name[:70]}: {duration / 1000:.2f} s, {size / 1e3:.1f} kB')
    rows = driver.execute_script('return document.querySelectorAll("#uptime tbody tr.row").length;')
    print(f'rows made in the computers table: {rows}')
    first = 'return (document.querySelector("#uptime tbody tr.row td") || {}).textContent;'
    for label, act, ready in [
            ('a key in the filter (host4242)',
             'const t = document.getElementById("now-text"); t.value = "host4242"; t.dispatchEvent(new Event("input"));',
             'return document.getElementById("uptime-count").textContent === "(11)";'),  # host4242 and host4242N
            ('one key more (host42)',
             'const t = document.getElementById("now-text"); t.value = "host42"; t.dispatchEvent(new Event("input"));',
             'return document.getElementById("uptime-count").textContent === "(1,111)";'),
            ('filter cleared',
             'const t = document.getElementById("now-text"); t.value = ""; t.dispatchEvent(new Event("input"));',
             f'return document.getElementById("uptime-count").textContent === "({hosts:,})";'),
            ('sort by name, descending (two clicks)',
             'const b = () => document.querySelectorAll("#uptime thead th button")[0]; b().click(); b().click();',
             f'return (document.querySelector("#uptime tbody tr.row td") || {{}}).textContent === "host{hosts - 1}" '
             '|| (document.querySelector("#uptime tbody tr.row td") || {}).textContent === "host9999";'),
            ('sort by load',
             'document.querySelectorAll("#uptime thead th button")[4].click();',
             'return document.querySelector("#uptime thead th:nth-child(5)").getAttribute("aria-sort") !== null '
             '&& !document.querySelector("#uptime tbody tr.row td").textContent.startsWith("host9");'),
            ('scrolled to the end',
             'const b = document.getElementById("uptime-box"); b.scrollTop = b.scrollHeight;',
             f'const r = document.querySelectorAll("#uptime tbody tr.row"); return r.length && '
             f'r[r.length - 1].getAttribute("aria-rowindex") === "{hosts + 1}";')]:
        took = driver.execute_async_script(timed, act, ready)
        print(f'{label}: {took / 1000:.3f} s' if took >= 0 else f'{label}: not within 60 s')
    # A login on one of them, from the file written to the row shown.
    driver.execute_script('const t = document.getElementById("now-text"); t.value = "zed"; '
                          't.dispatchEvent(new Event("input"));')
    time.sleep(1)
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
        time.sleep(0.02)
    print(f'a login shown: {time.time() - start:.2f} s after its file')
    heap = driver.execute_script('return performance.memory ? performance.memory.usedJSHeapSize : 0;')
    print(f'page JS heap: {heap / 1e6:.1f} MB')
    with open(f'/proc/{server.pid}/status') as status:
        peak = [line for line in status if line.startswith('VmHWM')]
    print(f'server peak: {peak[0].split(":")[1].strip() if peak else "?"}')
finally:
    if driver:
        driver.quit()
    server.terminate()
    server.wait()
    shutil.rmtree(work, ignore_errors=True)
