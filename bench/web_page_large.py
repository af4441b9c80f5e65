#!/usr/bin/python3
# The office page over a /16 link's spool (65,536 hosts) in headless
# Chromium: how long from opening the page to the office shown, and from a
# key in the text filter to its rows. Inside a network namespace of its own:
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
    start = time.time()
    driver.get('http://127.0.0.1:8513/')
    while not driver.find_element(By.ID, 'summary').text.startswith(f'{hosts} hosts'):
        time.sleep(0.1)
    print(f'{hosts} hosts: page open to office shown {time.time() - start:.2f} s')
    for name, duration, size in driver.execute_script(
            'return performance.getEntriesByType("resource").filter(e => e.name.includes("/api/view"))'
            '.map(e => [e.name, e.duration, e.transferSize]);'):
        print(f'  {name}: {duration / 1000:.2f} s, {size / 1e6:.1f} MB')
    # Where a read's time goes in the page: the download, the parse, the
    # page's preparation of the rows, and the tables drawn.
    steps = driver.execute_async_script('''
        const done = arguments[arguments.length - 1];
        (async () => {
          const t0 = performance.now();
          const response = await fetch('/api/view', { cache: 'no-store' });
          const text = await response.text();
          const t1 = performance.now();
          const view = JSON.parse(text);
          const t2 = performance.now();
          prepareView(view);
          state.view = view;
          const t3 = performance.now();
          renderNow();
          const t4 = performance.now();
          done([t1 - t0, t2 - t1, t3 - t2, t4 - t3]);
        })();''')
    print('  a read again: download {:.2f} s, JSON.parse {:.2f} s, rows prepared {:.2f} s, tables drawn {:.2f} s'
          .format(*[t / 1000 for t in steps]))
    rows = driver.execute_script('return document.querySelectorAll("#uptime tbody tr").length;')
    print(f'rows in the computers table: {rows}')
    start = time.time()
    driver.find_element(By.ID, 'now-text').send_keys('host4242')
    while driver.execute_script('return document.querySelectorAll("#uptime tbody tr").length;') > 12:
        time.sleep(0.02)
    print(f'filter keystrokes to rows: {time.time() - start:.2f} s (8 keys)')
    start = time.time()
    driver.find_elements(By.CSS_SELECTOR, '#uptime thead th button')[0].click()
    print(f'sort by name: {time.time() - start:.2f} s')
    for label, script in [('one more key', 'document.getElementById("now-text").value = "host424"; '
                           'document.getElementById("now-text").dispatchEvent(new Event("input"));'),
                          ('filter cleared', 'document.getElementById("now-text").value = ""; '
                           'document.getElementById("now-text").dispatchEvent(new Event("input"));'),
                          ('sort by load', 'document.querySelectorAll("#uptime thead th button")[4].click();')]:
        took = driver.execute_script('const t = performance.now(); ' + script + ' return performance.now() - t;')
        print(f'{label}: {took / 1000:.3f} s in the page')
    heap = driver.execute_script('return performance.memory ? performance.memory.usedJSHeapSize : 0;')
    print(f'page JS heap: {heap / 1e6:.1f} MB')
finally:
    if driver:
        driver.quit()
    server.terminate()
    server.wait()
    shutil.rmtree(work, ignore_errors=True)
