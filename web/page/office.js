'use strict';
// The office page. Every name here came from the network (anyone on the link
// can send any bytes as a host, user or terminal name), so it only ever goes
// into the page as text: textContent and built elements, never markup.

const state = {
  view: null,
  nowFilter: 'all',
  room: '',
  nowText: '',
  // The sites of a database that several share: null where the server has
  // none (one site's SQLite file), and then the page is the one site's.
  sites: null,
  site: '',      // the site picked for Now
  shownSite: '', // the site whose present Now shows: the pick once it answered
  pastSite: '',  // the site History, Usage and A day are narrowed to

  sort: { uptime: null, users: null, sessions: null, periods: null, 'usage-hosts': null, 'usage-users': null },
  sessions: [],
  usage: null,
  historyAllowed: false,
};

function el(name, text, attributes) {
  const node = document.createElement(name);
  if (text !== undefined && text !== null) node.textContent = String(text);
  for (const [key, value] of Object.entries(attributes || {})) node.setAttribute(key, value);
  return node;
}

function pad(n) { return String(n).padStart(2, '0'); }

// As the views write a duration: whole days, then a 24-hour clock time.
function durationText(seconds) {
  seconds = Math.max(0, Math.floor(seconds));
  const days = Math.floor(seconds / 86400);
  const rest = seconds % 86400;
  const clock = pad(Math.floor(rest / 3600)) + ':' + pad(Math.floor(rest % 3600 / 60)) + ':' + pad(rest % 60);
  if (days === 0) return clock;
  return days + (days === 1 ? ' day ' : ' days ') + clock.replace(/^0/, '');
}

function dateValue(d) { return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()); }

// A local date's first or last second, as the API takes times (UTC).
function dayBound(value, end) {
  const [y, m, d] = value.split('-').map(Number);
  const t = end ? new Date(y, m - 1, d, 23, 59, 59) : new Date(y, m - 1, d, 0, 0, 0);
  return isoSeconds(t);
}

function isoSeconds(d) { return d.toISOString().replace(/\.\d+Z$/, 'Z'); }

// Sortable tables: rows are objects with `cells` (texts) and `sort` (a number
// per column, -1 for an empty cell); empty cells last in either direction,
// equal keys in their own order, as the viewers sort.
function sortedRows(rows, sort) {
  if (!sort) return rows;
  const { column, descending } = sort;
  return rows.map((row, index) => ({ row, index })).sort((a, b) => {
    const ka = a.row.sort[column], kb = b.row.sort[column];
    const ea = ka === -1 || ka === null || ka === undefined, eb = kb === -1 || kb === null || kb === undefined;
    if (ea || eb) return ea === eb ? a.index - b.index : (ea ? 1 : -1);
    if (ka < kb) return descending ? 1 : -1;
    if (ka > kb) return descending ? -1 : 1;
    return a.index - b.index;
  }).map(x => x.row);
}

// A /16 link's spool holds 65,536 hosts: the browser stays responsive with
// this many rows a table, and the filter finds the rest.
const MAX_ROWS = 1000;

// `prepared`, when given, holds the rows already filtered and sorted, at most
// MAX_ROWS of them, and how many matched in all.
function renderTable(id, titles, rows, rowClass, prepared) {
  const table = document.getElementById(id);
  const sort = state.sort[id];
  const head = el('tr');
  titles.forEach((title, column) => {
    const th = el('th', null, { scope: 'col' });
    if (sort && sort.column === column) th.setAttribute('aria-sort', sort.descending ? 'descending' : 'ascending');
    const button = el('button', title, { type: 'button' });
    button.addEventListener('click', () => {
      const current = state.sort[id];
      state.sort[id] = { column, descending: !!(current && current.column === column && !current.descending) };
      rerender(id);
      const again = document.getElementById(id).tHead.rows[0].cells[column].firstChild;
      if (again) again.focus();
    });
    th.appendChild(button);
    head.appendChild(th);
  });
  table.tHead.replaceChildren(head);
  const body = document.createDocumentFragment();
  const shown = prepared ? prepared.shown : sortedRows(rows, sort).slice(0, MAX_ROWS);
  const total = prepared ? prepared.total : rows.length;
  for (const row of shown) {
    const tr = el('tr');
    if (row.note) tr.className = 'note';
    row.cells.forEach((cell, column) => {
      const td = el('td', cell);
      const extra = rowClass && rowClass(row, column);
      if (extra) td.className = extra;
      tr.appendChild(td);
    });
    body.appendChild(tr);
  }
  if (total > shown.length) {
    const tr = el('tr', null, { class: 'note' });
    tr.appendChild(el('td', 'Showing ' + shown.length.toLocaleString() + ' of ' + total.toLocaleString() +
      ' rows: the filter finds the others.', { colspan: String(titles.length) }));
    body.appendChild(tr);
  }
  table.tBodies[0].replaceChildren(body);
}

function rerender(id) {
  if (id === 'sessions') renderSessions();
  else if (id === 'periods') renderTable('periods', ['Up from', 'Last heard', 'How long'], state.periodRows || []);
  else renderUsage();
}

// --- Times ---------------------------------------------------------------------

// The server sends moments as Unix seconds; they are written here in the
// reader's own zone and language, the date given wherever it is not today.
const clockFormat = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
const dateTimeFormat = new Intl.DateTimeFormat(undefined,
  { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });

function sameDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

function momentText(seconds) {
  if (seconds === undefined || seconds === null) return '';
  const d = new Date(seconds * 1000);
  return sameDay(d, new Date()) ? clockFormat.format(d) : dateTimeFormat.format(d);
}

function localText(iso) { return iso ? momentText(Date.parse(iso) / 1000) : ''; }

function zoneText() {
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone || 'the local zone';
  const part = new Intl.DateTimeFormat(undefined, { timeZoneName: 'short' }).formatToParts(new Date())
    .find(p => p.type === 'timeZoneName');
  return 'Times in ' + zone + (part && part.value !== zone ? ' (' + part.value + ')' : '');
}

// --- Now --------------------------------------------------------------------

// Each table is a window onto the server's rows: the scroll bar stands for
// every row (spacers above and below), and only the rows in view, and a
// margin, are asked for and made. A change re-asks the window alone, and
// the server answers "the same" when the page already holds its version.
const STATE_WORDS = { 'in use': 'in use', free: 'free', idle: 'idle', down: 'down' };

function hostCells(row) {
  const up = row.state !== 'down';
  return [
    { text: row.name },
    { text: STATE_WORDS[row.state] || row.state, className: row.state === 'down' ? 'down' : row.state === 'idle' ? 'idle' : 'up' },
    { text: up ? (row.up_since ? 'up since ' + momentText(row.up_since) : '') :
      (row.last_seen ? 'down since ' + momentText(row.last_seen) : '') },
    { text: up ? String(row.users) : '' },
    { text: row.load ? row.load.map(l => l + '%').join(', ') : '' },
  ];
}

function userCells(row) {
  return [
    { text: row.user }, { text: row.host }, { text: row.terminal },
    { text: row.login ? momentText(row.login) : 'unknown' },
    { text: durationText(row.idle) + (row.idle_long ? ' (idle)' : ''), className: row.idle_long ? 'idle' : '' },
  ];
}

let rowHeight = 36;

class NowTable {
  constructor(id, users, titles) {
    this.id = id;
    this.users = users;
    this.titles = titles;
    this.table = document.getElementById(id);
    this.box = document.getElementById(id + '-box');
    this.rows = [];
    this.offset = 0;
    this.total = 0;
    this.version = null;
    this.asked = '';
    this.loading = false;
    this.again = false;
    this.box.addEventListener('scroll', () => this.ensure(), { passive: true });
  }

