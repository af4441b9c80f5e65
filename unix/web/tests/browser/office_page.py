#!/usr/bin/python3
# The office page in a real browser: headless Chromium driven by Selenium,
# inside a network namespace of the test's own (run under `unshare -n`), where
# it reaches nothing but the test's hosts. A real daemon keeps the spool from
# scripted peers' records sent over the namespace's loopback; the real
# tavrin-web records and serves it.
#
#   office_page.py BUILD_DIR PICTURES_DIR
#
# Leaves the pictures now, rooms, filtered, idle, key, history, history-older,
# history-at, history-phone, plan, plan-free, day, day-dst-spring,
# day-dst-autumn, usage, usage-bad-range, phone, dark, kiosk, kiosk-phone,
# virtual-end and day-paged there.
import json
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

BUILD, PICTURES = sys.argv[1], sys.argv[2]
PAGE = 'http://127.0.0.1:8513/'
HOSTILE_HOST = '<img src=x onerror=alert(1)>'
HOSTILE_USER = '<b>x</b'  # 8 bytes, the field's size
failures = []


def check(what, expected, actual):
    if expected != actual:
        failures.append(f'{what}: expected {expected!r}, got {actual!r}')
        print(f'FAIL: {what}: expected {expected!r}, got {actual!r}', file=sys.stderr)


def record(host, users, boot, now=None, order='>'):
    now = int(time.time()) if now is None else now
    data = struct.pack(order + 'BBxxii32s3ii', 1, 1, now, 0, host.encode(), 12, 8, 5, boot)
    for line, name, login, idle in users:
        data += struct.pack(order + '8s8sii', line.encode(), name.encode(), login, idle)
    return data


def send(host, users, boot):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(record(host, users, boot), ('127.0.0.1', 513))


def wait_for(what, condition, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.05)
    failures.append(f'{what}: not within {seconds} s')
    print(f'FAIL: {what}: not within {seconds} s', file=sys.stderr)
    return False


def cells(driver, table):
    return driver.execute_script(
        'return [...document.querySelectorAll("#" + arguments[0] + " tbody tr:not(.spacer):not(.note)")]'
        '.map(tr => [...tr.cells].map(td => td.textContent));', table)


def status_of(path, headers):
    try:
        return urllib.request.urlopen(urllib.request.Request(PAGE + path, headers=headers), timeout=10).status
    except urllib.error.HTTPError as e:
        return e.code


def day_pages(driver):
    # Read at once: the chart is made anew by every answer.
    return driver.execute_script('const p = document.querySelector("#chart-head .day-pages");'
                                 'return p ? p.textContent : "";')


def picture(driver, name):
    driver.save_screenshot(os.path.join(PICTURES, name + '.png'))


