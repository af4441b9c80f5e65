#!/usr/bin/python3
"""A month of an office in an hour: the soak's driver (scripts/soak.sh).

Runs under libfaketime, started by soak.sh with one clock for every process
of the run: its own sleeps and times are the office's, `speed` times faster
than the machine's. It makes the office's link out of network namespaces,
draws the script of the month from the seed, plays it (real Tavrinds whose
login records it writes, scripted BSD peers it speaks for, the recorder's
host with its Tavrind and tavrin-web), writes down what really happened, and
at the end compares every session the history recorded with that truth.

Addresses: 10.214.0.0/23 exists only inside the namespaces made here.
"""

import argparse
import array
import bisect
import ctypes
import heapq
import json
import os
import random
import signal
import socket
import sqlite3
import struct
import subprocess
import sys
import time

PERIOD = 180           # the daemons' announcement period
DOWN_AFTER = 540       # the viewers' rule: a spool file older than this is down
CHECK = 60             # the recorder's check for hosts gone down
DAY = 86400
SLACK = 30             # scheduling at speed: 40 ms of a loaded machine are 30 s here
NET = "10.214."
REC_ADDRESS = NET + "0.1"
CLONE_NEWNET = 0x40000000
HEARD = 20             # a peer's record is looked for in the recorder's spool this often
LOOKS = 9              # for at most a period
libc = ctypes.CDLL(None, use_errno=True)


def log(*words):
    print(time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime()), *words, flush=True)