  view() {
    const first = Math.max(0, Math.floor(this.box.scrollTop / rowHeight));
    const count = Math.ceil((this.box.clientHeight || 600) / rowHeight) + 1;
    return { first, count };
  }

  // Whether the rows in view are all held.
  covered() {
    const { first, count } = this.view();
    const last = Math.min(this.total, first + count);
    return first >= this.offset && last <= this.offset + this.rows.length;
  }

  ensure() {
    if (!this.covered()) this.load();
  }

  query() {
    const q = new URLSearchParams({ table: this.users ? 'users' : 'hosts' });
    const sort = state.sort[this.id];
    if (sort) { q.set('sort', sort.column); q.set('order', sort.descending ? 'desc' : 'asc'); }
    if (state.nowText.trim()) q.set('filter', state.nowText.trim());
    if (state.nowFilter !== 'all') q.set('show', state.nowFilter);
    if (state.room) q.set('room', state.room);
    if (state.site) q.set('site', state.site);
    const { first, count } = this.view();
    q.set('offset', Math.max(0, first - 40));
    q.set('limit', Math.min(500, count + 80));
    return q;
  }

  // Asks for this table's window alone: it scrolled, or its order changed.
  // A new order replaces a window still on its way (two clicks wait for one
  // answer, not two); a scroll waits for it, or a long scroll would never
  // see a row until it stopped.
  async load(replace) {
    if (this.loading && !replace) { this.again = true; return; }
    if (this.loading) this.loading.abort();
    const control = new AbortController();
    this.loading = control;
    try {
      const q = this.query();
      const response = await fetch('/api/view?' + q, { cache: 'no-store', signal: control.signal });
      if (!response.ok) throw new Error(response.status === 503 ? 'database' : 'HTTP ' + response.status);
      const answer = await response.json();
      if (this.loading === control) this.apply(answer, q.toString());
    } catch (e) {
      if (e.name !== 'AbortError') throw e;
    } finally {
      if (this.loading === control) {
        this.loading = null;
        if (this.again) { this.again = false; this.load(); } else if (!this.covered()) this.load();
      }
    }
  }

  apply(answer, asked) {
    this.asked = asked;
    heard();
    if (answer.same) return;
    this.version = answer.version;
    this.rows = answer.rows;
    this.offset = answer.offset;
    this.total = answer.total;
    this.draw();
    if (!this.users) {
      showPlan();
      state.shownSite = new URLSearchParams(asked).get('site') || '';
      showSites();
      showSummary(answer);
    }
  }

  head() {
    const head = el('tr', null, { 'aria-rowindex': '1' });
    const sort = state.sort[this.id];
    this.titles.forEach((title, column) => {
      const th = el('th', null, { scope: 'col' });
      if (sort && sort.column === column) th.setAttribute('aria-sort', sort.descending ? 'descending' : 'ascending');
      const button = el('button', title, { type: 'button' });
      button.addEventListener('click', () => {
        const current = state.sort[this.id];
        state.sort[this.id] = { column, descending: !!(current && current.column === column && !current.descending) };
        this.box.scrollTop = 0;
        this.head();
        this.load(true);
        saveAddress(true);
        const again = this.table.tHead.rows[0].cells[column].firstChild;
        if (again) again.focus();
      });
      th.appendChild(button);
      head.appendChild(th);
    });
    this.table.tHead.replaceChildren(head);
  }

  spacer(rows) {
    const tr = el('tr', null, { class: 'spacer', 'aria-hidden': 'true' });
    const td = el('td', null, { colspan: String(this.titles.length) });
    td.style.height = (rows * rowHeight) + 'px';
    tr.appendChild(td);
    return tr;
  }

  draw() {
    const body = document.createDocumentFragment();
    this.table.setAttribute('aria-rowcount', String(this.total + 1));
    body.appendChild(this.spacer(this.offset));
    this.rows.forEach((row, i) => {
      const tr = el('tr', null, { class: 'row', 'aria-rowindex': String(this.offset + i + 2) });
      for (const cell of (this.users ? userCells(row) : hostCells(row))) {
        const td = el('td', cell.text);
        if (cell.className) td.className = cell.className;
        tr.appendChild(td);
      }
      body.appendChild(tr);
    });
    if (this.total === 0) {
      const tr = el('tr', null, { class: 'note row' });
      tr.appendChild(el('td', this.users ? 'No users' : 'No computers', { colspan: String(this.titles.length) }));
      body.appendChild(tr);
    }
    body.appendChild(this.spacer(Math.max(0, this.total - this.offset - this.rows.length)));
    this.table.tBodies[0].replaceChildren(body);
    setText(document.getElementById(this.id + '-count'), '(' + this.total.toLocaleString() + ')');
  }
}

const nowTables = {};

// Text set only when it changes: a live region is read out at each change.
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function countsText(c) {
  return c.up + ' up: ' + c.free + ' free, ' + c.idle + ' idle, ' + c.in_use + ' in use; ' + c.down + ' down';
}

function showSummary(answer) {
  const filtered = state.nowText.trim() !== '' || state.room;
  const s = answer.summary, m = answer.matched;
  const where = state.site ? state.site + ': ' : '';
  setText(document.getElementById('summary'), filtered
    ? where + (state.room ? state.room + ': ' : '') + m.hosts + ' of ' + s.hosts + ' hosts match: ' + countsText(m)
    : where + s.hosts + ' hosts, ' + countsText(s));
  showRooms(answer.rooms);
  document.body.dataset.generated = answer.generated;
  lastHeard = new Date(answer.generated * 1000);
  const unreadable = document.getElementById('unreadable');
  unreadable.hidden = answer.unreadable.length === 0;
  setText(unreadable, answer.unreadable.length ? 'Left out: ' + answer.unreadable.join('; ') : '');
}

// One line a room, the rooms with free seats first (the server's order): a
// click shows that room alone, a second click every room again.
function showRooms(rooms) {
  const part = document.getElementById('rooms-part');
  part.hidden = !rooms;
  if (!rooms) return;
  const key = JSON.stringify([rooms, state.room]);
  if (part.dataset.shown === key) return;
  part.dataset.shown = key;
  const list = document.getElementById('rooms');
  const items = rooms.map(room => {
    const li = el('li', null, { class: room.free + room.idle > 0 ? 'room-some' : 'room-none' });
    const button = el('button', null, { type: 'button', 'aria-pressed': String(state.room === room.name) });
    button.appendChild(el('span', room.name, { class: 'room-name' }));
    button.appendChild(el('span', room.free + ' free', { class: 'room-free' }));
    button.appendChild(document.createTextNode(', ' + room.idle + ' idle, ' + room.in_use + ' in use, ' +
      room.down + ' down of ' + room.hosts));
    button.addEventListener('click', () => {
      state.room = state.room === room.name ? '' : room.name;
      renderNow();
      saveAddress(true);
    });
    li.appendChild(button);
    return li;
  });
  list.replaceChildren(...items);
}

// --- Plans --------------------------------------------------------------------

// A room with a plan shows it, an icon a placed machine (its state by shape
// and colour, its name on hover and focus), and the same as a list for
// readers that do not see the picture.
const plans = { rooms: null, asking: false, again: false };

async function readPlans() {
  try {
    const response = await fetch('/api/plans', { cache: 'no-store' });
    plans.rooms = response.ok ? (await response.json()).rooms : [];
  } catch (e) {
    plans.rooms = [];
  }
  showPlan();
}

