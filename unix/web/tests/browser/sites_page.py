#!/usr/bin/python3
# The central page of several sites in a real browser: headless Chromium
# driven by Selenium, inside a network namespace of the test's own (run under
# `unshare -n`). A PostgreSQL server of the test's own (initdb as nobody in a
# temporary folder, a Unix socket only, no TCP port), two sites' recorders
# writing it from spools the test writes, and one `tavrin-web --page-only`
# serving the page over that database.
#
#   sites_page.py BUILD_DIR PICTURES_DIR
#
# Leaves the pictures sites, site-town, site-live, sites-phone, sites-history,
# sites-usage, sites-day and sites-away there.
import glob
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

BUILD, PICTURES = sys.argv[1], sys.argv[2]
WEB = os.path.join(BUILD, 'unix/web/tavrin-web')
PAGE = 'http://127.0.0.1:8513/'
HOSTILE_HOST = '<img src=x onerror=alert(1)>'
failures = []


def check(what, expected, actual):
    if expected != actual:
        failures.append(f'{what}: expected {expected!r}, got {actual!r}')
        print(f'FAIL: {what}: expected {expected!r}, got {actual!r}', file=sys.stderr)


def wait_for(what, condition, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        try:
            if condition():
                return True
        except Exception:  # a page between two renders
            pass
        time.sleep(0.1)
    failures.append(f'{what}: not within {seconds} s')
    print(f'FAIL: {what}: not within {seconds} s', file=sys.stderr)
    return False


def put(spool, host, recv, uptime, sessions):
    """A record as a daemon stores it: written beside, then renamed into place."""
    data = struct.pack('<BBhii32s3ii', 1, 1, 0, uptime, recv, host.encode(), 1, 2, 3, 0)
    for line, user, login in sessions:
        data += struct.pack('<8s8sii', line.encode(), user.encode(), login, 0)
    tmp = os.path.join(spool, '.new')
    with open(tmp, 'wb') as f:
        f.write(data)
    os.utime(tmp, (recv, recv))
    os.rename(tmp, os.path.join(spool, 'whod.' + host))


def cells(driver, table):
    return driver.execute_script(
        'return [...document.querySelectorAll("#" + arguments[0] + " tbody tr:not(.spacer):not(.note)")]'
        '.map(tr => [...tr.cells].map(td => td.textContent));', table)


def site_lines(driver):
    return driver.execute_script('return [...document.querySelectorAll("#sites button")].map(b => '
                                 '[b.querySelector(".site-name").textContent, b.textContent, '
                                 'b.getAttribute("aria-pressed")]);')


def picture(driver, name):
    driver.save_screenshot(os.path.join(PICTURES, name + '.png'))


def sites_document():
    try:
        return json.loads(urllib.request.urlopen(PAGE + 'api/sites', timeout=2).read())['sites']
    except (OSError, ValueError):
        return []


def as_nobody(*command):
    subprocess.run(['runuser', '-u', 'nobody', '--'] + list(command), check=True, cwd='/',
                   stdout=subprocess.DEVNULL)


def main():
    subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)
    os.makedirs(PICTURES, exist_ok=True)
    pg_bin = sorted(glob.glob('/usr/lib/postgresql/*/bin'), key=lambda p: int(p.split('/')[-2]))[-1]
    work = tempfile.mkdtemp(prefix='tavrin-sites-')
    os.chmod(work, 0o755)
    pg = os.path.join(work, 'pg')
    os.mkdir(pg)
    shutil.chown(pg, 'nobody', 'nogroup')
    processes = []
    driver = None
    started = False
    try:
        as_nobody(pg_bin + '/initdb', '-D', pg + '/data', '-U', 'tavrin', '-A', 'trust', '-E', 'UTF8',
                  '--locale=C', '--no-sync')
        as_nobody(pg_bin + '/pg_ctl', '-D', pg + '/data', '-l', pg + '/log', '-w', '-t', '60', '-o',
                  f"-c listen_addresses='' -c unix_socket_directories='{pg}' -c fsync=off", 'start')
        started = True
        subprocess.run([pg_bin + '/psql', '-X', '-q', '-h', pg, '-U', 'tavrin', '-d', 'postgres', '-c',
                        'CREATE DATABASE tavrin'], check=True)
        database = f'postgresql:///tavrin?host={pg}&user=tavrin'

        now = int(time.time())
        spools = {name: os.path.join(work, name) for name in ('lab', 'town')}
        for spool in spools.values():
            os.mkdir(spool)
        put(spools['lab'], 'pc1', now - 20, 5000, [('pts/0', 'alice', now - 3600)])
        put(spools['lab'], 'pc2', now - 20, 5000, [])
        put(spools['lab'], HOSTILE_HOST, now - 20, 5000, [('tty2', 'mallory', now - 60)])
        put(spools['town'], 'pc9', now - 10, 800, [('tty1', 'carol', now - 600)])
        put(spools['town'], 'pc8', now - 7200, 800, [])  # silent two hours: down
        for name, port in (('lab', 8601), ('town', 8602)):
            processes.append(subprocess.Popen(
                [WEB, '--spool=' + spools[name], '--database=' + database, '--site=' + name,
                 f'--listen=127.0.0.1:{port}'], stderr=open(os.path.join(work, name + '.err'), 'w')))
        processes.append(subprocess.Popen([WEB, '--page-only', '--database=' + database,
                                           '--listen=127.0.0.1:8513'],
                                          stderr=open(os.path.join(work, 'page.err'), 'w')))
        if not wait_for('both sites in /api/sites', lambda: sorted(s['site'] for s in sites_document())
                        == ['lab', 'town']):
            return
        key = subprocess.run([WEB, '--key', '--database=' + database], capture_output=True, check=True,
                             text=True).stdout.strip()

        options = webdriver.ChromeOptions()
        for flag in ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                     '--disable-background-networking', '--disable-component-update', '--disable-sync',
                     '--user-data-dir=' + os.path.join(work, 'chromium'), '--window-size=1280,900']:
            options.add_argument(flag)
        options.binary_location = '/usr/bin/chromium'
        driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
        driver.get(PAGE)

        # Both sites with their counts; the first is shown.
        wait_for('two sites listed', lambda: len(site_lines(driver)) == 2)
        lines = site_lines(driver)
        check('the sites', ['lab', 'town'], [line[0] for line in lines])
        check('lab\'s counts', True, lines[0][1].startswith('lab1 free, 2 in use; 3 up, 0 down'))
        check('town\'s counts', True, lines[1][1].startswith('town0 free, 1 in use; 1 up, 1 down'))
        check('written, as a time', True, all(len(line[1].split('written ')[-1]) >= 4 for line in lines))
        wait_for('lab\'s hosts', lambda: sorted(r[0] for r in cells(driver, 'uptime')) == sorted(
            ['pc1', 'pc2', HOSTILE_HOST]))
        wait_for('the first site marked as shown', lambda: [line[2] for line in site_lines(driver)] == [
            'true', 'false'])
        check('the picked site in the address', True, 'site=lab' in driver.current_url)
        check('lab\'s summary', True, driver.find_element(By.ID, 'summary').text.startswith('lab: 3 hosts'))
        check('no element from a name', 0, len(driver.find_elements(By.CSS_SELECTOR, 'main img:not(#plan-picture)')))
        try:
            driver.switch_to.alert
            failures.append('a script of a hostile name ran (an alert is open)')
        except NoAlertPresentException:
            pass
        picture(driver, 'sites')

        # Picking a site shows its present.
        driver.find_elements(By.CSS_SELECTOR, '#sites button')[1].click()
        wait_for('town\'s hosts', lambda: sorted(r[0] for r in cells(driver, 'uptime')) == ['pc8', 'pc9'])
        wait_for('town\'s users', lambda: [r[0:2] for r in cells(driver, 'users')] == [['carol', 'pc9']])
        check('the pick in the address', True, 'site=town' in driver.current_url)
        wait_for('town marked', lambda: [line[2] for line in site_lines(driver)] == ['false', 'true'])
        picture(driver, 'site-town')

        # A login at town shows live: the recorder writes its present, the
        # database tells the page's server, the server tells the page.
        put(spools['town'], 'pc9', int(time.time()), 800, [('tty1', 'carol', now - 600),
                                                           ('pts/3', 'dave', int(time.time()) - 5)])
        wait_for('dave live at town', lambda: sorted(r[0] for r in cells(driver, 'users')) == ['carol', 'dave'],
                 seconds=30)
        # And a login at lab moves lab's counts while town is shown.
        put(spools['lab'], 'pc2', int(time.time()), 5000, [('tty7', 'erin', int(time.time()) - 5)])
        wait_for('lab\'s counts live', lambda: site_lines(driver)[0][1].startswith('lab0 free, 3 in use'),
                 seconds=30)
        picture(driver, 'site-live')
        driver.set_window_size(390, 844)
        picture(driver, 'sites-phone')
        driver.set_window_size(1280, 900)

        # A reload keeps the pick.
        driver.get(PAGE + '?site=town')
        wait_for('the linked site', lambda: sorted(r[0] for r in cells(driver, 'uptime')) == ['pc8', 'pc9'])

        # The past: a site column, and a site filter kept in the address.
        driver.find_element(By.CSS_SELECTOR, '#key-form [name="key"]').send_keys(key)
        driver.find_element(By.CSS_SELECTOR, '#key-form button').click()
        wait_for('the history opens', lambda: driver.find_element(
            By.CSS_SELECTOR, 'nav button[data-part="history"]').is_displayed())
        driver.find_element(By.CSS_SELECTOR, 'nav button[data-part="history"]').click()
        driver.find_element(By.CSS_SELECTOR, '#history-form button').click()
        wait_for('every site\'s sessions', lambda: sorted((r[0], r[2]) for r in cells(driver, 'sessions')) == sorted(
            [('alice', 'lab'), ('mallory', 'lab'), ('erin', 'lab'), ('carol', 'town'), ('dave', 'town')]))
        check('the site column', 'Site', driver.find_elements(By.CSS_SELECTOR, '#sessions thead th')[2].text)
        Select(driver.find_element(By.CSS_SELECTOR, '#history-form select[name="site"]')).select_by_value('town')
        driver.find_element(By.CSS_SELECTOR, '#history-form button').click()
        wait_for('town\'s sessions alone', lambda: sorted((r[0], r[2]) for r in cells(driver, 'sessions')) == [
            ('carol', 'town'), ('dave', 'town')])
        check('the filter in the address', True, 'past_site=town' in driver.current_url)
        picture(driver, 'sites-history')

        driver.find_element(By.CSS_SELECTOR, 'nav button[data-part="usage"]').click()
        check('the filter shared', 'town', Select(driver.find_element(
            By.CSS_SELECTOR, '#usage-form select[name="site"]')).first_selected_option.get_attribute('value'))
        driver.find_element(By.CSS_SELECTOR, '#usage-form button').click()
        # Every host known in the range is a row, used or not: town's pc8
        # was up, without a session.
        wait_for('town\'s usage', lambda: sorted((r[0], r[1]) for r in cells(driver, 'usage-hosts')) == [
            ('pc8', 'town'), ('pc9', 'town')])
        Select(driver.find_element(By.CSS_SELECTOR, '#usage-form select[name="site"]')).select_by_value('')
        driver.find_element(By.CSS_SELECTOR, '#usage-form button').click()
        wait_for('every site\'s usage', lambda: sorted((r[0], r[1]) for r in cells(driver, 'usage-hosts')) == sorted(
            [(HOSTILE_HOST, 'lab'), ('pc1', 'lab'), ('pc2', 'lab'), ('pc8', 'town'), ('pc9', 'town')]))
        picture(driver, 'sites-usage')

        driver.find_element(By.CSS_SELECTOR, 'nav button[data-part="day"]').click()
        driver.find_element(By.CSS_SELECTOR, '#day-form button').click()
        # pc8, silent two hours, is a row of today's chart when it was up today.
        midnight = time.mktime(time.localtime(now)[:3] + (0, 0, 0, 0, 0, -1))
        day_of_pc8 = ['pc8 (town)'] if now - 7200 >= midnight else []
        wait_for('the day\'s rows, a site each', lambda: driver.execute_script(
            'return [...document.querySelectorAll("#chart-text > ul > li")].map(li => li.firstChild.textContent);')
            == sorted([HOSTILE_HOST + ' (lab)', 'pc1 (lab)', 'pc2 (lab)', 'pc9 (town)']
                      + day_of_pc8, key=str.lower))
        picture(driver, 'sites-day')

        # The database away: said as such, the office shown as it was, not
        # emptied.
        driver.find_element(By.CSS_SELECTOR, 'nav button[data-part="now"]').click()
        subprocess.run(['runuser', '-u', 'nobody', '--', pg_bin + '/pg_ctl', '-D', pg + '/data', '-m',
                        'immediate', '-w', 'stop'], cwd='/', stdout=subprocess.DEVNULL, check=True)
        started = False
        driver.find_elements(By.CSS_SELECTOR, '#sites button')[0].click()
        wait_for('the database said away', lambda: driver.find_element(By.ID, 'connection').text.startswith(
            'The database is unreachable'))
        check('the office kept', ['pc8', 'pc9'], sorted(r[0] for r in cells(driver, 'uptime')))
        check('the site shown stays the one marked', ['false', 'true'], [line[2] for line in site_lines(driver)])
        picture(driver, 'sites-away')
        try:
            driver.switch_to.alert
            failures.append('a script of a hostile name ran (an alert is open)')
        except NoAlertPresentException:
            pass
    finally:
        if driver:
            driver.quit()
        for process in processes:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
        if started:
            subprocess.run(['runuser', '-u', 'nobody', '--', pg_bin + '/pg_ctl', '-D', pg + '/data', '-m',
                            'immediate', '-w', 'stop'], cwd='/', stdout=subprocess.DEVNULL)
        if failures:
            for name in ('lab', 'town', 'page'):
                path = os.path.join(work, name + '.err')
                if os.path.exists(path):
                    print(f'--- {name}:\n' + open(path).read(), file=sys.stderr)
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f'{len(failures)} failed', file=sys.stderr)
        sys.exit(1)
    print('sites page: all passed')


if __name__ == '__main__':
    main()