def run(*command, check=True):
    return subprocess.run(command, check=check, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def address_of(index):
    """The index-th host address of the /23 (1 is the recorder's host)."""
    return NET + "%d.%d" % (index // 256, index % 256)


# ---------------------------------------------------------------- the wire

def bsd_record(host, send_time, boot_time, sessions):
    """A BSD host's record as it crosses the link (network byte order)."""
    data = struct.pack(">BBhii32s3ii", 1, 1, 0, send_time, 0, host.encode(), 10, 20, 30, boot_time)
    for user, line, login in sessions[:42]:
        data += struct.pack(">8s8sii", line.encode(), user.encode(), login, 0)
    return data


def utmp_bytes(sessions):
    """A login records file (glibc x86-64 utmp) with one USER_PROCESS each."""
    data = b""
    for i, (user, line, login) in enumerate(sessions):
        data += struct.pack("<hxxi32s4s32s256shhiii4i20x", 7, 1000 + i, line.encode(), line[-4:].encode(),
                            user.encode(), b"", 0, 0, 0, login, 0, 0, 0, 0, 0)
    return data


def write_atomic(path, data):
    with open(path + ".new", "wb") as f:
        f.write(data)
    os.rename(path + ".new", path)


# ---------------------------------------------------------------- the script

class Session:
    def __init__(self, host, user, line, login):
        self.host, self.user, self.line, self.login = host, user, line, login
        self.end = None
        self.reason = None  # logout, restart, gone; None while open


class Host:
    def __init__(self, index, name, kind, real):
        self.index, self.name, self.kind, self.real = index, name, kind, real
        self.address = address_of(index + 10)
        self.boot = 0
        self.awake = False    # announcing
        self.gone = False
        self.open = []        # sessions now
        self.sock = None
        self.proc = None
        self.sent = array.array("q")  # a peer's announcements, when they really went
        self.record = None            # a peer's last record, sent again when lost
        self.went = 0                 # when it last went: its sending time on the wire
        self.arrived = array.array("q")  # when the recorder's host stored its records, as found
        self.told = []                   # (sent, arrived) of those found, by the host's clock
        self.listing = []                # a real daemon's: (arrived, users it listed)
        self.ns = None


class Script:
    """The month's events, drawn from the seed, as (time, order, action, args)."""

    def __init__(self, rng, hosts, start, days):
        self.rng, self.hosts, self.start, self.days = rng, hosts, start, days
        self.events = []
        self.order = 0

    def at(self, when, action, *args):
        self.order += 1
        heapq.heappush(self.events, (int(when), self.order, action, args))

    def draw(self):
        r, start = self.rng, self.start
        users = ["u%03d" % i for i in range(len(self.hosts) * 2 + 20)]
        desks = [h for h in self.hosts if h.kind == "desk"]
        labs = [h for h in self.hosts if h.kind == "lab"]
        for day in range(self.days):
            base = start + day * DAY
            weekend = (day % 7) >= 5
            for h in desks:
                owner = users[h.index]
                if weekend and r.random() < 0.9:
                    continue
                login = base + r.randint(7 * 3600 + 1800, 9 * 3600 + 1800)
                logout = base + r.randint(16 * 3600 + 1800, 18 * 3600 + 1800)
                self.at(login, "login", h, owner, "tty1" if h.real else "ttyv0")
                if r.random() < 0.5:
                    lunch = base + r.randint(11 * 3600 + 1800, 13 * 3600)
                    self.at(lunch, "logout", h, owner, None)
                    self.at(lunch + r.randint(1800, 3600), "login", h, owner, "tty1" if h.real else "ttyv0")
                if h.real or r.random() < 0.9:  # people who never log off
                    self.at(logout, "logout", h, owner, None)
                if not h.real and r.random() < 0.3:  # a second, remote session of a colleague
                    t = base + r.randint(9 * 3600, 15 * 3600)
                    guest = r.choice(users)
                    self.at(t, "login", h, guest, "ttyp%d" % r.randint(0, 9))
                    self.at(t + r.randint(60, 7200), "logout", h, guest, None)
                if r.random() < 0.3:  # sleeps at night and wakes in the morning
                    self.at(base + r.randint(19 * 3600, 23 * 3600), "sleep", h)
                    self.at(base + DAY + r.randint(6 * 3600, 7 * 3600), "wake", h)
                if r.random() < 0.06:  # a reboot, sessions open or not
                    self.at(base + r.randint(8 * 3600, 20 * 3600), "reboot", h, r.randint(40, 150))
            for h in labs:
                t = base + 8 * 3600 + r.randint(0, 1800)
                while t < base + 20 * 3600:
                    user = r.choice(users)
                    length = r.choice([r.randint(20, 170), r.randint(300, 2400), r.randint(600, 5400)])
                    line = "ttyv%d" % r.randint(0, 3)
                    self.at(t, "login", h, user, line)
                    self.at(t + length, "logout", h, user, line)
                    t += length + r.randint(30, 900)
                if r.random() < 0.1:
                    self.at(base + r.randint(21 * 3600, 23 * 3600), "reboot", h, r.randint(40, 150))
        # The office's own mishaps, once a run (the first day, spread over it).
        spare = [h for h in self.hosts if not h.real]
        roamer = spare[0] if spare else None
        leaver = spare[-1] if len(spare) > 1 else None
        real = [h for h in self.hosts if h.real]
        day0 = start
        if roamer:
            self.at(day0 + 10 * 3600 + 1234, "roam", roamer)
        if leaver:
            self.at(day0 + 14 * 3600 + 321, "gone", leaver)
        if real:
            self.at(day0 + 15 * 3600 + 77, "restart-daemon", real[0])
        self.at(day0 + 10 * 3600 + 600, "recorder-stop")
        self.at(day0 + 10 * 3600 + 600 + 2400, "recorder-start")
        self.at(day0 + 13 * 3600 + 400, "disk-full")
        self.at(day0 + 13 * 3600 + 460, "disk-free")
        self.at(day0 + 16 * 3600 + 500, "clock-step", 7)
        self.at(day0 + 16 * 3600 + 4100, "clock-step", 0)
        for day in range(1, self.days):
            if r.random() < 0.2:  # a later stop of the recorder, at night
                t = start + day * DAY + r.randint(1 * 3600, 5 * 3600)
                self.at(t, "recorder-stop")
                self.at(t + r.randint(600, 3600), "recorder-start")


# ---------------------------------------------------------------- the office

class Office:
    def __init__(self, args):
        self.args = args
        self.tag = "soak%d" % os.getpid()
        self.work = args.work
        self.rec_ns = self.tag + "r"
        self.peers_ns = self.tag + "p"
        self.namespaces = []
        self.hosts = []
        self.sessions = []            # the truth
        self.recorder_gaps = []       # [stop, ready) while no recorder read the spool
        self.recorder_launches = []   # [started, ready): reading the spool at some time in between
        self.launched = None          # (stopped, started) of a recorder not ready yet
        self.recorder = None
        self.rec_daemon = None
        self.recorder_stopped_at = None
        self.full_disk_exit = None
        self.samples = []             # (time, cpu seconds, rss kB) of the recorder
        self.peer_sockets = {}
        self.roams = 0
        self.latest = 0               # the driver's worst delay: the machine's own
        self.resent = 0               # peers' records sent again, lost the first time
        self.stored_up_to = 0         # the latest sending of a peer's record found in the spool
        self.ways = array.array("q")  # seconds from a peer's sending to its record in the spool
        # Kept runs (SOAK_KEEP=1) tell afterwards where a session went: every
        # record found in the recorder's spool, and each row as the recorder
        # stored it, with the office time they were found.
        self.tracing = os.environ.get("SOAK_KEEP") == "1"
        self.arrivals_file = open(os.path.join(self.work, "arrivals.jsonl"), "w") if self.tracing else None
        self.stored_file = open(os.path.join(self.work, "stored.jsonl"), "w") if self.tracing else None
        self.stored = {}              # the rows as last found, by their key

    # -- the link
    def make_link(self):
        run("ip", "netns", "add", self.rec_ns)
        self.namespaces.append(self.rec_ns)
        run("ip", "-n", self.rec_ns, "link", "set", "lo", "up")
        run("ip", "-n", self.rec_ns, "link", "add", "br0", "type", "bridge")
        run("ip", "-n", self.rec_ns, "addr", "add", REC_ADDRESS + "/23", "dev", "br0")
        run("ip", "-n", self.rec_ns, "link", "set", "br0", "up")
        run("ip", "netns", "add", self.peers_ns)
        self.namespaces.append(self.peers_ns)
        self.attach(self.peers_ns, "p")
        run("ip", "-n", self.peers_ns, "link", "set", "lo", "up")
        for h in self.hosts:
            if h.real:
                h.ns = self.tag + "h%d" % h.index
                run("ip", "netns", "add", h.ns)
                self.namespaces.append(h.ns)
                self.attach(h.ns, "h%d" % h.index)
                run("ip", "-n", h.ns, "link", "set", "lo", "up")
                run("ip", "-n", h.ns, "addr", "add", h.address + "/23", "dev", "eth0")
            else:
                run("ip", "-n", self.peers_ns, "addr", "add", h.address + "/23", "dev", "eth0")
        # A spare address for the host that roams.
        run("ip", "-n", self.peers_ns, "addr", "add", address_of(400) + "/23", "dev", "eth0")
        hosts = "127.0.0.1 localhost\n%s rec\n" % REC_ADDRESS + "".join(
            "%s %s\n" % (h.address, h.name) for h in self.hosts)
        for ns in self.namespaces:
            os.makedirs("/etc/netns/" + ns, exist_ok=True)
            with open("/etc/netns/%s/hosts" % ns, "w") as f:
                f.write(hosts)

    def attach(self, ns, name):
        run("ip", "-n", self.rec_ns, "link", "add", "v" + name, "type", "veth", "peer", "name", "eth0",
            "netns", ns)
        run("ip", "-n", self.rec_ns, "link", "set", "v" + name, "master", "br0", "up")
        run("ip", "-n", ns, "link", "set", "eth0", "up")

    def recorder_ready(self):
        """Whether the recorder's page answers: it serves once it has read
        the whole spool at its start."""
        here = os.open("/proc/self/ns/net", os.O_RDONLY)
        there = os.open("/run/netns/" + self.rec_ns, os.O_RDONLY)
        try:
            if libc.setns(there, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns")
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                return s.connect_ex(("127.0.0.1", 8513)) == 0
        finally:
            libc.setns(here, CLONE_NEWNET)
            os.close(here)
            os.close(there)

    def peer_socket(self, address):
        here = os.open("/proc/self/ns/net", os.O_RDONLY)
        there = os.open("/run/netns/" + self.peers_ns, os.O_RDONLY)
        try:
            if libc.setns(there, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns")
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((address, 513))
        finally:
            libc.setns(here, CLONE_NEWNET)
            os.close(here)
            os.close(there)
        return s

    # -- processes
    def environment(self, boot=None, step=False):
        env = dict(os.environ)
        env["LD_PRELOAD"] = self.args.clock_library + ":" + env.get("LD_PRELOAD", "")
        env["QT_QPA_PLATFORM"] = "offscreen"
        if boot is not None:
            env["SOAK_BOOT"] = str(boot)
        if step:
            env["SOAK_STEP"] = self.step_file
        return env

    def start_daemon(self, ns, name, spool, utmp, boot, step=False):
        script = ("mount -t tmpfs soak-run /run && ln -s '%s' /run/utmp && hostname %s && cd '%s' && "
                  "exec '%s' --reach=broadcast" % (utmp, name, spool, self.args.tavrind))
        log_file = open(os.path.join(self.work, "%s.log" % name), "ab")
        return subprocess.Popen(["ip", "netns", "exec", ns, "unshare", "--uts", "--mount", "sh", "-c", script],
                                env=self.environment(boot, step), stdout=log_file, stderr=log_file)

    def stop(self, proc):
        if proc and proc.poll() is None:
            proc.send_signal(signal.SIGCONT)
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def start_recorder(self):
        log_file = open(os.path.join(self.work, "tavrin-web.log"), "ab")
        self.recorder = subprocess.Popen(
            ["ip", "netns", "exec", self.rec_ns, self.args.web, "--spool=" + self.spool,
             "--database=" + self.database, "--listen=127.0.0.1:8513"],
            env=self.environment(step=True), stdout=log_file, stderr=log_file)
        self.recorder_started = time.time()

    def recorder_pid(self):
        """tavrin-web's own pid (ip netns exec execs it, so it is the child's)."""
        return self.recorder.pid if self.recorder else None

    def sample_recorder(self):
        pid = self.recorder_pid()
        try:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().strip() != "tavrin-web":
                    return  # ip netns exec has not become tavrin-web yet
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
            with open("/proc/%d/status" % pid) as f:
                rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
            self.samples.append((time.time(), cpu, rss))
        except (OSError, TypeError, StopIteration, IndexError):
            pass

    # -- the truth's bookkeeping
    def login(self, h, user, line, now):
        if any(s.user == user and s.line == line for s in h.open):
            return
        if h.real and h.open:
            return  # one person at a desk's console at a time
        s = Session(h.name, user, line, now)
        self.sessions.append(s)
        h.open.append(s)
        self.publish(h)

    def logout(self, h, user, line, now, reason="logout"):
        for s in list(h.open):
            if s.user == user and (line is None or s.line == line):
                s.end, s.reason = now, reason
                h.open.remove(s)
        self.publish(h)

    def publish(self, h):
        if h.real:
            write_atomic(h.utmp, utmp_bytes([(s.user, s.line, s.login) for s in h.open]))

    def announce(self, script, h, now):
        if h.gone or not h.awake:
            return
        h.record = bytearray(bsd_record(h.name, now, h.boot, [(s.user, s.line, s.login) for s in h.open]))
        h.sent.append(now)
        self.send(h, now)
        script.at(now + HEARD, "heard?", h, now, 1)

    def send(self, h, now):
        # A record sent again says when it went, so that the spool tells
        # which of its sendings arrived.
        struct.pack_into(">i", h.record, 4, now)
        h.went = now
        try:
            h.sock.sendto(h.record, (REC_ADDRESS, 513))
        except OSError as e:
            log("peer", h.name, "send failed:", e)

    def real_arrivals(self):
        """When the real daemons' records reached the recorder's spool: they
        too are lost in its daemon's window, and nobody sends them again."""
        for h in self.hosts:
            if not h.real:
                continue
            try:
                with open(os.path.join(self.spool, "whod." + h.name), "rb") as f:
                    data = f.read()
                received = struct.unpack("<i", data[8:12])[0]
            except (OSError, struct.error):
                continue
            if not h.arrived or h.arrived[-1] != received:
                h.arrived.append(received)
                h.told.append((received, received))
                h.listing.append((received, frozenset(user_names(data))))
                self.trace_arrival(h, data)

    def trace_arrival(self, h, data):
        """A kept run's line for a record found in the spool: when it was
        found, and what it says (the spool holds it in this machine's order)."""
        if not self.arrivals_file:
            return
        try:
            send, received = struct.unpack("<ii", data[4:12])
            boot = struct.unpack("<i", data[56:60])[0]
            sessions = [(user.rstrip(b"\0").decode(errors="replace"), line.rstrip(b"\0").decode(errors="replace"),
                         login) for line, user, login, _ in
                        struct.iter_unpack("<8s8sii", data[60:60 + (len(data) - 60) // 24 * 24])]
        except struct.error:
            return
        self.arrivals_file.write(json.dumps({"host": h.name, "found": int(time.time()), "received": received,
                                             "send": send, "boot": boot, "sessions": sessions})
                                 + "\n")

    def trace_stored(self, now):
        """A kept run's lines for the rows the recorder wrote since the last
        look: those open or seen or ended in the last hour (an end at the
        last sighting lies up to an hour back after a stop)."""
        if not self.stored_file or not os.path.exists(self.database):
            return
        try:
            db = sqlite3.connect("file:%s?mode=ro" % self.database, uri=True, timeout=1)
            try:
                rows = db.execute("SELECT host, user, terminal, login, ended, end_reason, last_seen FROM sessions"
                                  " WHERE ended IS NULL OR ended >= ?1 OR last_seen >= ?1", (now - 3600,)).fetchall()
            finally:
                db.close()
        except sqlite3.Error as e:
            self.stored_file.write(json.dumps({"at": now, "error": str(e)}) + "\n")
            return
        for row in rows:
            if self.stored.get(row[:4]) != row:
                self.stored[row[:4]] = row
                self.stored_file.write(json.dumps({"at": now, "row": row}) + "\n")

    # The recorder's host's daemon lets go of its port while it announces,
    # as it must, and what is queued or comes meanwhile is lost. In an office
    # that is a millisecond every three minutes with nothing queued; at this
    # speed it is most of a second of the office's four times a second of
    # the machine's, while 254 peers send a thousand records a second and a
    # busy machine leaves many of them queued: a third were lost on a loaded
    # day, and a peer whose phase fell into the window lost record after
    # record until its host looked down. So a peer's record that the daemon
    # has passed over is sent again, as the office, 720 times slower, would
    # have delivered it. The peers' records reach the daemon in the order
    # they went (one link, one queue; the two cores' queues of the link may
    # swap a few milliseconds, so "later" means later by HEARD): one missing
    # from the spool while a later one is there is lost; one missing while
    # none later is there yet is still queued, and sending it again would
    # only lengthen the queue. The real daemons' broadcasts are theirs and
    # not helped.
    def heard(self, script, now, h, sent, looks):
        if h.gone or not h.awake or h.sent[-1] != sent:
            return  # asleep, gone, or a newer record went meanwhile
        try:
            with open(os.path.join(self.spool, "whod." + h.name), "rb") as f:
                stored, received = struct.unpack("<ii", f.read(12)[4:12])
        except (OSError, struct.error):
            stored = received = None
        if stored is not None and sent <= stored <= h.went:
            self.stored_up_to = max(self.stored_up_to, stored)
            self.ways.append(received - stored)
            h.arrived.append(received)
            h.told.append((sent, received))  # what it says is of when it was first sent
            if self.arrivals_file:
                with open(os.path.join(self.spool, "whod." + h.name), "rb") as f:
                    self.trace_arrival(h, f.read())
            return
        if self.stored_up_to > h.went + HEARD:
            self.resent += 1
            self.send(h, now)
        if looks < LOOKS:
            script.at(now + HEARD, "heard?", h, sent, looks + 1)

    # -- the run
    def setup(self):
        a, r = self.args, self.rng
        self.spool = os.path.join(self.work, "spool")
        self.database = os.path.join(self.work, "db", "history.sqlite")
        self.step_file = os.path.join(self.work, "clock-step")
        os.makedirs(self.spool, exist_ok=True)
        os.chmod(self.work, 0o755)
        with open(self.step_file, "wb") as f:
            f.write(struct.pack("<q", 0))
        for i in range(a.hosts):
            kind = "lab" if i % 5 == 4 else "desk"
            real = i < a.real
            self.hosts.append(Host(i, "pc%03d" % i if kind == "desk" else "lab%03d" % i, kind, real))
        self.make_link()
        now = int(time.time())
        for h in self.hosts:
            h.boot = now - r.randint(3600, 30 * DAY)
            h.awake = True
            if h.real:
                h.utmp = os.path.join(self.work, h.name + ".utmp")
                h.spool = os.path.join(self.work, h.name + ".spool")
                os.makedirs(h.spool, exist_ok=True)
                self.publish(h)
                h.proc = self.start_daemon(h.ns, h.name, h.spool, h.utmp, h.boot)
            else:
                h.sock = self.peer_socket(h.address)
        rec_utmp = os.path.join(self.work, "rec.utmp")
        write_atomic(rec_utmp, b"")
        self.rec_daemon = self.start_daemon(self.rec_ns, "rec", self.spool, rec_utmp, now - 7 * DAY, step=True)
        self.start_recorder()

    def play(self, script, end):
        # Each peer announces every period, from a phase of its own.
        for h in self.hosts:
            if not h.real:
                script.at(time.time() + self.rng.uniform(0, PERIOD), "announce", h)
        script.at(time.time() + 60, "sample")
        script.at(time.time() + HEARD, "real-arrivals")
        if self.tracing:
            script.at(time.time() + 60, "trace-stored")
        late, latest = 0, 0
        while script.events and script.events[0][0] < end:
            when, _, action, args = heapq.heappop(script.events)
            wait = when - time.time()
            if wait > 0:
                time.sleep(wait)
            elif wait < -SLACK:
                late += 1
                latest = max(latest, -wait)
                if os.environ.get("SOAK_DEBUG"):
                    log("late by %d s: %s %s" % (-wait, action, getattr(args[0], "name", "") if args else ""))
            now = int(time.time())
            self.due = when
            self.do(script, now, action, *args)
            if self.recorder and self.recorder.poll() is not None and self.recorder_stopped_at is None:
                log("recorder exited with status", self.recorder.returncode)
                self.recorder_stopped_at = now
                self.full_disk_exit = self.full_disk_exit or now
        self.latest = int(latest)
        ways = sorted(self.ways)
        if ways:
            log("peers' records into the recorder's spool: %d, in %d s (median), %d s (99th percentile), "
                "%d s at most; %d sent again, lost on the way the first time"
                % (len(ways), ways[len(ways) // 2], ways[len(ways) * 99 // 100], ways[-1], self.resent))
        if late:
            log("events late by more than %d s: %d, the latest by %d s (a loaded machine: "
                "ends may be recorded that much later)" % (SLACK, late, latest))

    def do(self, script, now, action, *args):
        if action == "heard?":
            self.heard(script, now, *args)
        elif action == "announce":
            h = args[0]
            self.announce(script, h, now)
            # From when it was due, not when it went: after a stall of the
            # driver the peers keep their own phases instead of announcing
            # all at once from then on.
            if not h.gone:
                script.at(max(self.due + PERIOD + self.rng.uniform(-1, 1), now + 1), "announce", h)
        elif action == "real-arrivals":
            self.real_arrivals()
            script.at(now + HEARD, "real-arrivals")
        elif action == "trace-stored":
            self.trace_stored(now)
            script.at(now + 60, "trace-stored")
        elif action == "sample":
            self.sample_recorder()
            if os.environ.get("SOAK_DEBUG"):
                self.check_spool(now)
            script.at(now + (60 if os.environ.get("SOAK_DEBUG") else 600), "sample")
        elif action == "login":
            h, user, line = args
            if h.awake and not h.gone:
                self.login(h, user, line, now)
        elif action == "logout":
            h, user, line = args
            if h.awake and not h.gone:
                self.logout(h, user, line, now)
        elif action == "sleep":
            self.sleep(args[0])
        elif action == "wake":
            self.wake(args[0])
        elif action == "reboot":
            self.reboot(script, now, *args)
        elif action == "booted":
            self.booted(args[0], now)
        elif action == "roam":
            h = args[0]
            h.sock.close()
            h.address = address_of(400)
            h.sock = self.peer_socket(h.address)
            log(h.name, "roams to", h.address)
        elif action == "gone":
            h = args[0]
            for s in list(h.open):
                self.logout(h, s.user, s.line, now, "gone")
            h.gone = True
            log(h.name, "goes away for good")
        elif action == "restart-daemon":
            h = args[0]
            if h.proc and h.awake:
                h.proc.send_signal(signal.SIGTERM)
                script.at(now + 5, "daemon-start", h)
        elif action == "daemon-start":
            # Once the old one has let go of port 513; the driver never waits
            # on a process while the peers are due.
            h = args[0]
            if h.proc.poll() is None:
                script.at(now + 5, "daemon-start", h)
            else:
                h.proc = self.start_daemon(h.ns, h.name, h.spool, h.utmp, h.boot)
                log(h.name, "daemon restarted")
        elif action == "recorder-stop":
            if self.recorder and self.recorder.poll() is None:
                self.sample_recorder()
                self.stop(self.recorder)
                self.recorder_stopped_at = now
                log("recorder stopped")
        elif action == "recorder-start":
            if self.recorder_stopped_at is not None:
                # Stopped until it has read the spool: on a loaded machine
                # its start (the database opened, every file read) takes
                # office minutes, and what began and ended meanwhile it
                # never saw.
                self.launched = (self.recorder_stopped_at, now)
                self.recorder_stopped_at = None
                script.at(now + 5, "recorder-ready?")
                self.start_recorder()
                log("recorder started")
        elif action == "recorder-ready?":
            if self.launched is None:
                return
            if self.recorder.poll() is None and not self.recorder_ready():
                script.at(now + 5, "recorder-ready?")
                return
            self.recorder_gaps.append((self.launched[0], now))
            self.recorder_launches.append((self.launched[1], now))
            if now - self.launched[1] > SLACK:
                log("recorder ready %d s after its start" % (now - self.launched[1]))
            self.launched = None
        elif action == "disk-full":
            self.fill_disk()
        elif action == "disk-free":
            self.free_disk()
            if self.recorder_stopped_at is not None:
                log("recorder had exited on the full disk; started again")
                self.do(script, now, "recorder-start")
        elif action == "clock-step":
            with open(self.step_file, "r+b") as f:
                f.write(struct.pack("<q", args[0]))
            log("recorder's clock stepped to %+d s" % args[0])

    # A sleep is a suspend: the daemon is frozen where it is and goes on at
    # the wake with the same boot, its uptime counted through the night as
    # CLOCK_BOOTTIME counts it. Its sessions stay open on the host; the
    # history sees the host down after nine minutes and the same sessions
    # again at the wake.
    def check_spool(self, now):
        """SOAK_DEBUG: peers awake whose spool file at the recorder's host is
        older than two periods: their records are late on the way."""
        stale = []
        for h in self.hosts:
            if h.real or h.gone or not h.awake or not h.sent or now - h.sent[-1] > PERIOD:
                continue
            try:
                with open(os.path.join(self.spool, "whod." + h.name), "rb") as f:
                    received = struct.unpack("<i", f.read(12)[8:12])[0]
            except OSError:
                continue
            if now - received > 2 * PERIOD:
                stale.append((now - received, h.name, now - h.sent[-1]))
        if stale:
            log("spool behind: %d peers, the oldest %s; the recorder host's UDP %s" % (
                len(stale), max(stale), self.udp_counters()))

    def sleep(self, h):
        if not h.awake or h.gone:
            return
        h.awake = False
        h.slept_at = int(time.time())
        if h.real and h.proc:
            h.proc.send_signal(signal.SIGSTOP)

    def wake(self, h):
        if h.awake or h.gone:
            return
        h.awake = True
        if h.real and h.proc:
            h.proc.send_signal(signal.SIGCONT)

    def reboot(self, script, now, h, downtime):
        if not h.awake or h.gone:
            return
        # The daemon goes before its login records are emptied: its last
        # record still lists who was there.
        # A reboot says no goodbye: the daemon is killed where it is.
        if h.real and h.proc:
            h.proc.kill()
            h.proc.wait()
            h.proc = None
        for s in list(h.open):
            self.logout(h, s.user, s.line, now, "restart")
        h.awake = False
        script.at(now + downtime, "booted", h)

    def booted(self, h, now):
        h.boot = now - 20
        h.awake = True
        if h.real:
            h.proc = self.start_daemon(h.ns, h.name, h.spool, h.utmp, h.boot)

    def fill_disk(self):
        filler = os.path.join(self.work, "db", "filler")
        try:
            with open(filler, "wb") as f:
                while True:
                    f.write(b"\0" * 65536)
        except OSError:
            pass
        log("recorder's database folder full")

    def free_disk(self):
        try:
            os.unlink(os.path.join(self.work, "db", "filler"))
        except FileNotFoundError:
            pass
        log("recorder's database folder has room again")

    def udp_counters(self):
        """The recorder's host's UDP counters, by name."""
        lines = subprocess.run(["ip", "netns", "exec", self.rec_ns, "cat", "/proc/net/snmp"],
                               stdout=subprocess.PIPE, text=True).stdout.splitlines()
        udp = [l.split()[1:] for l in lines if l.startswith("Udp:")]
        return dict(zip(udp[0], map(int, udp[1]))) if len(udp) >= 2 else {}

    def teardown(self):
        udp = self.udp_counters()
        log("recorder's host: UDP datagrams queued %s, to a closed port %s (broadcasts %s), dropped by a "
            "full socket %s" % (udp.get("InDatagrams", "?"), udp.get("NoPorts", "?"),
                                udp.get("IgnoredMulti", "?"), udp.get("RcvbufErrors", "?")))
        if self.recorder:
            self.sample_recorder()
        self.stop(self.recorder)
        self.stop(self.rec_daemon)
        for h in self.hosts:
            self.stop(h.proc)
            if h.sock:
                h.sock.close()
        for ns in self.namespaces:
            run("ip", "netns", "del", ns, check=False)
            subprocess.run(["rm", "-rf", "/etc/netns/" + ns])


# ---------------------------------------------------------------- the comparison

def recorded_sessions(args, database):
    out = subprocess.run([args.web, "--sessions", "--json", "--database=" + database],
                         check=True, stdout=subprocess.PIPE).stdout
    return json.loads(out)["sessions"]


def rfc3339(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def seconds_of(text):
    import calendar
    return calendar.timegm(time.strptime(text, "%Y-%m-%dT%H:%M:%SZ"))


def user_names(data):
    """The users a spool file's record lists."""
    return {user.rstrip(b"\0").decode(errors="replace")
            for _, user, _, _ in struct.iter_unpack("<8s8sii", data[60:60 + (len(data) - 60) // 24 * 24])}


def listed_after(host, user, t):
    """When a real daemon's record listing the user first reached the spool
    after t (t when none is known)."""
    return next((arrived for arrived, users in host.listing if arrived >= t and user in users), t)


def visible_after(host, t):
    """When a change at t reaches the recorder: a peer's next record, or a
    daemon's within its period."""
    if host.sent:
        i = bisect.bisect_left(host.sent, t)
        if i < len(host.sent):
            return host.sent[i]
    return t + PERIOD


def arrived_after(host, t):
    """When the first record of a host after t reached the recorder's spool
    (t for a host whose arrivals are not known)."""
    i = bisect.bisect_left(host.arrived, t)
    return host.arrived[i] if i < len(host.arrived) else t


def silent_after(host, t, end_of_run):
    """How long after t nothing of a peer reached the recorder's spool (0
    for a real daemon, whose records the driver does not follow)."""
    if not host.arrived:
        return 0
    i = bisect.bisect_right(host.arrived, t + 1)
    return (host.arrived[i] if i < len(host.arrived) else end_of_run) - t


def told_after(host, t):
    """(sent, arrived) of the first record of a host sent after t that was
    found in the recorder's spool (one sent in the same second went before
    the change), or None."""
    i = bisect.bisect_right(host.told, (t, float("inf")))
    return host.told[i] if i < len(host.told) else None


def compare(office, recorded, end_of_run):
    """Prints one line per kind of difference and the summary; True when clean."""
    real_hosts = {h.name for h in office.hosts if h.real}
    for h in office.hosts:
        h.arrived = array.array("q", sorted(h.arrived))
        h.told.sort()
    office.by_name = {h.name: h for h in office.hosts}
    rows = {}
    for r in recorded:
        rows.setdefault((r["host"], r["user"]), []).append(r)
    used = set()
    gaps = office.recorder_gaps + ([(office.recorder_stopped_at, end_of_run)]
                                   if office.recorder_stopped_at is not None else []) + \
        ([(office.launched[0], end_of_run)] if office.launched else [])

    def in_gap(t):
        return next(((a, b) for a, b in gaps if a <= t < b), None)

    kinds = {}
    counts = dict(scripted=0, recorded=len(recorded), matched=0, lost=0, duplicated=0,
                  wrong_reason=0, wrong_end=0, arrived_late=0, apart_short=0, apart_stopped=0, apart_unseen=0, apart_unheard=0, sent_late=0,
                  apart_late_way=0)

    def fault(kind, s, detail):
        kinds.setdefault(kind, []).append("%s %s %s login %s: %s" % (s.host, s.user, s.line, rfc3339(s.login),
                                                                     detail))

    for s in sorted(office.sessions, key=lambda s: s.login):
        counts["scripted"] += 1
        real = s.host in real_hosts
        host = office.by_name[s.host]
        if real:
            # This system's daemons send the boot time as the login: a row is
            # the session whose sightings began by one period after its login.
            candidates = sorted((r for r in rows.get((s.host, s.user), [])
                                 if r["terminal"] == "win95" and id(r) not in used and
                                 seconds_of(r["last_seen"]) >= s.login - SLACK and
                                 seconds_of(r["login"]) <= max(s.login + PERIOD, listed_after(host, s.user, s.login))
                                 + SLACK and
                                 (s.end is None or seconds_of(r["login"]) <= s.end)),
                                key=lambda r: r["login"])[:1]
        else:
            candidates = [r for r in rows.get((s.host, s.user), [])
                          if seconds_of(r["login"]) == s.login and r["terminal"] == s.line]
        end = s.end if s.end is not None else end_of_run
        gap_login, gap_end = in_gap(s.login), in_gap(end) if s.end is not None else None
        short = end - s.login < PERIOD + SLACK
        # The first record that could tell the recorder of it: a peer's next
        # sending, a real daemon's next arrival in the spool. On a loaded
        # machine the driver runs minutes late, and a session begun before
        # a stop may first be told after it.
        first_told = told_after(host, s.login)
        told = first_told[1] if first_told and first_told[0] < end else visible_after(host, s.login)
        if not gap_login and in_gap(told) and in_gap(told) == gap_end:
            if candidates:
                used.add(id(candidates[0]))
            counts["apart_unseen"] += 1
            continue
        if gap_login and gap_login == gap_end:
            # The recorder's first read, some time before it answered, may
            # still have seen it: its row is then this session's.
            if candidates:
                used.add(id(candidates[0]))
            counts["apart_stopped"] += 1
            continue
        if not candidates:
            if short:
                counts["apart_short"] += 1
            elif host.told and not (first_told and first_told[0] < end):
                # Not one record of its host sent while it lasted reached
                # the recorder's spool (all lost on the way on a loaded
                # machine): nothing told the recorder of it. One sent in
                # the second of the login or the logout went before it.
                counts["apart_unheard"] += 1
            else:
                counts["lost"] += 1
                fault("lost", s, "ended %s (%s), no row" % (rfc3339(end), s.reason))
            continue
        r = candidates[0]
        used.add(id(r))
        if short:
            counts["apart_short"] += 1
            continue
        if len(candidates) > 1:
            counts["duplicated"] += 1
            fault("duplicated", s, "%d rows" % len(candidates))
        counts["matched"] += 1
        want = {None: None, "logout": "logout", "restart": "restart", "gone": "host down"}[s.reason]
        want_end = s.end
        got = r.get("end_reason")
        host = office.by_name[s.host]
        if s.end is not None and got is None and visible_after(host, s.end) > end_of_run - SLACK:
            want, want_end = None, None  # its end had not reached the recorder when the run ended
        elif s.end is None and not host.awake and not host.gone:
            # Open on a host asleep when the run ended: down, once nine
            # minutes had passed without its records.
            if end_of_run - host.slept_at > DOWN_AFTER + CHECK + SLACK:
                want, want_end = "host down", host.slept_at
            elif got == "host down":
                want, want_end = got, host.slept_at
        elif gap_end and got == "logout" and any(a <= s.end < b for a, b in office.recorder_launches):
            pass  # ended while the recorder started: its first read may have seen it still there
        elif gap_end:
            want, want_end = "unknown", gap_end[0]
        elif want == "logout" and got == "unknown":
            # Stopped after the logout but before the next record told it:
            # the recorder found it gone at its start.
            seen_by = max(visible_after(host, s.end), arrived_after(host, s.end))
            stop = next((a for a, b in gaps if s.end - SLACK <= a <= seen_by + SLACK), None)
            if stop is not None:
                want, want_end = "unknown", stop
        if got == "host down" and want != got and r.get("end") and \
                silent_after(host, seconds_of(r["end"]), end_of_run) >= DOWN_AFTER - SLACK:
            # Nothing of the host reached the recorder's spool for nine
            # minutes after its last sighting (a busy machine's daemon
            # behind, the driver late): down was the right word for what
            # the recorder had.
            counts["apart_late_way"] += 1
            continue
        if got != want:
            counts["wrong_reason"] += 1
            fault("wrong reason", s, "recorded %s, truth %s (ended %s, recorded %s)"
                  % (got, want, rfc3339(end), r.get("end", "-")))
            continue
        if want_end is not None:
            got_end = seconds_of(r["end"])
            # A logout is seen at the next record, a restart or an end at the
            # last one before it.
            early, late = (0, PERIOD) if want == "logout" else (PERIOD, 0)
            host = office.by_name[s.host]
            if host.sent and want == "logout":
                # A peer's records are known: its next one after the logout.
                # When the driver itself sent it late (a loaded machine), the
                # period is the driver's fault, not the recorder's.
                i = bisect.bisect_left(host.sent, want_end)
                if i < len(host.sent) and host.sent[i] - want_end > PERIOD + SLACK:
                    late = host.sent[i] - want_end
                    counts["sent_late"] += 1
            if want == "logout" and arrived_after(host, want_end) - want_end > max(late, PERIOD + SLACK):
                # It reached the spool late (or a real daemon's was lost): the machine's.
                late = arrived_after(host, want_end) - want_end
                counts["arrived_late"] += 1
            if not (want_end - early - SLACK <= got_end <= want_end + late + SLACK + office.latest):
                counts["wrong_end"] += 1
                fault("end more than a period away", s, "recorded %s, truth %s (%+d s)"
                      % (r["end"], rfc3339(want_end), got_end - want_end))
    phantoms = [r for r in recorded if id(r) not in used and r["host"] != "rec"]
    counts["unmatched_rows"] = len(phantoms)
    for kind, lines in sorted(kinds.items()):
        print("%s: %d, e.g. %s" % (kind, len(lines), "; ".join(lines[:3])))
    unmatched = [r for r in phantoms
                 if not any(abs(seconds_of(r["login"]) - s.login) <= 1 for s in office.sessions
                            if s.host == r["host"] and s.user == r["user"])]
    if phantoms:
        print("rows matching no scripted session: %d, e.g. %s" % (
            len(phantoms), "; ".join("%s %s %s %s..%s %s" % (r["host"], r["user"], r["terminal"], r["login"],
                                                             r.get("end", "open"), r.get("end_reason", ""))
                                     for r in (unmatched or phantoms)[:3])))
    print("summary: scripted %(scripted)d, recorded %(recorded)d, matched %(matched)d, lost %(lost)d, "
          "duplicated %(duplicated)d, wrong reason %(wrong_reason)d, end off by more than a period "
          "%(wrong_end)d, rows of no session %(unmatched_rows)d; apart: shorter than a period "
          "%(apart_short)d, begun and ended while the recorder was stopped %(apart_stopped)d, begun before a stop "
          "but first sent or arrived after it and ended while stopped %(apart_unseen)d, with no record of its "
          "host in the spool while it lasted %(apart_unheard)d; "
          "logouts whose next record the driver sent more than a period late %(sent_late)d, that reached the "
          "recorder's spool more than a period late %(arrived_late)d; ended host down while nothing of the host "
          "reached the spool for nine minutes %(apart_late_way)d" % counts)
    return not any(counts[k] for k in ("lost", "duplicated", "wrong_reason", "wrong_end", "unmatched_rows"))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--hosts", type=int, default=20)
    p.add_argument("--days", type=float, default=1)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--real", type=int, default=4, help="hosts that run the real Tavrind")
    p.add_argument("--work", required=True)
    p.add_argument("--tavrind", required=True)
    p.add_argument("--web", required=True)
    p.add_argument("--clock-library", required=True)
    args = p.parse_args()
    # Stopped from outside (a month left running in the background), the
    # office still comes down: its namespaces, daemons and recorder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("soak: stopped"))
    signal.signal(signal.SIGINT, lambda *_: sys.exit("soak: stopped"))
    office = Office(args)
    office.rng = random.Random(args.seed)
    start_real = time.monotonic()
    try:
        office.setup()
        # The script begins at midnight, the next one when the office was
        # set up before it; a setup of 254 hosts on a busy machine can run
        # past it (two hours of office time are ten seconds), and the script
        # then begins at the midnight just gone rather than a whole idle day
        # later: nothing is scripted before 6:00.
        start = (int(time.time()) + 6 * 3600) // DAY * DAY
        script = Script(office.rng, office.hosts, start, max(1, int(args.days + 0.999)))
        script.draw()
        end = start + int(args.days * DAY)
        log("office of %d hosts (%d real daemons), script from %s to %s" % (
            args.hosts, min(args.real, args.hosts), rfc3339(start), rfc3339(end)))
        office.play(script, end)
        end_of_run = int(time.time())
        office.sample_recorder()
    finally:
        office.teardown()
    wall = time.monotonic() - start_real
    recorded = recorded_sessions(args, office.database)
    with open(os.path.join(args.work, "truth.json"), "w") as f:
        json.dump([vars(s) for s in office.sessions], f, indent=1)
    with open(os.path.join(args.work, "sent.json"), "w") as f:
        json.dump({h.name: list(h.sent) for h in office.hosts}, f)
    with open(os.path.join(args.work, "recorded.json"), "w") as f:
        json.dump(recorded, f, indent=1)
    ok = compare(office, recorded, end_of_run)
    if office.samples:
        first, last = office.samples[0], office.samples[-1]
        rss = [s[2] for s in office.samples]
        cpu = sum(max(0.0, b[1] - a[1]) if b[1] >= a[1] else b[1] for a, b in zip(office.samples, office.samples[1:]))
        days = (office.samples[-1][0] - office.samples[0][0]) / DAY
        print("recorder: CPU %.1f s over %.1f office days (%.1f s a day), memory (RSS) %d kB at the first "
              "sample, %d kB at most, %d kB at the last; daily peaks %s kB"
              % (cpu, days, cpu / max(days, 1e-9), rss[0], max(rss), rss[-1],
                 " ".join(str(max(x[2] for x in office.samples if int((x[0] - start) // DAY) == d) )
                          for d in range(int(days) + 1)
                          if any(int((x[0] - start) // DAY) == d for x in office.samples))))
    print("office time %.1f days" % ((end_of_run - start) / DAY))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