function planOf(room) {
  return (plans.rooms || []).find(p => p.room.toLowerCase() === room.toLowerCase());
}

const SEAT_WORDS = { free: 'free', idle: 'idle', 'in use': 'in use', down: 'down' };

async function showPlan() {
  const part = document.getElementById('plan-part');
  const plan = state.room && plans.rooms ? planOf(state.room) : null;
  if (!plan) { part.hidden = true; return; }
  if (plans.asking) { plans.again = true; return; }
  plans.asking = true;
  try {
    // The room's machines, a bounded window: a plan holds a room, not an office.
    const q = new URLSearchParams({ table: 'hosts', room: plan.room, limit: 500 });
    if (state.site) q.set('site', state.site);
    const response = await fetch('/api/view?' + q, { cache: 'no-store' });
    if (!response.ok) return;
    drawPlan(plan, (await response.json()).rows);
  } finally {
    plans.asking = false;
    if (plans.again) { plans.again = false; showPlan(); }
  }
}

function drawPlan(plan, rows) {
  const part = document.getElementById('plan-part');
  const states = new Map(rows.map(r => [r.name.toLowerCase(), r.state]));
  const picture = document.getElementById('plan-picture');
  if (picture.getAttribute('src') !== plan.plan) {
    picture.onerror = () => {
      const note = document.getElementById('plan-note');
      note.textContent = 'The plan of ' + plan.room + ' cannot be shown: the server could not read its picture.';
      note.hidden = false;
    };
    picture.onload = () => { document.getElementById('plan-note').hidden = true; };
    picture.src = plan.plan;
  }
  picture.width = plan.width;
  document.getElementById('plan-box').style.maxWidth = plan.width + 'px';
  document.getElementById('plan-title').textContent = 'The plan of ' + plan.room;
  const icons = [], items = [];
  for (const place of plan.places) {
    const seat = states.get(place.host);
    const words = seat ? SEAT_WORDS[seat] || seat : 'not heard of';
    const kind = seat ? seat.replace(' ', '-') : 'unknown';
    const icon = el('span', null, { class: 'seat ' + kind, tabindex: '0', role: 'img',
      'aria-label': place.host + ': ' + words, 'data-host': place.host, 'data-state': kind });
    icon.style.left = (100 * place.x / plan.width) + '%';
    icon.style.top = (100 * place.y / plan.height) + '%';
    icon.appendChild(el('span', place.host + ': ' + words, { class: 'seat-name', 'aria-hidden': 'true' }));
    icons.push(icon);
    items.push(el('li', place.host + ': ' + words));
  }
  document.getElementById('plan-icons').replaceChildren(...icons);
  document.getElementById('plan-list').replaceChildren(...items);
  part.hidden = false;
}

// --- Sites --------------------------------------------------------------------

// One line a site with its counts and when its recorder last wrote: a click
// shows that site's present.
function showSites() {
  const part = document.getElementById('sites-part');
  part.hidden = !state.sites;
  for (const label of document.querySelectorAll('.site-filter')) label.hidden = !state.sites;
  if (!state.sites) return;
  const key = JSON.stringify([state.sites, state.shownSite]);
  if (part.dataset.shown === key) return;
  part.dataset.shown = key;
  const items = state.sites.map(site => {
    const li = el('li', null, { class: site.free > 0 ? 'room-some' : 'room-none' });
    const button = el('button', null, { type: 'button', 'aria-pressed': String(state.shownSite === site.site) });
    button.appendChild(el('span', site.site, { class: 'site-name' }));
    button.appendChild(el('span', site.free + ' free', { class: 'site-free' }));
    button.appendChild(document.createTextNode(', ' + site.in_use + ' in use; ' + site.up + ' up, ' +
      site.down + ' down'));
    button.appendChild(el('span', 'written ' + localText(site.written), { class: 'site-written' }));
    button.addEventListener('click', () => {
      if (state.site === site.site && state.shownSite === site.site) return;
      state.site = site.site;
      state.room = '';
      renderNow();
      saveAddress(true);
    });
    li.appendChild(button);
    return li;
  });
  document.getElementById('sites').replaceChildren(...items);
  for (const select of document.querySelectorAll('.site-filter select')) {
    const options = [el('option', 'All sites', { value: '' })]
      .concat(state.sites.map(site => el('option', site.site, { value: site.site })));
    select.replaceChildren(...options);
    select.value = state.pastSite;
  }
}

// Asked with each read of the present; a server without sites is asked once.
async function readSites() {
  if (state.sites === false) return;
  const response = await fetch('/api/sites', { cache: 'no-store' });
  if (response.status === 404) {
    state.sites = false;
    showSites();
    return;
  }
  if (!response.ok) throw new Error(response.status === 503 ? 'database' : 'HTTP ' + response.status);
  const sites = (await response.json()).sites;
  state.sites = sites;
  // A page opened without a site shows the first one; a site gone from the
  // database leaves its name in the address and an empty office.
  if (!state.site && sites.length) {
    state.site = sites[0].site;
    saveAddress(false);
  }
  showSites();
}

function renderNow() {
  for (const table of Object.values(nowTables)) table.box.scrollTop = 0;
  refresh(false);
}

// Both windows in one request; a live one names the versions the page
// holds, and a window that did not change comes back as "the same".
async function readNow(live) {
  await readSites();
  const hosts = nowTables.uptime, users = nowTables.users;
  const hq = hosts.query(), uq = users.query();
  const q = new URLSearchParams(hq);
  q.set('table', 'both');
  if (live && hosts.version && hq.toString() === hosts.asked) q.set('since', hosts.version);
  for (const name of ['sort', 'order', 'offset', 'limit'])
    if (uq.has(name)) q.set('users_' + name, uq.get(name));
  if (live && users.version && uq.toString() === users.asked) q.set('users_since', users.version);
  const response = await fetch('/api/view?' + q, { cache: 'no-store' });
  if (!response.ok) throw new Error(response.status === 503 ? 'database' : 'HTTP ' + response.status);
  const answer = await response.json();
  hosts.apply(answer.hosts, hq.toString());
  users.apply(answer.users, uq.toString());
}

// --- Live ---------------------------------------------------------------------

let events = null;
let reading = null;
let again = false;
let lastRead = 0;
let lastHeard = null;

function heard() { lastHeard = new Date(); }

function showConnection(text) {
  const p = document.getElementById('connection');
  p.hidden = !text;
  p.textContent = text || '';
  document.body.classList.toggle('stale', !!text);
}

function lostText() {
  return 'Lost the server: showing the office as of ' + (lastHeard ? clockFormat.format(lastHeard) : 'the start') +
    '. Trying again…';
}

// The server answers, but the database the sites share does not: the office
// is not empty, it is unknown.
function awayText() {
  return 'The database is unreachable: showing the office as of ' +
    (lastHeard ? clockFormat.format(lastHeard) : 'the start') + '. Trying again…';
}

// Changes that come while a read runs are read once more after it.
function refresh(live) {
  if (reading) { again = true; return; }
  lastRead = Date.now();
  reading = readNow(live !== false).then(() => showConnection(''))
    .catch(e => showConnection(e.message === 'database' ? awayText() : lostText()))
    .finally(() => { reading = null; if (again) { again = false; refresh(true); } });
}

function follow() {
  events = new EventSource('/api/events');
  let first = true;
  events.addEventListener('change', () => {
    // A stream's first event only says it is open: the page's own read at
    // start (or one just made) already holds what it would bring.
    const fresh = first && (reading || Date.now() - lastRead < 2000);
    first = false;
    if (!fresh) refresh(true);
  });
  events.addEventListener('open', () => { if (document.body.classList.contains('stale')) refresh(true); });
  events.addEventListener('error', () => {
    showConnection(lostText());
    // The browser tries again by itself while the stream is only broken; a
    // refused one (the server answered, but not with events) is retried here.
    if (events.readyState === EventSource.CLOSED) { events.close(); setTimeout(follow, 3000); }
  });
}