def main():
    subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)
    os.makedirs(PICTURES, exist_ok=True)
    work = tempfile.mkdtemp(prefix='tavrin-page-')
    spool = os.path.join(work, 'spool')
    os.mkdir(spool)
    env = dict(os.environ, QT_QPA_PLATFORM='offscreen', XDG_RUNTIME_DIR=work)
    processes = []
    driver = None
    try:
        daemon = subprocess.Popen([os.path.join(BUILD, 'unix/daemon/Tavrind')], cwd=spool, env=env,
                                  stderr=open(os.path.join(work, 'daemon.err'), 'w'))
        processes.append(daemon)
        now = int(time.time())
        boot = now - 3 * 3600
        # Peers before the recorder starts, so that it finds them at once.
        time.sleep(1)
        send('pc-alice', [('tty1', 'alice', now - 1800, 0), ('pts/0', 'LOGIN', now - 60, 0)], boot)
        send('pc-free', [], boot)
        # The daemon no longer stores a name that cannot name a file on every
        # system, but a spool copied from elsewhere or written by an older
        # daemon may hold one: the page must still show it as text. Its
        # file goes in as a daemon writes it, in the spool's byte order,
        # stamped as received now.
        hostile = record(HOSTILE_HOST, [('tty2', HOSTILE_USER, now - 900, 125)], boot, order='<')
        hostile = hostile[:8] + struct.pack('<i', now) + hostile[12:]
        with open(os.path.join(spool, 'whod.' + HOSTILE_HOST), 'wb') as f:
            f.write(hostile)
        send('oldbox', [('tty1', 'dave', now - 7200, 0)], boot)
        wait_for('the daemon stored the peers', lambda: os.path.exists(os.path.join(spool, 'whod.oldbox')))
        # oldbox fell silent an hour ago: down by the up rule.
        old = time.time() - 3600
        os.utime(os.path.join(spool, 'whod.oldbox'), (old, old))
        rooms = os.path.join(work, 'rooms')
        with open(rooms, 'w') as f:
            f.write('# the test office\n[Desk A]\npc-alice\n\n[Lab]\nPC-FREE\noldbox\npc-alice\nplan = lab.svg\n'
                    'pc-free = 120,100\noldbox = 420,100\npc-lost = 270,260\n')
        # The lab's plan: two desks and a door, 640 by 360 pixels.
        with open(os.path.join(work, 'lab.svg'), 'w') as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg" width="640" height="360">'
                    '<rect width="640" height="360" fill="#f4f1ea" stroke="#333" stroke-width="6"/>'
                    '<rect x="60" y="60" width="120" height="80" fill="#d9cbb0"/>'
                    '<rect x="360" y="60" width="120" height="80" fill="#d9cbb0"/>'
                    '<rect x="580" y="250" width="60" height="100" fill="#fff"/>'
                    '<text x="560" y="240" font-size="20">door</text></svg>')
        web = subprocess.Popen([os.path.join(BUILD, 'unix/web/tavrin-web'), '--spool=' + spool,
                                '--database=' + os.path.join(work, 'history.sqlite'), '--listen=127.0.0.1:8513',
                                '--rooms=' + rooms],
                               stderr=open(os.path.join(work, 'web.err'), 'w'))
        processes.append(web)

        def answers():
            try:
                urllib.request.urlopen(PAGE + 'api/now', timeout=1).read()
                return True
            except OSError:
                return False
        if not wait_for('tavrin-web answers', answers):
            return
        # The history's key, made at the recorder's first start beside the
        # database: the service's and its group's alone.
        key_file = os.path.join(work, 'history.sqlite.key')
        check('the key file\'s mode', '0o640', oct(os.stat(key_file).st_mode & 0o7777))
        printed_key = subprocess.run([os.path.join(BUILD, 'unix/web/tavrin-web'), '--key',
                                      '--database=' + os.path.join(work, 'history.sqlite')],
                                     capture_output=True, check=True, text=True).stdout
        key = open(key_file).read().strip()
        check('--key prints the key', key + '\n', printed_key)
        # Loopback is every user of the machine: the history asks them all
        # for the key. A name the server does not know is a stranger's.
        check('the history without the key', 401, status_of('api/sessions', {}))
        check('the history with a wrong key', 401, status_of('api/sessions', {'Authorization': 'Bearer ' + '0' * 64}))
        check('the history with the key', 200, status_of('api/sessions', {'Authorization': 'Bearer ' + key}))
        check('a stranger\'s name', 421, status_of('api/now', {'Host': 'rebound.example.com:8513'}))
        check('localhost', 200, status_of('api/now', {'Host': 'localhost:8513'}))

        options = webdriver.ChromeOptions()
        for flag in ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                     '--disable-background-networking', '--disable-component-update', '--disable-sync',
                     '--user-data-dir=' + os.path.join(work, 'chromium'), '--window-size=1280,900']:
            options.add_argument(flag)
        options.binary_location = '/usr/bin/chromium'
        # /api/now and /metrics are the viewer's documents, byte for byte,
        # read within the same second.
        for path, option in (('api/now', '--json'), ('metrics', '--metrics')):
            for attempt in range(5):
                before = int(time.time())
                served = urllib.request.urlopen(PAGE + path, timeout=10).read()
                printed = subprocess.run([os.path.join(BUILD, 'unix/viewer/Tavrin'), option], cwd=spool, env=env,
                                         capture_output=True, check=True).stdout
                if int(time.time()) == before:
                    break
            check(f'/{path} equals Tavrin {option}', printed.decode(), served.decode())
        # The browser in a zone of its own, far from the server's.
        driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver',
                                                  env=dict(os.environ, TZ='Australia/Sydney')), options=options)
        driver.get(PAGE)
        wait_for('the page shows the office', lambda: len(cells(driver, 'uptime')) == 5)

        # The page's cells against the spool's document from the viewer.
        document = json.loads(subprocess.run([os.path.join(BUILD, 'unix/viewer/Tavrin'), '--json'], cwd=spool,
                                             env=env, capture_output=True, check=True).stdout)
        uptime = cells(driver, 'uptime')
        check('hosts in the page', sorted(h['host'] for h in document['hosts']), sorted(r[0] for r in uptime))
        check('up or down', {h['host']: h['up'] for h in document['hosts']},
              {r[0]: r[1] != 'down' for r in uptime})
        users = cells(driver, 'users')
        expected_users = sorted((s['user'], h['host'], s['terminal']) for h in document['hosts'] if h['up']
                                for s in h['sessions'])
        check('users in the page', expected_users, sorted((r[0], r[1], r[2]) for r in users))
        check('summary', '5 hosts, 4 up: 2 free, 0 idle, 2 in use; 1 down',
              driver.find_element(By.ID, 'summary').text)
        # Times are the browser's: this one runs in Sydney, the server in
        # the test's own zone. Alice logged in half an hour ago.
        check('the zone named', True, driver.find_element(By.ID, 'zone').text.startswith('Times in Australia/Sydney'))
        sydney = driver.execute_script(
            'return new Intl.DateTimeFormat(undefined, {hour: "2-digit", minute: "2-digit", '
            'timeZone: "Australia/Sydney"}).format(new Date(arguments[0] * 1000));', now - 1800)
        # Half an hour ago may be yesterday in Sydney: then the date comes
        # first.
        same_day = driver.execute_script('return new Date(arguments[0] * 1000).toDateString() '
                                         '=== new Date().toDateString();', now - 1800)
        alice_since = next(r[3] for r in cells(driver, 'users') if r[0] == 'alice')
        if same_day:
            check('alice\'s login in Sydney time', sydney, alice_since)
        else:
            check('alice\'s login in Sydney time, after its date', True, alice_since.endswith(', ' + sydney))
        check('a host up since its boot, as a moment', True,
              next(r[2] for r in uptime if r[0] == 'pc-free').startswith('up since '))

        # The hostile names are text: no element of theirs, no script run.
        check('hostile host as text', True, any(r[0] == HOSTILE_HOST for r in uptime))
        check('hostile user as text', True, any(r[0] == HOSTILE_USER for r in users))
        check('no element from a name', 0, len(driver.find_elements(By.CSS_SELECTOR, 'main img:not(#plan-picture), main b')))
        try:
            driver.switch_to.alert
            failures.append('a script of a hostile name ran (an alert is open)')
        except NoAlertPresentException:
            pass
        picture(driver, 'now')

        # Rooms first: a line each, the rooms with a free seat first, the
        # hosts in none as Other; a click shows that room alone, and a
        # change in it shows there live.
        room_lines = lambda: driver.execute_script(
            'return [...document.querySelectorAll("#rooms button")].map(b => b.textContent);')
        check('room lines', ['Lab1 free, 0 idle, 0 in use, 1 down of 2', 'Desk A0 free, 0 idle, 1 in use, 0 down of 1',
                             'Other1 free, 0 idle, 1 in use, 0 down of 2'], room_lines())
        driver.execute_script('document.querySelector("#rooms button").click();')
        wait_for('the room alone', lambda: sorted(r[0] for r in cells(driver, 'uptime')) == ['oldbox', 'pc-free'])
        check('the room in the address', True, 'room=Lab' in driver.current_url)
        check('the room\'s summary', 'Lab: 2 of 5 hosts match: 1 up: 1 free, 0 idle, 0 in use; 1 down',
              driver.find_element(By.ID, 'summary').text)
        send('pc-free', [('tty5', 'gina', now - 10, 0)], boot)
        wait_for('a login in the room, live', lambda: room_lines()[0:1] == [
            'Desk A0 free, 0 idle, 1 in use, 0 down of 1'] or 'Lab0 free, 0 idle, 1 in use, 1 down of 2' in room_lines())
        wait_for('gina in the room\'s users', lambda: [r[0] for r in cells(driver, 'users')] == ['gina'])
        picture(driver, 'rooms')
        # The room's plan: an icon a placed machine by its state, a key, the
        # names on focus, the same as a list; a login shows on it live.
        seats = lambda: driver.execute_script(
            'return [...document.querySelectorAll("#plan-icons .seat")].map(s => [s.dataset.host, s.dataset.state]);')
        wait_for('the plan shown', lambda: driver.find_element(By.ID, 'plan-part').is_displayed())
        wait_for('gina on the plan', lambda: seats() == [['pc-free', 'in-use'], ['oldbox', 'down'],
                                                          ['pc-lost', 'unknown']])
        check('the key', ['free', 'idle', 'in use', 'down', 'not heard of'], driver.execute_script(
            'return [...document.querySelectorAll(".plan-key li")].map(li => li.textContent.trim());'))
        check('the plan as a list', ['pc-free: in use', 'oldbox: down', 'pc-lost: not heard of'],
              driver.execute_script('return [...document.querySelectorAll("#plan-list li")].map(li => li.textContent);'))
        check('the picture loaded', True, driver.execute_script(
            'return document.getElementById("plan-picture").naturalWidth === 640;'))
        driver.execute_script('document.querySelector("#plan-icons .seat").focus();')
        check('the name on focus', True, driver.find_element(By.CSS_SELECTOR, '#plan-icons .seat .seat-name').is_displayed())
        check('a host in two rooms said once at load', 1,
              open(os.path.join(work, 'web.err')).read().count('pc-alice is in Desk A already'))
        picture(driver, 'plan')
        send('pc-free', [], boot)
        wait_for('pc-free free on the plan, live', lambda: seats()[:1] == [['pc-free', 'free']])
        picture(driver, 'plan-free')
        driver.execute_script('document.querySelector("#rooms button[aria-pressed=\'true\']").click();')
        wait_for('no plan for every room', lambda: not driver.find_element(By.ID, 'plan-part').is_displayed())
        wait_for('every room again', lambda: len(cells(driver, 'uptime')) == 5)

        # Sorting: the Users column descending puts empty cells last.
        header = driver.find_elements(By.CSS_SELECTOR, '#uptime thead th button')[3]
        header.click()
        header = driver.find_elements(By.CSS_SELECTOR, '#uptime thead th button')[3]
        header.click()
        wait_for('users column descending, the down host (empty) last',
                 lambda: cells(driver, 'uptime')[-1][0] == 'oldbox'
                 and sorted(r[0] for r in cells(driver, 'uptime')[:2]) == sorted(['pc-alice', HOSTILE_HOST]))

        # Filters.
        driver.find_element(By.CSS_SELECTOR, 'input[name="state"][value="free"]').click()
        wait_for('the free filter: pc-free, no host with a user', lambda: 'pc-free' in [
            r[0] for r in cells(driver, 'uptime')] and not {'pc-alice', HOSTILE_HOST} & {
            r[0] for r in cells(driver, 'uptime')})
        driver.find_element(By.CSS_SELECTOR, 'input[name="state"][value="all"]').click()
        driver.find_element(By.ID, 'now-text').send_keys('alice')
        wait_for('text filter', lambda: [[r[0]] for r in cells(driver, 'uptime')] == [['pc-alice']])
        check('the summary follows the filter', '1 of 5 hosts match: 1 up: 0 free, 0 idle, 1 in use; 0 down',
              driver.find_element(By.ID, 'summary').text)
        picture(driver, 'filtered')

        # A link keeps the view: the filter, the choice and the sort in
        # the address, restored by opening it; back and forward step.
        check('the filter in the address', True, 'filter=alice' in driver.current_url)
        driver.get(PAGE + '?show=in-use&hosts=0d')
        wait_for('the linked view', lambda: [r[0] for r in cells(driver, 'uptime')] == sorted(
            ['pc-alice', HOSTILE_HOST], reverse=True))
        check('the linked choice checked', True,
              driver.find_element(By.CSS_SELECTOR, 'input[name="state"][value="in-use"]').is_selected())
        check('the linked sort shown', 'descending', driver.find_element(
            By.CSS_SELECTOR, '#uptime thead th:first-child').get_attribute('aria-sort'))
        driver.find_element(By.CSS_SELECTOR, 'input[name="state"][value="down"]').click()
        wait_for('down chosen', lambda: [r[0] for r in cells(driver, 'uptime')] == ['oldbox'])
        driver.back()
        wait_for('back to in use', lambda: driver.find_element(
            By.CSS_SELECTOR, 'input[name="state"][value="in-use"]').is_selected()
            and len(cells(driver, 'uptime')) == 2)
        driver.forward()
        wait_for('forward to down', lambda: [r[0] for r in cells(driver, 'uptime')] == ['oldbox'])
        # Targets a finger can hit.
        small = driver.execute_script(
            'return [...document.querySelectorAll("nav button:not([hidden]), #now-filters label, th button")]'
            '.filter(e => e.offsetParent && e.getBoundingClientRect().height < 44).length;')
        check('touch targets of 44 px', 0, small)
        # The kiosk: a room's machines in big type, no controls, on a
        # 1080p screen and at a phone's width.
        driver.set_window_size(1920, 1080)
        driver.get(PAGE + '?kiosk=Lab')
        wait_for('the kiosk\'s room', lambda: sorted(r[0] for r in cells(driver, 'uptime')) == ['oldbox', 'pc-free'])
        check('the kiosk\'s title', 'Lab', driver.find_element(By.TAG_NAME, 'h1').text)
        check('no controls in the kiosk', [False, False], [
            driver.find_element(By.ID, 'now-filters').is_displayed(),
            driver.find_element(By.CSS_SELECTOR, 'nav').is_displayed()])
        check('the kiosk fits the screen', True,
              driver.execute_script('return document.documentElement.scrollHeight <= innerHeight + 1;'))
        picture(driver, 'kiosk')
        driver.set_window_size(390, 844)
        check('the kiosk at a phone\'s width, no sideways page', True,
              driver.execute_script('return document.documentElement.scrollWidth <= 390;'))
        check('no cut text in the kiosk at a phone\'s width', [], driver.execute_script(
            'return [...document.querySelectorAll("#uptime tbody tr.row td")]'
            '.filter(td => td.offsetParent && td.scrollWidth > td.clientWidth).map(td => td.textContent);'))
        picture(driver, 'kiosk-phone')
        driver.set_window_size(1280, 900)
        driver.get(PAGE)
        wait_for('the page again', lambda: len(cells(driver, 'uptime')) == 5)

        # Idle: a session idle past the line leaves its machine offered.
        send('pc-free', [('tty7', 'erin', now - 4 * 3600, 2 * 3600)], boot)
        wait_for('pc-free idle', lambda: any(r[0] == 'pc-free' and r[1] == 'idle' for r in cells(driver, 'uptime')))
        driver.find_element(By.CSS_SELECTOR, 'input[name="state"][value="idle"]').click()
        wait_for('the idle choice', lambda: [r[0] for r in cells(driver, 'uptime')] == ['pc-free'])
        check('the idle session marked', True, any(r[0] == 'erin' and r[4].endswith('(idle)')
                                                   for r in cells(driver, 'users')))
        picture(driver, 'idle')
        driver.find_element(By.CSS_SELECTOR, 'input[name="state"][value="all"]').click()
        send('pc-free', [], boot)
        wait_for('pc-free free again', lambda: any(r[0] == 'pc-free' and r[1] == 'free'
                                                   for r in cells(driver, 'uptime')))

        # What an open page costs: the peers' records come in turn, one a
        # second for 20 s, as an office's broadcasts do; the page asks for
        # its windows only, and is told "the same" when nothing it shows
        # moved. One login among them.
        driver.execute_script('performance.clearResourceTimings(); performance.setResourceTimingBufferSize(10000);')
        for second in range(20):
            if second == 10:
                send('pc-free', [('tty3', 'frank', now, 0)], boot)
            elif second % 2:
                send('pc-free', [('tty3', 'frank', now, 0)] if second > 10 else [], boot)
            else:
                send('pc-alice', [('tty1', 'alice', now - 1800, 0), ('pts/0', 'LOGIN', now - 60, 0)], boot)
            time.sleep(1)
        send('pc-free', [], boot)
        used = driver.execute_script(
            'return performance.getEntriesByType("resource").filter(e => e.name.includes("/api/"))'
            '.reduce((sum, e) => sum + e.transferSize, 0);')
        print('an open page over 20 s of a change a second: %.1f KB, %.1f KB a minute' % (used / 1e3, used * 3 / 1e3))
        check('an open page under 100 KB a minute', True, used * 3 < 100e3)
        driver.find_element(By.ID, 'now-text').clear()

        # Live: a peer logs on; the page shows it without a reload, the
        # filter kept. Repeated for the median.
        driver.execute_script('window.notReloaded = true;')
        driver.find_element(By.ID, 'now-text').send_keys('carol')
        latencies = []
        for round in range(7):
            start = time.time()
            send('pc-free', [('tty%d' % round, 'carol', now - 60 + round, 0)], boot)
            if not wait_for('carol on tty%d shown' % round,
                            lambda: any(r[2] == 'tty%d' % round for r in cells(driver, 'users'))):
                break
            latencies.append(time.time() - start)
        check('no reload', True, driver.execute_script('return window.notReloaded === true;'))
        check('the text filter kept', 'carol', driver.find_element(By.ID, 'now-text').get_attribute('value'))
        if latencies:
            print('change to page: median %.3f s, max %.3f s over %d changes'
                  % (statistics.median(latencies), max(latencies), len(latencies)))
            check('median change-to-page latency within 2 s', True, statistics.median(latencies) < 2)

        # Lost the server: the notice, then the catch-up when it is back.
        web.terminate()
        web.wait()
        wait_for('the lost-server notice', lambda: driver.find_element(By.ID, 'connection').is_displayed())
        web = subprocess.Popen([os.path.join(BUILD, 'unix/web/tavrin-web'), '--spool=' + spool,
                                '--database=' + os.path.join(work, 'history.sqlite'), '--listen=127.0.0.1:8513'],
                               stderr=open(os.path.join(work, 'web2.err'), 'w'))
        processes.append(web)
        send('pc-free', [('tty9', 'carol', now - 30, 0)], boot)
        wait_for('caught up after the server came back',
                 lambda: any(r[2] == 'tty9' for r in cells(driver, 'users'))
                 and not driver.find_element(By.ID, 'connection').is_displayed(), 15)
        driver.find_element(By.ID, 'now-text').clear()

        # The history's parts wait for the key: its form stands where they
        # will be. A wrong key is said so; the right one opens them, kept
        # by the browser as a cookie no script of the page can read.
        history_button = driver.find_element(By.CSS_SELECTOR, 'nav button[data-part="history"]')
        check('no history before the key', False, history_button.is_displayed())
        wait_for('the key form', lambda: driver.find_element(By.ID, 'key-form').is_displayed())
        key_input = driver.find_element(By.CSS_SELECTOR, '#key-form [name="key"]')
        key_input.send_keys('0' * 64)
        driver.find_element(By.CSS_SELECTOR, '#key-form button').click()
        wait_for('a wrong key refused', lambda: 'not the history key' in driver.find_element(By.ID, 'key-note').text)
        check('still no history after a wrong key', False, history_button.is_displayed())
        picture(driver, 'key')
        key_input.clear()
        key_input.send_keys(key)
        driver.find_element(By.CSS_SELECTOR, '#key-form button').click()
        wait_for('the history after the key', lambda: history_button.is_displayed())
        check('the key form gone', False, driver.find_element(By.ID, 'key-form').is_displayed())
        check('the key note gone', False, driver.find_element(By.ID, 'key-note').is_displayed())
        cookies = [(c['name'], c['value'] == key, c.get('httpOnly'), c.get('sameSite'), 'expiry' in c)
                   for c in driver.get_cookies()]
        check('the key\'s cookie', [('tavrin_key', True, True, 'Strict', False)], cookies)
        check('no script reads the key', '', driver.execute_script('return document.cookie;'))

        # History: what was typed finds names as the present's filter does
        # (case ignored, part of a name), and the host's boots show beside.
        driver.find_element(By.CSS_SELECTOR, 'nav button[data-part="history"]').click()
        driver.find_element(By.CSS_SELECTOR, '#history-form [name="user"]').send_keys('ALI')
        driver.find_element(By.CSS_SELECTOR, '#history-form [name="host"]').send_keys(' PC-Al ')
        driver.find_element(By.CSS_SELECTOR, '#history-form button[type="submit"]').click()
        wait_for('history rows', lambda: len(cells(driver, 'sessions')) > 0)
        rows = cells(driver, 'sessions')
        check('alice\'s session', [['alice', 'pc-alice', 'tty1', 'still on']], [[r[0], r[1], r[2], r[4]] for r in rows])
        wait_for('pc-alice\'s boots', lambda: driver.find_element(By.ID, 'periods-part').is_displayed())
        check('one boot of pc-alice', 1, len(cells(driver, 'periods')))
        check('the user suggested from the present', True, wait_for('a suggestion', lambda: driver.execute_script(
            'return [...document.querySelectorAll("#user-names option")].map(o => o.value);') == ['alice']))
        picture(driver, 'history')

        # Pages, newest first: 150 of zed's past sessions, an hour apart,
        # put in beside the recorder's; 100 a page.
        import sqlite3
        base = now - 200 * 3600
        with sqlite3.connect(os.path.join(work, 'history.sqlite'), timeout=10) as db:
            site = db.execute('SELECT site FROM sessions LIMIT 1').fetchone()[0]
            db.executemany('INSERT INTO sessions (site, host, user, terminal, login, ended, end_reason, last_seen)'
                           ' VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
                           [(site, 'lab-p-%02d' % (i % 3), 'Zed.Paging', 'tty1', base + i * 3600,
                             base + i * 3600 + 1800, 'logout', base + i * 3600 + 1700) for i in range(150)])
        form_user = driver.find_element(By.CSS_SELECTOR, '#history-form [name="user"]')
        form_user.clear()
        form_user.send_keys('zED.p')
        driver.find_element(By.CSS_SELECTOR, '#history-form [name="host"]').clear()
        driver.find_element(By.CSS_SELECTOR, '#history-form button[type="submit"]').click()
        moment = lambda seconds: driver.execute_script(
            'return momentText(arguments[0]);', seconds)
        wait_for('the newest page', lambda: len(cells(driver, 'sessions')) == 100
                 and cells(driver, 'sessions')[0][3] == moment(base + 149 * 3600))
        check('the first page\'s count', 'Sessions 1 to 100, newest first; older ones follow',
              driver.find_element(By.ID, 'history-count').text)
        first_page = driver.current_url
        driver.find_element(By.ID, 'history-older').click()
        wait_for('the older page', lambda: len(cells(driver, 'sessions')) == 50
                 and cells(driver, 'sessions')[-1][3] == moment(base))
        check('the older page\'s count', 'Sessions 101 to 150, newest first',
              driver.find_element(By.ID, 'history-count').text)
        check('no older than the oldest', False, driver.find_element(By.ID, 'history-older').is_enabled())
        check('the CSV offered', 'tavrin-sessions-101-to-150.csv',
              driver.find_element(By.ID, 'history-csv').get_attribute('download'))
        csv = urllib.parse.unquote(driver.find_element(By.ID, 'history-csv').get_attribute('href').split(',', 1)[1])
        lines = csv.strip().split('\r\n')
        check('the CSV holds what is shown', 51, len(lines))
        check('the CSV\'s oldest row', 'Zed.Paging,lab-p-00,', lines[-1][:20])
        picture(driver, 'history-older')
        driver.back()
        wait_for('back to the newest page', lambda: len(cells(driver, 'sessions')) == 100)
        check('the first page\'s address', first_page, driver.current_url)
        driver.forward()
        wait_for('forward to the older page', lambda: len(cells(driver, 'sessions')) == 50)
        # At a moment: one choice of two, its own field; the range's gone.
        driver.find_element(By.CSS_SELECTOR, '#history-when input[value="at"]').click()
        check('the range hidden at a moment', False,
              driver.find_element(By.CSS_SELECTOR, '#history-form [name="from"]').is_displayed())
        driver.execute_script(
            'const d = new Date(arguments[0] * 1000); const p = n => String(n).padStart(2, "0");'
            'document.querySelector("#history-form [name=at]").value = d.getFullYear() + "-" + p(d.getMonth() + 1)'
            ' + "-" + p(d.getDate()) + "T" + p(d.getHours()) + ":" + p(d.getMinutes());', base + 10 * 3600 + 600)
        driver.find_element(By.CSS_SELECTOR, '#history-form button[type="submit"]').click()
        wait_for('zed at that moment', lambda: [[r[0], r[1]] for r in cells(driver, 'sessions')] == [
            ['Zed.Paging', 'lab-p-01']])
        picture(driver, 'history-at')
        # The link opens the same search in a fresh page.
        link = driver.current_url
        check('the search in the address', True, 'h_user=zED.p' in link and 'h_when=at' in link)
        driver.get('about:blank')
        driver.get(link)
        wait_for('the linked search', lambda: [[r[0], r[1]] for r in cells(driver, 'sessions')] == [
            ['Zed.Paging', 'lab-p-01']], 15)
        check('the linked choice', True,
              driver.find_element(By.CSS_SELECTOR, '#history-when input[value="at"]').is_selected())
        check('the linked user', 'zED.p',
              driver.find_element(By.CSS_SELECTOR, '#history-form [name="user"]').get_attribute('value'))
        driver.set_window_size(390, 844)
        check('the history at a phone\'s width, no sideways page', True,
              driver.execute_script('return document.documentElement.scrollWidth <= 390;'))
        check('the history\'s table at a phone\'s width, no sideways box', True, driver.execute_script(
            'const b = document.getElementById("sessions").parentElement; return b.scrollWidth <= b.clientWidth;'))
        check('the history at a phone\'s width keeps who, where, from and until', ['User', 'Host', 'From', 'Until'],
              driver.execute_script('return [...document.querySelectorAll("#sessions th")]'
                                    '.filter(t => t.offsetWidth > 0).map(t => t.textContent);'))
        picture(driver, 'history-phone')
        driver.set_window_size(1280, 900)

        # A day: a bar for alice on pc-alice.
        driver.find_element(By.CSS_SELECTOR, 'nav button[data-part="day"]').click()
        driver.find_element(By.CSS_SELECTOR, '#day-form button').click()
        wait_for('the day chart', lambda: len(driver.find_elements(By.CSS_SELECTOR, '#chart rect.bar')) > 0)
        bars = driver.execute_script('return [...document.querySelectorAll("#chart rect.bar")]'
                                     '.map(r => [r.dataset.user, r.dataset.host]);')
        check('a bar for alice on pc-alice', True, ['alice', 'pc-alice'] in bars)
        check('the hostile user\'s bar, as data', True, [HOSTILE_USER, HOSTILE_HOST] in bars)
        labels = driver.execute_script('return [...document.querySelectorAll("#chart .day-rows text.host-name")]'
                                       '.map(t => t.textContent);')
        check('a host up without sessions keeps its row', True, 'pc-free' in labels)
        check('the hour axis drawn apart from the rows', 13,
              len(driver.find_elements(By.CSS_SELECTOR, '#chart svg.day-axis text:not(.now)')))
        check('a now line on today', 1, len(driver.find_elements(By.CSS_SELECTOR, '#chart line.now')))
        check('the key names the colours', True, 'alice' in driver.find_element(By.CSS_SELECTOR, '#chart-head .day-key').text)
        picture(driver, 'day')
        # Yesterday has no now line, and an open session is drawn only up
        # to now: tomorrow has no bars.
        # Tomorrow in the browser's zone, not the test's.
        driver.execute_script('const d = new Date(); d.setDate(d.getDate() + 1);'
                              'document.querySelector("#day-form [name=day]").value = '
                              '[d.getFullYear(), String(d.getMonth() + 1).padStart(2, "0"), '
                              'String(d.getDate()).padStart(2, "0")].join("-");')
        driver.find_element(By.CSS_SELECTOR, '#day-form button').click()
        wait_for('tomorrow\'s chart', lambda: 'of' in day_pages(driver)
                 and len(driver.find_elements(By.CSS_SELECTOR, '#chart line.now')) == 0)
        check('no bars on a day to come', 0, len(driver.find_elements(By.CSS_SELECTOR, '#chart rect.bar')))

        # The days the clocks change, in a browser in Berlin: hour ticks at
        # real instants. alice from 01:00 CET to 05:00 CEST on the spring
        # day is three hours long.
        with sqlite3.connect(os.path.join(work, 'history.sqlite'), timeout=10) as db:
            db.execute('INSERT INTO sessions (site, host, user, terminal, login, ended, end_reason, last_seen)'
                       ' VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
                       (site, 'pc-alice', 'alice', 'tty3', 1774742400, 1774753200, 'logout', 1774753100))
        # A profile of its own: the first browser holds its one.
        berlin_options = webdriver.ChromeOptions()
        for flag in options.arguments:
            berlin_options.add_argument(flag.replace(os.path.join(work, 'chromium'), os.path.join(work, 'berlin')))
        berlin_options.binary_location = options.binary_location
        berlin = webdriver.Chrome(service=Service('/usr/bin/chromedriver',
                                                  env=dict(os.environ, TZ='Europe/Berlin')), options=berlin_options)
        try:
            berlin.get(PAGE)
            wait_for('the key form in Berlin', lambda: berlin.find_element(By.ID, 'key-form').is_displayed())
            berlin.find_element(By.CSS_SELECTOR, '#key-form [name="key"]').send_keys(key)
            berlin.find_element(By.CSS_SELECTOR, '#key-form button').click()
            wait_for('the history in Berlin', lambda: berlin.find_element(
                By.CSS_SELECTOR, 'nav button[data-part="day"]').is_displayed())
            berlin.find_element(By.CSS_SELECTOR, 'nav button[data-part="day"]').click()
            axis_of = ('return [...document.querySelectorAll("#chart svg.day-axis text")]'
                       '.map(t => [t.getAttribute("class"), t.textContent, Math.round(Number(t.getAttribute("x")))]);')
            for day, picture_name, lines, names in (
                    # 23 hours: 02:00 never comes; 03:00 is the second hour.
                    ('2026-03-29', 'day-dst-spring', 24,
                     [('hour-name', '00', 130), ('hour-name', '03', 213)]
                     + [('hour-name', '%02d' % h, int(130 + 960 * (h - 1) / 23 + 0.5)) for h in range(4, 24, 2)]
                     + [('hour-name', '24', 1090)]),
                    # 25 hours: 02:00 twice, each with its offset.
                    ('2026-10-25', 'day-dst-autumn', 26,
                     [('hour-name', '00', 130), ('hour-name', '02', 207), ('offset', 'UTC+2', 207),
                      ('hour-name', '02', 245), ('offset', 'UTC+1', 245)]
                     + [('hour-name', '%02d' % h, int(130 + 960 * (h + 1) / 25 + 0.5)) for h in range(4, 24, 2)]
                     + [('hour-name', '24', 1090)])):
                berlin.execute_script('document.querySelector("#day-form [name=day]").value = arguments[0];', day)
                berlin.find_element(By.CSS_SELECTOR, '#day-form button').click()
                # A line a local hour and one at the day's end: 25 on other days.
                wait_for(day + '\'s chart with a line a local hour', lambda: len(
                    berlin.find_elements(By.CSS_SELECTOR, '#chart line.hour')) == lines, 15)
                check(day + ': the hours named at their instants', [list(n) for n in names],
                      berlin.execute_script(axis_of))
                if day == '2026-03-29':
                    check('alice\'s three hours from 01:00 to 05:00', [[172, 125]], berlin.execute_script(
                        'return [...document.querySelectorAll("#chart rect.bar")].filter(r => r.dataset.user === "alice")'
                        '.map(r => [Math.round(Number(r.getAttribute("x"))), Math.round(Number(r.getAttribute("width")))]);'))
                berlin.save_screenshot(os.path.join(PICTURES, picture_name + '.png'))
        finally:
            berlin.quit()

        # Usage.
        driver.find_element(By.CSS_SELECTOR, 'nav button[data-part="usage"]').click()
        driver.find_element(By.CSS_SELECTOR, '#usage-form button').click()
        wait_for('usage rows', lambda: len(cells(driver, 'usage-hosts')) > 0)
        check('usage hosts include pc-alice', True, any(r[0] == 'pc-alice' for r in cells(driver, 'usage-hosts')))
        check('a row per room (one of all machines without a rooms file)', True, len(cells(driver, 'usage-rooms')) >= 1)
        check('the week grid has seven days', 7, len(driver.find_elements(By.CSS_SELECTOR, '#usage-grid tbody tr')))
        csv = driver.find_element(By.ID, 'usage-csv-hosts').get_attribute('href')
        check('the hosts CSV link names its table and zone', True, 'table=hosts' in csv and 'tz=' in csv)
        # The week's peak is named with its date, whichever day it was.
        peak_text = driver.find_element(By.ID, 'usage-peak').text
        check('the week\'s peak with its date', True,
              time.strftime('%Y', time.localtime()) in peak_text.split('at once:')[1])
        picture(driver, 'usage')
        # A range backwards: said in the page, no table nor CSV link left.
        driver.execute_script('document.querySelector("#usage-form [name=from]").value = "2026-03-10";'
                              'document.querySelector("#usage-form [name=to]").value = "2026-03-09";')
        driver.find_element(By.CSS_SELECTOR, '#usage-form button').click()
        wait_for('the backwards range said', lambda: driver.find_element(By.ID, 'usage-note').is_displayed())
        check('no usage rows for a backwards range', 0, len(cells(driver, 'usage-hosts')))
        check('no CSV link for a backwards range', False, driver.find_element(By.ID, 'usage-links').is_displayed())
        check('the backwards range named', True, 'is after To' in driver.find_element(By.ID, 'usage-note').text)
        picture(driver, 'usage-bad-range')

        # A phone's width, and the dark scheme.
        driver.find_element(By.CSS_SELECTOR, 'nav button[data-part="now"]').click()
        driver.set_window_size(390, 844)
        width = driver.execute_script('return document.documentElement.scrollWidth;')
        check('no page-wide sideways scroll at a phone\'s width', True, width <= 390)
        check('the Now tables do not scroll sideways at a phone\'s width', [True, True], driver.execute_script(
            'return ["uptime-box", "users-box"].map(id => document.getElementById(id))'
            '.map(b => b.scrollWidth <= b.clientWidth);'))
        since = driver.execute_script(
            'return [...document.querySelectorAll("#uptime tbody tr.row td:nth-child(3)")].filter(c => c.textContent)'
            '.map(c => [c.textContent.split(" ")[0], c.scrollWidth <= c.clientWidth && c.scrollHeight <= c.clientHeight]);')
        check('"since" read whole at a phone\'s width', True,
              len(since) >= 3 and all(whole for word, whole in since) and {w for w, _ in since} == {'up', 'down'})
        picture(driver, 'phone')
        driver.set_window_size(1280, 900)
        driver.execute_cdp_cmd('Emulation.setEmulatedMedia',
                               {'features': [{'name': 'prefers-color-scheme', 'value': 'dark'}]})
        background = driver.execute_script('return getComputedStyle(document.body).backgroundColor;')
        check('dark background', 'rgb(22, 24, 27)', background)
        picture(driver, 'dark')
        driver.execute_cdp_cmd('Emulation.setEmulatedMedia',
                               {'features': [{'name': 'prefers-color-scheme', 'value': 'light'}]})

        # A virtual list over 10,000 more hosts: the scroll bar stands for
        # every row, the end reached by scrolling, the last row the last
        # name; only a window of rows is in the page.
        stamp = int(time.time())
        for i in range(10000):
            data = struct.pack('<BBxxii32s3ii', 1, 1, stamp, stamp, b'vhost%05d' % i, 10, 10, 10, stamp - 600)
            with open(os.path.join(spool, 'whod.vhost%05d' % i), 'wb') as f:
                f.write(data)
        driver.get(PAGE + '?hosts=0a')
        wait_for('10,005 hosts', lambda: driver.find_element(By.ID, 'summary').text.startswith('10005 hosts'), 30)
        driver.execute_script('const b = document.getElementById("uptime-box"); b.scrollTop = b.scrollHeight;')
        last = sorted([h['host'] for h in document['hosts']] + ['vhost09999'], key=lambda n: (n.lower(), n))[-1]
        wait_for('the last row shown', lambda: cells(driver, 'uptime')[-1][0] == last, 30)
        rows_made = len(cells(driver, 'uptime'))
        check('a window of rows, not 10,005', True, 0 < rows_made <= 500)
        check('the rows counted for readers', '10006', driver.find_element(By.ID, 'uptime').get_attribute('aria-rowcount'))
        picture(driver, 'virtual-end')

        # The day chart over 10,005 hosts: a page of them at a time, the
        # hour axis in view while the rows scroll.
        wait_for('the history part offered', lambda: driver.find_element(
            By.CSS_SELECTOR, 'nav button[data-part="day"]').is_displayed(), 20)
        driver.find_element(By.CSS_SELECTOR, 'nav button[data-part="day"]').click()

        def paged():
            driver.find_element(By.CSS_SELECTOR, '#day-form button').click()
            time.sleep(1)
            return 'of 100' in day_pages(driver)
        if not wait_for('the chart pages its hosts', paged, 90):
            print('day pager:', day_pages(driver), file=sys.stderr)
            print('usage asked by the page:', driver.execute_script(
                'const d = new Date(); const day = dateValue(d);'
                'const q = new URLSearchParams({from: dayBound(day, false), to: dayBound(day, true), tz: "0"});'
                'return fetch("/api/usage?" + q).then(r => r.status + " " + r.headers.get("content-length")'
                ' + " " + (r.ok ? "" : "")).catch(e => String(e));'), file=sys.stderr)
        check('one page of rows drawn', True, len(driver.find_elements(By.CSS_SELECTOR, '#chart .day-rows text.host-name')) == 25)
        later = [b for b in driver.find_elements(By.CSS_SELECTOR, '#chart-head .day-pages button') if b.text == 'Later hosts'][0]
        later.click()
        # Drawn when the answer comes, which a slow build makes late.
        wait_for('the second page', lambda: 'Hosts 26–50 of' in day_pages(driver), 30)
        driver.execute_script('const c = document.getElementById("chart"); c.scrollTop = c.scrollHeight;')
        stuck = driver.execute_script('const c = document.getElementById("chart").getBoundingClientRect();'
                                      'const a = document.querySelector("#chart .day-axis").getBoundingClientRect();'
                                      'return Math.abs(a.top - c.top) < 2;')
        check('the hour axis stays in view', True, stuck)
        picture(driver, 'day-paged')
    finally:
        if driver:
            driver.quit()
        for p in reversed(processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        for name in ('daemon.err', 'web.err', 'web2.err'):
            path = os.path.join(work, name)
            if os.path.exists(path) and os.path.getsize(path):
                print(f'--- {name}', file=sys.stderr)
                print(open(path).read(), file=sys.stderr)
        shutil.rmtree(work, ignore_errors=True)


main()
if failures:
    print(f'{len(failures)} failures', file=sys.stderr)
    sys.exit(1)
print('office page: all checks passed')