// --- The address --------------------------------------------------------------

// What is shown lives in the address: a reload, a bookmark or a copied link
// opens the same view, and back and forward step through the views.
let currentPart = 'now';

function sortText(sort) { return sort ? sort.column + (sort.descending ? 'd' : 'a') : ''; }
function sortOf(text) {
  const m = /^([0-4])([ad])$/.exec(text || '');
  return m ? { column: Number(m[1]), descending: m[2] === 'd' } : null;
}

function addressOf() {
  const q = new URLSearchParams();
  if (currentPart !== 'now') q.set('tab', currentPart);
  if (state.nowText) q.set('filter', state.nowText);
  if (state.nowFilter !== 'all') q.set('show', state.nowFilter);
  if (state.room) q.set('room', state.room);
  if (state.site) q.set('site', state.site);
  if (state.pastSite) q.set('past_site', state.pastSite);
  if (state.sort.uptime) q.set('hosts', sortText(state.sort.uptime));
  if (state.sort.users) q.set('users', sortText(state.sort.users));
  if (historyQuery.asked) {
    for (const name of ['user', 'host']) if (historyQuery[name]) q.set('h_' + name, historyQuery[name]);
    if (historyQuery.when === 'at') { q.set('h_when', 'at'); if (historyQuery.at) q.set('h_at', historyQuery.at); }
    else for (const name of ['from', 'to']) if (historyQuery[name]) q.set('h_' + name, historyQuery[name]);
    if (historyQuery.offset) q.set('h_offset', historyQuery.offset);
    q.set('h', '1');
  }
  const text = q.toString();
  return location.pathname + (text ? '?' + text : '');
}

function saveAddress(push) {
  const address = addressOf();
  if (address === location.pathname + location.search) return;
  if (push) history.pushState(null, '', address); else history.replaceState(null, '', address);
}

function readAddress() {
  const q = new URLSearchParams(location.search);
  state.nowText = q.get('filter') || '';
  state.room = q.get('room') || '';
  state.site = q.get('site') || '';
  state.pastSite = q.get('past_site') || '';
  for (const select of document.querySelectorAll('.site-filter select')) select.value = state.pastSite;
  // /?kiosk, /?kiosk=ROOM: the screen by a lab's door.
  if (q.has('kiosk')) {
    document.body.classList.add('kiosk');
    if (q.get('kiosk')) state.room = q.get('kiosk');
    document.querySelector('h1').textContent = state.room || 'The office';
  }
  const show = q.get('show');
  state.nowFilter = ['free', 'idle', 'in-use', 'down'].includes(show) ? show : 'all';
  state.sort.uptime = sortOf(q.get('hosts'));
  state.sort.users = sortOf(q.get('users'));
  const tab = q.get('tab');
  currentPart = ['history', 'usage', 'day'].includes(tab) && state.historyAllowed ? tab : 'now';
  readHistoryAddress(q);
  document.getElementById('now-text').value = state.nowText;
  for (const radio of document.querySelectorAll('#now-filters input[name="state"]'))
    radio.checked = radio.value === state.nowFilter;
  for (const table of Object.values(nowTables)) table.head();
  showPart(currentPart, false);
}

// A link's history search: the form as it was, the same page asked again.
function readHistoryAddress(q) {
  const asked = q.get('h') === '1';
  for (const name of ['user', 'host', 'from', 'to', 'at']) historyQuery[name] = (q.get('h_' + name) || '').slice(0, 256);
  historyQuery.when = q.get('h_when') === 'at' ? 'at' : 'range';
  const offset = Number(q.get('h_offset'));
  historyQuery.offset = Number.isInteger(offset) && offset > 0 ? offset - offset % PageSessions : 0;
  if (!asked && !historyQuery.asked) return;
  fillHistoryForm();
  historyQuery.asked = asked;
  if (asked && state.historyAllowed) searchHistory(null, 'restore');
  if (!asked) { state.sessions = []; renderSessions(); document.getElementById('history-count').textContent = '';
    document.getElementById('history-pager').hidden = true; document.getElementById('periods-part').hidden = true; }
}

// --- History ------------------------------------------------------------------

function sessionRows(sessions) {
  const now = Date.now() / 1000;
  // Keys per column: names by text, times by number; empty cells -1.
  const ranks = (values, numeric) => {
    const distinct = [...new Set(values.filter(v => v !== null))].sort((a, b) => numeric ? a - b :
      a.toLowerCase() < b.toLowerCase() ? -1 : a.toLowerCase() > b.toLowerCase() ? 1 : (a < b ? -1 : a > b ? 1 : 0));
    const place = new Map(distinct.map((v, i) => [v, i]));
    return values.map(v => v === null ? -1 : place.get(v));
  };
  const login = sessions.map(s => s.login ? Date.parse(s.login) / 1000 : null);
  const end = sessions.map(s => s.end ? Date.parse(s.end) / 1000 : null);
  const length = sessions.map((s, i) => login[i] === null ? null : (end[i] === null ? now : end[i]) - login[i]);
  const columns = [
    ranks(sessions.map(s => s.user)), ranks(sessions.map(s => s.host)), ranks(sessions.map(s => s.terminal)),
    ranks(login, true), ranks(end, true), ranks(length, true), ranks(sessions.map(s => s.end_reason || null)),
  ];
  if (state.sites) columns.splice(2, 0, ranks(sessions.map(s => s.site || null)));
  return sessions.map((s, i) => {
    const cells = [s.user, s.host, s.terminal, s.login ? localText(s.login) : 'unknown', s.end ? localText(s.end) : 'still on',
      length[i] === null ? '' : durationText(length[i]), s.end_reason || ''];
    if (state.sites) cells.splice(2, 0, s.site || '');
    return { cells, sort: columns.map(c => c[i]) };
  });
}

function renderSessions() {
  const titles = ['User', 'Host', 'Terminal', 'From', 'Until', 'How long', 'How it ended'];
  if (state.sites) titles.splice(2, 0, 'Site');
  renderTable('sessions', titles, sessionRows(state.sessions));
  // A phone drops columns by their place, which the site's column moves.
  document.getElementById('sessions').classList.toggle('with-site', !!state.sites);
}

// The history's search as the address keeps it: what was typed, the
// choice of a moment or a range, and where the page stands.
const PageSessions = 100;
const historyQuery = { user: '', host: '', when: 'range', from: '', to: '', at: '', offset: 0, asked: false };

function historyForm() { return document.getElementById('history-form'); }

function readHistoryForm() {
  const data = new FormData(historyForm());
  for (const name of ['user', 'host', 'from', 'to', 'at']) historyQuery[name] = (data.get(name) || '').trim();
  historyQuery.when = data.get('when') === 'at' ? 'at' : 'range';
}

function fillHistoryForm() {
  const form = historyForm();
  for (const name of ['user', 'host', 'from', 'to', 'at']) form.elements[name].value = historyQuery[name];
  for (const radio of form.querySelectorAll('input[name="when"]')) radio.checked = radio.value === historyQuery.when;
  showWhen();
}

// One of the two choices shows its fields; the other's stay as typed.
function showWhen() {
  const at = historyQuery.when === 'at';
  document.querySelector('#history-when .when-at').hidden = !at;
  document.querySelector('#history-when .when-range').hidden = at;
}

function sessionsQuery() {
  const query = new URLSearchParams();
  if (historyQuery.user) query.set('user', historyQuery.user);
  if (historyQuery.host) query.set('host', historyQuery.host);
  if (state.pastSite) query.set('site', state.pastSite);
  if (historyQuery.when === 'at') {
    if (historyQuery.at) query.set('at', isoSeconds(new Date(historyQuery.at)));
  } else {
    if (historyQuery.from) query.set('from', dayBound(historyQuery.from, false));
    if (historyQuery.to) query.set('to', dayBound(historyQuery.to, true));
  }
  query.set('limit', PageSessions);
  query.set('offset', historyQuery.offset);
  return query;
}

// One page of the latest sessions first; the server says whether older ones
// follow.
// `how`: 'new' (the form), 'turn' (a page older or newer: a step back goes
// back to it), 'restore' (the address asked it).
async function searchHistory(form, how) {
  if (form) { readHistoryForm(); historyQuery.offset = 0; }
  historyQuery.asked = true;
  saveAddress(how !== 'restore');
  const count = document.getElementById('history-count');
  const response = await fetch('/api/sessions?' + sessionsQuery(), { cache: 'no-store' });
  if (!response.ok) { count.textContent = 'The history did not answer: ' + await response.text(); return; }
  const found = await response.json();
  state.sessions = found.sessions;
  state.sessionsMore = found.more === true;
  const first = historyQuery.offset + 1, last = historyQuery.offset + state.sessions.length;
  count.textContent = state.sessions.length === 0
    ? (historyQuery.offset ? 'No older sessions.' : 'No session matches.')
    : 'Sessions ' + first.toLocaleString() + ' to ' + last.toLocaleString() + ', newest first' +
      (state.sessionsMore ? '; older ones follow' : '');
  document.getElementById('history-pager').hidden = historyQuery.offset === 0 && !state.sessionsMore &&
    state.sessions.length === 0;
  document.getElementById('history-newer').disabled = historyQuery.offset === 0;
  document.getElementById('history-older').disabled = !state.sessionsMore;
  renderSessions();
  offerSessionsCsv();
  showPeriods();
}

function turnHistoryPage(older) {
  historyQuery.offset = Math.max(0, historyQuery.offset + (older ? PageSessions : -PageSessions));
  searchHistory(null, 'turn');
}

// A spreadsheet runs a cell that begins with one of these as a formula.
function csvField(text) {
  let value = String(text);
  if (/^[=+\-@\t\r]/.test(value)) value = "'" + value;
  return /[",\r\n]/.test(value) ? '"' + value.replace(/"/g, '""') + '"' : value;
}

// What the table shows, as it shows it, times as values.
function offerSessionsCsv() {
  const link = document.getElementById('history-csv');
  const lines = [['user', 'host', 'site', 'terminal', 'login', 'end', 'end_reason'].join(',')];
  for (const s of state.sessions)
    lines.push([s.user, s.host, s.site || '', s.terminal, s.login || '', s.end || '', s.end_reason || '']
      .map(csvField).join(','));
  // A data address: the page's policy lets no script fetch a blob, and a
  // page of sessions is small.
  link.href = 'data:text/csv;charset=utf-8,' + encodeURIComponent(lines.join('\r\n') + '\r\n');
  const first = historyQuery.offset + 1, last = historyQuery.offset + state.sessions.length;
  link.download = 'tavrin-sessions-' + first + '-to-' + last + '.csv';
  link.hidden = state.sessions.length === 0;
}

// The host's boots when the search is about one host: the one the page
// shows alone, or the one whose whole name was typed.
async function showPeriods() {
  const part = document.getElementById('periods-part');
  const hosts = [...new Set(state.sessions.map(s => s.host))];
  const typed = historyQuery.host.toLowerCase();
  const host = hosts.length === 1 && typed ? hosts[0] : hosts.find(h => h.toLowerCase() === typed);
  if (!host) { part.hidden = true; return; }
  // At the site its sessions were recorded at: the recorder's own name.
  const site = (state.sessions.find(s => s.host === host) || {}).site || '';
  const response = await fetch('/api/periods?' + new URLSearchParams(site ? { host, site } : { host }),
    { cache: 'no-store' });
  if (!response.ok) { part.hidden = true; return; }
  const found = await response.json();
  document.getElementById('periods-title').textContent = 'When ' + host + ' was up';
  document.getElementById('periods-note').textContent = found.periods.length === 0 ? 'No boot of it is recorded.'
    : found.more ? 'Its latest ' + found.periods.length + ' boots, newest first.' : 'Its boots, newest first.';
  const rows = found.periods.map(p => {
    const boot = Date.parse(p.boot) / 1000, seen = Date.parse(p.last_seen) / 1000;
    return { cells: [localText(p.boot), localText(p.last_seen), durationText(seen - boot)], sort: [-boot, -seen, boot - seen] };
  });
  state.periodRows = rows;
  renderTable('periods', ['Up from', 'Last heard', 'How long'], rows);
  part.hidden = false;
}

// Names the present knows, as the present's filter finds them; a handful.
const suggestTimers = {};
function suggestNames(input) {
  clearTimeout(suggestTimers[input.name]);
  suggestTimers[input.name] = setTimeout(async () => {
    const typed = input.value.trim().toLowerCase();
    const users = input.name === 'user';
    const list = document.getElementById(users ? 'user-names' : 'host-names');
    if (!typed) { list.replaceChildren(); return; }
    const q = new URLSearchParams({ table: users ? 'users' : 'hosts', filter: typed, limit: 40 });
    const response = await fetch('/api/view?' + q, { cache: 'no-store' });
    if (!response.ok) return;
    const names = [...new Set((await response.json()).rows.map(r => users ? r.user : r.name))]
      .filter(n => n.toLowerCase().includes(typed)).slice(0, 10);
    list.replaceChildren(...names.map(n => el('option', null, { value: n })));
  }, 200);
}

// A day's chart needs all of the day's sessions: the server's pages one
// after another, up to a bound.
const ChartPageSessions = 10000, ChartMaxPages = 10;
async function fetchSessions(query) {
  let sessions = [], offset = 0;
  for (let page = 0; page < ChartMaxPages; ++page) {
    query.set('limit', ChartPageSessions);
    query.set('offset', offset);
    const response = await fetch('/api/sessions?' + query, { cache: 'no-store' });
    if (!response.ok) return { error: await response.text() };
    const document = await response.json();
    sessions = sessions.concat(document.sessions);
    if (!document.more) return { sessions, complete: true };
    offset = document.next_offset;
  }
  return { sessions, complete: false };
}

// --- Usage --------------------------------------------------------------------

// The reader's zone over a range as the server counts it: the offset in
// minutes at the start, then each change as INSTANT:MINUTES. Offsets change
// on quarter hours, so a quarter-hour probe finds each change exactly.
function zoneParam(from, to) {
  const offsetAt = t => -new Date(t * 1000).getTimezoneOffset();
  let last = offsetAt(from);
  const parts = [String(last)];
  for (let hour = from; hour <= to; hour += 3600) {
    if (offsetAt(hour) === last) continue;
    for (let t = hour - 3600 + 900; t <= hour; t += 900)
      if (offsetAt(t) !== last) { last = offsetAt(t); parts.push(t + ':' + last); break; }
  }
  return parts.join(',');
}

function hoursText(seconds) { return seconds === null || seconds === undefined ? 'unknown' : (seconds / 3600).toFixed(1) + ' h'; }
function shareText(share) { return (share * 100).toFixed(1) + ' %'; }

// Rows whose sort keys are the values themselves (text case ignored).
function plainRows(rows, cellsOf, keysOf) {
  return rows.map(r => ({ cells: cellsOf(r), sort: keysOf(r).map(k => typeof k === 'string' ? k.toLowerCase() : k) }));
}

const usageTables = {
  'usage-rooms': ['Room', 'Hosts', 'In use', 'Active', 'Idle', 'Down', 'Share', 'Peak at once', 'Peak at'],
  'usage-hosts': ['Host', 'Room', 'Sessions', 'Users', 'In use', 'Active', 'Idle', 'Down', 'Share'],
  'usage-seats': ['Host', 'In use', 'Active', 'Idle', 'Share'],
  'usage-users': ['User', 'Sessions', 'Hosts', 'In use', 'Share of the range'],
};

// A moment within a usage range: its date too wherever the range is more
// than today alone, where the time by itself would not say which day.
function rangeMomentText(u, iso) {
  const at = new Date(Date.parse(iso));
  const from = new Date(Date.parse(u.from)), to = new Date(Date.parse(u.to));
  return sameDay(from, to) && sameDay(at, new Date()) ? clockFormat.format(at) : dateTimeFormat.format(at);
}

function renderUsage() {
  if (!state.usage) return;
  const u = state.usage;
  renderTable('usage-rooms', usageTables['usage-rooms'], plainRows(u.rooms,
    r => [r.name, r.hosts, hoursText(r.in_use), hoursText(r.active), hoursText(r.idle), hoursText(r.down),
      shareText(r.share), r.peak, r.peak_at ? rangeMomentText(u, r.peak_at) : '—'],
    r => [r.name, r.hosts, r.in_use, r.active, r.idle, r.down, r.share, r.peak, r.peak_at ? Date.parse(r.peak_at) : 0]));
  // The site's column only where the server has sites.
  const site = (list, value) => state.sites ? [list[0], value].concat(list.slice(1)) : list;
  const hostTitles = site(usageTables['usage-hosts'], 'Site');
  renderTable('usage-hosts', hostTitles, plainRows(u.hosts,
    r => site([r.name, r.room, r.sessions, r.users, hoursText(r.in_use), hoursText(r.active), hoursText(r.idle),
      r.down === null ? 'not recorded' : hoursText(r.down), shareText(r.share)], r.site),
    r => site([r.name, r.room, r.sessions, r.users, r.in_use, r.active, r.idle, r.down === null ? -1 : r.down, r.share],
      r.site)));
  renderSeats();
  renderTable('usage-users', usageTables['usage-users'], plainRows(u.users,
    r => [r.name, r.sessions, r.distinct, hoursText(r.seconds_in_use), shareText(r.share)],
    r => [r.name, r.sessions, r.distinct, r.seconds_in_use, r.share]));
  renderGrid();
  const peak = document.getElementById('usage-peak');
  peak.textContent = 'Counted: ' + hoursText(u.counted_seconds) + ' of the range (hours passed' +
    (u.opening_hours ? ', within the opening hours ' + u.opening_hours : '') + '). Most machines in use at once: ' + u.peak.machines +
    (u.peak.at ? ', ' + rangeMomentText(u, u.peak.at) : '') + '.';
}

// The most-used seats of the room chosen.
function renderSeats() {
  const u = state.usage;
  const pick = document.getElementById('usage-room');
  const chosen = pick.value && u.rooms.some(r => r.name === pick.value) ? pick.value : (u.rooms[0] || {}).name;
  pick.replaceChildren(...u.rooms.map(r => el('option', r.name, { value: r.name })));
  pick.value = chosen || '';
  const seats = u.hosts.filter(h => h.room === chosen).sort((a, b) => b.in_use - a.in_use).slice(0, 10);
  renderTable('usage-seats', usageTables['usage-seats'], plainRows(seats,
    r => [r.name, hoursText(r.in_use), hoursText(r.active), hoursText(r.idle), shareText(r.share)],
    r => [r.name, r.in_use, r.active, r.idle, r.share]));
  const link = document.getElementById('usage-csv-seats');
  link.href = state.usageQuery ? '/api/usage.csv?' + state.usageQuery + '&table=seats&room=' +
    encodeURIComponent(chosen || '') : '';
}

const WeekdayNames = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];

// Machines in use on average by weekday and hour of the reader's zone; the
// darker, the fuller. Hours still to come (or closed) stay blank.
function renderGrid() {
  const grid = state.usage.grid;
  let most = 0;
  for (const day of grid) for (const cell of day) if (cell) most = Math.max(most, cell.mean);
  const table = document.getElementById('usage-grid');
  const head = el('tr');
  head.appendChild(el('th', ''));
  for (let h = 0; h < 24; ++h) head.appendChild(el('th', pad(h), { scope: 'col' }));
  table.tHead.replaceChildren(head);
  table.tBodies[0].replaceChildren(...grid.map((day, d) => {
    const row = el('tr');
    row.appendChild(el('th', WeekdayNames[d], { scope: 'row' }));
    day.forEach((cell, h) => {
      const td = el('td', cell ? cell.mean.toFixed(1) : '', { class: 'grid-cell',
        title: cell ? WeekdayNames[d] + ' ' + pad(h) + ':00: ' + cell.mean.toFixed(2) + ' on average, at most ' + cell.peak : 'not counted' });
      if (cell && most > 0) td.style.backgroundColor = 'rgba(31, 119, 180, ' + (0.08 + 0.85 * cell.mean / most).toFixed(2) + ')';
      row.appendChild(td);
    });
    return row;
  }));
}

// A range the server would refuse is said here, and neither its tables nor
// its CSV links stay as if they were the answer.
async function showUsage(form) {
  const data = new FormData(form);
  const note = document.getElementById('usage-note');
  const links = document.getElementById('usage-links');
  const say = text => { note.hidden = !text; note.textContent = text || ''; };
  const clear = text => {
    say(text);
    links.hidden = true;
    state.usage = null;
    state.usageQuery = '';
    document.getElementById('usage-results').hidden = true;
    for (const id of Object.keys(usageTables).concat(['usage-grid']))
      document.getElementById(id).tBodies[0].replaceChildren();
  };
  const fromText = data.get('from'), toText = data.get('to');
  const from = fromText ? Date.parse(dayBound(fromText, false)) / 1000 : NaN;
  const to = toText ? Date.parse(dayBound(toText, true)) / 1000 : NaN;
  if (!(from <= to)) {
    clear(!fromText || !toText || isNaN(from) || isNaN(to) ? 'Give both days of the range, From and To.'
      : 'From (' + fromText + ') is after To (' + toText + '): choose a range whose From is not after its To.');
    return;
  }
  const query = new URLSearchParams({ from: dayBound(fromText, false), to: dayBound(toText, true),
    tz: zoneParam(from, to) });
  if (data.get('site')) query.set('site', data.get('site'));
  let response;
  try {
    response = await fetch('/api/usage?' + query, { cache: 'no-store' });
  } catch (e) { clear('Lost the server: try again in a moment.'); return; }
  if (!response.ok) { clear('The history did not answer: ' + await response.text()); return; }
  say('');
  state.usageQuery = query.toString();
  for (const table of ['rooms', 'hosts', 'grid', 'users'])
    document.getElementById('usage-csv-' + table).href = '/api/usage.csv?' + query + '&table=' + table;
  links.hidden = false;
  state.usage = await response.json();
  document.getElementById('usage-results').hidden = false;
  renderUsage();
}

// --- A day --------------------------------------------------------------------

const SVG = 'http://www.w3.org/2000/svg';

function svg(name, attributes, text) {
  const node = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes || {})) node.setAttribute(key, String(value));
  if (text !== undefined) node.textContent = String(text);
  return node;
}

// One colour per user, the same every day.
function colourOf(user) {
  let h = 0;
  for (const c of user) h = (h * 31 + c.codePointAt(0)) >>> 0;
  return 'hsl(' + (h % 360) + ', 65%, 50%)';
}

async function showDay(form) {
  const day = new FormData(form).get('day');
  // A day of the reader's zone, placed by real instants: 23 or 25 hours
  // on the days the clocks change.
  const from = Date.parse(dayBound(day, false)) / 1000;
  const to = Date.parse(dayBound(day, true)) / 1000 + 1;
  const span = to - from;
  const [year, month, date] = day.split('-').map(Number);
  const query = new URLSearchParams({ from: dayBound(day, false), to: dayBound(day, true) });
  const site = new FormData(form).get('site');
  if (site) query.set('site', site);
  // The machines that were up that day are rows too, used or not: the
  // usage of the day names them from their up-periods.
  const upQuery = new URLSearchParams(query);
  upQuery.set('tz', zoneParam(from, to - 1));
  const upHosts = fetch('/api/usage?' + upQuery, { cache: 'no-store' })
    .then(r => r.ok ? r.json() : null).catch(() => null);
  const found = await fetchSessions(query);
  if (found.error !== undefined) return;
  const sessions = found.sessions;
  const up = await upHosts;
  // A row a machine: a host of one name at two sites is two rows, each
  // labelled with its site, which a long host name does not push out.
  const rowOf = s => state.sites ? s.host + ' (' + (s.site || '') + ')' : s.host;
  const labelOf = s => {
    const fits = state.sites ? 24 - Math.min(10, (s.site || '').length) : 18;
    const host = s.host.length > fits ? s.host.slice(0, fits - 1) + '…' : s.host;
    return state.sites ? host + ' (' + (s.site || '') + ')' : host;
  };
  const labels = new Map(sessions.map(s => [rowOf(s), labelOf(s)]));
  const wereUp = up ? up.hosts.filter(h => h.in_use > 0 || (h.down !== null && h.down < up.counted_seconds)) : [];
  for (const h of wereUp) {
    const row = rowOf({ host: h.name, site: h.site });
    if (!labels.has(row)) labels.set(row, labelOf({ host: h.name, site: h.site }));
  }
  state.day = { hosts: [...new Set(sessions.map(rowOf).concat(wereUp.map(h => rowOf({ host: h.name, site: h.site }))))].sort((a, b) => a.toLowerCase() < b.toLowerCase() ? -1 : 1),
    sessions, rowOf, labels, from, to, span, year, month, date, page: 0, upMissing: !up };
  drawDay();
}

// The local hours of a day as instants, from its midnight to the next: 23
// on the day the clocks skip an hour, 25 on the day they repeat one (its
// two instants told apart by their offset). A zone's offset is a whole
// number of quarter hours, so quarter-hour steps meet every hour's start.
function dayHours(from, to) {
  const hours = [];
  for (let t = from; t < to; t += 900) {
    const local = new Date(t * 1000);
    if (local.getMinutes() === 0)
      hours.push({ at: t, hour: local.getHours(), offset: -local.getTimezoneOffset() });
  }
  for (const h of hours) h.repeated = hours.filter(o => o.hour === h.hour).length > 1;
  return hours;
}

// "UTC+2", "UTC+5:30", "UTC−3".
function offsetText(minutes) {
  const sign = minutes < 0 ? '\u2212' : '+';
  const whole = Math.abs(minutes);
  return 'UTC' + sign + Math.floor(whole / 60) + (whole % 60 ? ':' + pad(whole % 60) : '');
}

// Hosts a page of the chart: a screen's height, however many hosts.
const DAY_PAGE = 25;

// The hour axis stays in view above the rows (a chart of its own, sticky);
// the rows come a page at a time; a line marks now on today. Colours are
// by user (the same user the same colour every day), named in a key and on
// each bar wide enough to hold the name.
function drawDay() {
  const d = state.day;
  // The axis has two lines: the hours, and "now" under them, which would
  // cover an hour's label on the line of the hours.
  const left = state.sites ? 190 : 130, width = 960, rowHeight = 24, axisHeight = 34;
  const pages = Math.max(1, Math.ceil(d.hosts.length / DAY_PAGE));
  d.page = Math.min(d.page, pages - 1);
  const hosts = d.hosts.slice(d.page * DAY_PAGE, (d.page + 1) * DAY_PAGE);
  const xOf = t => left + width * (t - d.from) / d.span;
  const now = Date.now() / 1000;
  const axis = svg('svg', { class: 'day-axis', viewBox: '0 0 ' + (left + width + 10) + ' ' + axisHeight,
    'aria-hidden': 'true' });
  const height = Math.max(1, hosts.length) * rowHeight + 4;
  const chart = svg('svg', { viewBox: '0 0 ' + (left + width + 10) + ' ' + height, role: 'img',
    'aria-labelledby': 'day-title' });
  const hours = dayHours(d.from, d.to);
  hours.forEach((h, i) => {
    const x = xOf(h.at);
    chart.appendChild(svg('line', { class: h.hour % 2 ? 'hour odd' : 'hour', x1: x, x2: x, y1: 0, y2: height }));
    // Every other hour named, and those by a change of the clocks: the
    // first after the hour skipped, and the repeated one each time with
    // its offset.
    const afterGap = i > 0 && hours[i - 1].hour !== (h.hour + 23) % 24 && hours[i - 1].hour !== h.hour;
    if (h.hour % 2 && !h.repeated && !afterGap) return;
    axis.appendChild(svg('text', { class: 'hour-name', x: x, y: 15, 'text-anchor': 'middle' }, pad(h.hour)));
    if (h.repeated)
      axis.appendChild(svg('text', { class: 'offset', x: x, y: 31, 'text-anchor': 'middle' }, offsetText(h.offset)));
  });
  axis.appendChild(svg('text', { class: 'hour-name', x: xOf(d.to), y: 15, 'text-anchor': 'middle' }, '24'));
  chart.appendChild(svg('line', { class: 'hour', x1: xOf(d.to), x2: xOf(d.to), y1: 0, y2: height }));
  if (now >= d.from && now < d.to) {
    axis.appendChild(svg('text', { class: 'now', x: xOf(now), y: 31, 'text-anchor': 'middle' }, 'now'));
    chart.appendChild(svg('line', { class: 'now', x1: xOf(now), x2: xOf(now), y1: 0, y2: height }));
  }
  const users = new Set();
  const textList = el('ul');
  hosts.forEach((host, row) => {
    const y = row * rowHeight;
    chart.appendChild(svg('text', { class: 'host-name', x: 4, y: y + 16 }, d.labels.get(host)));
    const items = el('ul');
    for (const s of d.sessions.filter(s => d.rowOf(s) === host)) {
      const begin = Math.max(d.from, s.login ? Date.parse(s.login) / 1000 : d.from);
      // An open session reaches to now, never into hours still to come.
      const end = Math.min(d.to, s.end ? Date.parse(s.end) / 1000 : now);
      if (end <= begin) continue;
      users.add(s.user);
      const barWidth = Math.max(2, width * (end - begin) / d.span);
      const bar = svg('rect', { class: 'bar', x: xOf(begin), y: y + 3, width: barWidth, height: rowHeight - 6,
        fill: colourOf(s.user), 'data-user': s.user, 'data-host': s.host });
      const label = s.user + ' on ' + host + ', ' + (s.login ? localText(s.login) : 'unknown') + ' to ' +
        (s.end ? localText(s.end) : 'now');
      bar.appendChild(svg('title', {}, label));
      chart.appendChild(bar);
      if (barWidth > 8 * s.user.length + 6)
        chart.appendChild(svg('text', { class: 'bar-name', x: xOf(begin) + 3, y: y + 16 }, s.user));
      items.appendChild(el('li', label));
    }
    const item = el('li', host);
    item.appendChild(items);
    textList.appendChild(item);
  });
  const key = el('p', null, { class: 'day-key' });
  key.appendChild(el('span', users.size ? 'Colour by user: ' : 'No sessions on these hosts this day.'));
  for (const user of [...users].sort()) {
    const swatch = el('span', null, { class: 'swatch' });
    swatch.style.backgroundColor = colourOf(user);
    key.append(swatch, el('span', user + ' '));
  }
  const pager = el('p', null, { class: 'day-pages' });
  const turn = (step, text) => {
    const button = el('button', text, { type: 'button' });
    button.disabled = d.page + step < 0 || d.page + step >= pages;
    button.addEventListener('click', () => { d.page += step; drawDay(); });
    return button;
  };
  pager.append(turn(-1, 'Earlier hosts'), el('span', ' Hosts ' + (hosts.length ? d.page * DAY_PAGE + 1 : 0) + '–' +
    (d.page * DAY_PAGE + hosts.length) + ' of ' + d.hosts.length + ' '), turn(1, 'Later hosts'));
  if (d.upMissing)
    pager.appendChild(el('span', ' (machines that were up without sessions could not be read, and are left out)'));
  const rows = el('div', null, { class: 'day-rows' });
  rows.appendChild(chart);
  // The pages and the key stay above the rows' scrolling, the axis within it.
  let head = document.getElementById('chart-head');
  if (!head) {
    head = el('div', null, { id: 'chart-head' });
    document.getElementById('chart').before(head);
  }
  head.replaceChildren(pager, key);
  document.getElementById('chart').replaceChildren(axis, rows);
  document.getElementById('chart-text').replaceChildren(textList);
}

// --- The page -------------------------------------------------------------------

function showPart(part, save) {
  currentPart = part;
  for (const button of document.querySelectorAll('nav button[data-part]')) {
    button.setAttribute('aria-pressed', String(button.dataset.part === part));
    document.getElementById(button.dataset.part).hidden = button.dataset.part !== part;
  }
  if (part === 'now') for (const table of Object.values(nowTables)) table.ensure();
  if (save !== false) saveAddress(true);
}

function keyNote(text) {
  const note = document.getElementById('key-note');
  note.hidden = !text;
  note.textContent = text;
}

// The history's parts show once the server took the key; until then, where
// they would be, the form that asks for it (when this client may ask at all).
async function readAccess() {
  const before = state.historyAllowed;
  let access = { history: false };
  try {
    const response = await fetch('/api/access', { cache: 'no-store' });
    if (response.ok) access = await response.json();
  } catch (e) {
    // The present alone.
  }
  state.historyAllowed = access.history === true && access.key === 'accepted';
  for (const part of ['history', 'usage', 'day'])
    document.querySelector('nav button[data-part="' + part + '"]').hidden = !state.historyAllowed;
  document.getElementById('key-form').hidden = !(access.history === true && !state.historyAllowed &&
    access.key !== 'unreadable');
  keyNote(access.key === 'wrong' ? 'The history key has changed: enter the new one.' :
    access.key === 'unreadable' ? 'The history is shut: the server cannot read its key.' : '');
  // A link to a history part opens it once the history answers.
  if (!before && state.historyAllowed) {
    const tab = new URLSearchParams(location.search).get('tab');
    if (['history', 'usage', 'day'].includes(tab)) showPart(tab, false);
    if (historyQuery.asked) searchHistory(null, 'restore');
  }
}

// The server keeps the key in a cookie of its own for this browser session;
// the page never holds it after this.
async function logIn(form) {
  const input = form.elements.key;
  let response;
  try {
    response = await fetch('/api/login', { method: 'POST', cache: 'no-store',
      headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ key: input.value.trim() }) });
  } catch (e) {
    keyNote('Lost the server: try again in a moment.');
    return;
  }
  if (!response.ok) {
    keyNote(response.status === 403 ? 'That is not the history key (tavrin-web --key on the server shows it).' :
      'The server did not take the key: ' + (await response.text()));
    input.select();
    return;
  }
  input.value = '';
  await readAccess();
  document.querySelector('nav button[data-part="history"]').focus();
}

function setUp() {
  nowTables.uptime = new NowTable('uptime', false, ['Computer', 'Status', 'since', 'Users', 'system load']);
  nowTables.users = new NowTable('users', true, ['Username', 'Computer', 'Terminal', 'since', 'idle time']);
  // Rows are of one height, set by the style sheet; measured once.
  const probe = el('tr', null, { class: 'row' });
  probe.appendChild(el('td', 'x'));
  nowTables.uptime.table.tBodies[0].appendChild(probe);
  rowHeight = probe.getBoundingClientRect().height || rowHeight;
  probe.remove();
  document.getElementById('zone').textContent = zoneText();
  for (const button of document.querySelectorAll('nav button[data-part]'))
    button.addEventListener('click', () => showPart(button.dataset.part));
  for (const radio of document.querySelectorAll('#now-filters input[name="state"]'))
    radio.addEventListener('change', () => { state.nowFilter = radio.value; renderNow(); saveAddress(true); });
  const text = document.getElementById('now-text');
  for (const kind of ['input', 'change', 'search'])
    text.addEventListener(kind, () => {
      if (state.nowText !== text.value) { state.nowText = text.value; renderNow(); saveAddress(false); }
    });
  document.getElementById('now-filters').addEventListener('submit', e => e.preventDefault());
  // One site filter for the three parts of the past, kept in the address.
  for (const select of document.querySelectorAll('.site-filter select'))
    select.addEventListener('change', () => {
      state.pastSite = select.value;
      for (const other of document.querySelectorAll('.site-filter select')) other.value = select.value;
      saveAddress(false);
    });
  window.addEventListener('popstate', () => { readAddress(); renderNow(); });
  const today = dateValue(new Date());
  const weekAgo = dateValue(new Date(Date.now() - 6 * 86400000));
  document.getElementById('usage-room').addEventListener('change', () => { if (state.usage) renderSeats(); });
  const forms = { 'history-form': form => searchHistory(form, 'new'), 'usage-form': showUsage, 'day-form': showDay, 'key-form': logIn };
  for (const [id, action] of Object.entries(forms))
    document.getElementById(id).addEventListener('submit', e => { e.preventDefault(); action(e.target); });
  document.getElementById('history-newer').addEventListener('click', () => turnHistoryPage(false));
  document.getElementById('history-older').addEventListener('click', () => turnHistoryPage(true));
  for (const radio of document.querySelectorAll('#history-when input[name="when"]'))
    radio.addEventListener('change', () => { historyQuery.when = radio.value; showWhen(); });
  for (const name of ['user', 'host'])
    historyForm().elements[name].addEventListener('input', e => suggestNames(e.target));
  document.querySelector('#usage-form [name="from"]').value = weekAgo;
  document.querySelector('#usage-form [name="to"]').value = today;
  document.querySelector('#day-form [name="day"]').value = today;
  readAddress();
  readAccess();
  readPlans();
  refresh(false);
  follow();
  // The up rule moves with the clock alone: a host falls silent without any
  // file changing. The server's minute check tells of it; this is the floor.
  setInterval(() => refresh(true), 60000);
}

setUp();
