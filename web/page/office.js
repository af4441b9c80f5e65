'use strict';
// The office page. Every name here came from the network (anyone on the link
// can send any bytes as a host, user or terminal name), so it only ever goes
// into the page as text: textContent and built elements, never markup.

const state = {
  view: null,
  nowFilter: 'all',
  nowText: '',
  sort: { uptime: null, users: null, sessions: null, 'usage-hosts': null, 'usage-users': null },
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

function localText(iso) {
  if (!iso) return '';
  const d = new Date(iso);
  return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' + pad(d.getHours()) + ':' +
    pad(d.getMinutes());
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
  if (id === 'uptime' || id === 'users') renderNow();
  else if (id === 'sessions') renderSessions();
  else renderUsage();
}

// --- Now --------------------------------------------------------------------

// A /16 link's view holds 65,536 hosts and three times as many users: what a
// keystroke or a sort needs is made once a read (each row's lower-cased
// names, each table's order per sort), so a keystroke only walks strings.
function prepareView(view) {
  const usersOf = new Map();
  for (const row of view.users.rows) {
    if (row.note) continue;
    const host = row.cells[1];
    const names = usersOf.get(host);
    if (names) names.push(row.cells[0]); else usersOf.set(host, [row.cells[0]]);
  }
  // Joined by a line break, which a filter's text never holds: a match is
  // always within one name.
  for (const row of view.uptime.rows)
    row.search = [row.cells[0], ...(usersOf.get(row.cells[0]) || [])].map(t => String(t).toLowerCase()).join('\n');
  for (const row of view.users.rows)
    row.search = String(row.cells[0]).toLowerCase() + '\n' + String(row.cells[1]).toLowerCase();
  view.orders = { uptime: new Map(), users: new Map() };
}

// The rows in the order of a sort, made once per view and sort: the server's
// places are integers, so the comparison is cheap.
function orderOf(id, rows, sort) {
  const key = sort ? sort.column + (sort.descending ? 'd' : 'a') : '';
  const orders = state.view.orders[id];
  let order = orders.get(key);
  if (order) return order;
  order = new Int32Array(rows.length);
  for (let i = 0; i < rows.length; ++i) order[i] = i;
  if (sort) {
    const { column, descending } = sort;
    const keys = new Float64Array(rows.length);
    for (let i = 0; i < rows.length; ++i) {
      const k = rows[i].sort[column];
      keys[i] = k === -1 || k === null || k === undefined ? -1 : k;
    }
    order.sort((a, b) => {
      const ka = keys[a], kb = keys[b];
      if (ka === -1 || kb === -1) return ka === kb ? a - b : (ka === -1 ? 1 : -1);
      if (ka !== kb) return descending ? kb - ka : ka - kb;
      return a - b;
    });
  }
  orders.set(key, order);
  return order;
}

// The first MAX_ROWS matching rows in the table's order, and how many match.
function pick(id, rows, matches) {
  const order = orderOf(id, rows, state.sort[id]);
  const shown = [];
  let total = 0;
  for (let i = 0; i < order.length; ++i) {
    const row = rows[order[i]];
    if (!matches(row)) continue;
    if (total < MAX_ROWS) shown.push(row);
    ++total;
  }
  return { shown, total };
}

function renderNow() {
  const view = state.view;
  if (!view) return;
  const s = view.summary;
  document.getElementById('summary').textContent =
    s.hosts + ' hosts: ' + s.up + ' up, ' + s.in_use + ' in use, ' + s.free + ' free, ' + s.down + ' down';
  const filter = state.nowFilter;
  const wanted = state.nowText.trim().toLowerCase();
  const uptime = pick('uptime', view.uptime.rows, row => row.note ||
    ((filter === 'all' || row.state === filter) && (!wanted || row.search.includes(wanted))));
  const users = pick('users', view.users.rows, row => row.note ||
    ((filter === 'all' || filter === 'in use') && (!wanted || row.search.includes(wanted))));
  const x = window.scrollX, y = window.scrollY;
  renderTable('uptime', view.uptime.titles, null, (row, column) => column === 1 && row.state ?
    (row.state === 'down' ? 'down' : 'up') : '', uptime);
  renderTable('users', view.users.titles, null, undefined, users);
  window.scrollTo(x, y);
  const unreadable = document.getElementById('unreadable');
  unreadable.hidden = view.unreadable.length === 0;
  unreadable.textContent = view.unreadable.length ? 'Left out: ' + view.unreadable.join('; ') : '';
}

async function readNow() {
  const response = await fetch('/api/view', { cache: 'no-store' });
  if (!response.ok) throw new Error('HTTP ' + response.status);
  const view = await response.json();
  prepareView(view);
  state.view = view;
  renderNow();
  document.body.dataset.generated = state.view.generated;
}

// --- Live ---------------------------------------------------------------------

let events = null;
let reading = null;
let again = false;
let lastRead = 0;

function showConnection(text) {
  const p = document.getElementById('connection');
  p.hidden = !text;
  p.textContent = text || '';
}

// Changes that come while a read runs are read once more after it.
function refresh() {
  if (reading) { again = true; return; }
  lastRead = Date.now();
  reading = readNow().then(() => showConnection(''))
    .catch(() => showConnection('Lost the server: showing what it last said. Trying again…'))
    .finally(() => { reading = null; if (again) { again = false; refresh(); } });
}

function follow() {
  events = new EventSource('/api/events');
  let first = true;
  events.addEventListener('change', () => {
    // A stream's first event only says it is open: the page's own read at
    // start (or one just made) already holds what it would bring.
    const fresh = first && (reading || Date.now() - lastRead < 2000);
    first = false;
    if (!fresh) refresh();
  });
  events.addEventListener('open', () => showConnection(''));
  events.addEventListener('error', () => {
    showConnection('Lost the server: showing what it last said. Trying again…');
    // The browser tries again by itself while the stream is only broken; a
    // refused one (the server answered, but not with events) is retried here.
    if (events.readyState === EventSource.CLOSED) { events.close(); setTimeout(follow, 3000); }
  });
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
  return sessions.map((s, i) => ({
    cells: [s.user, s.host, s.terminal, s.login ? localText(s.login) : 'unknown', s.end ? localText(s.end) : 'still on',
      length[i] === null ? '' : durationText(length[i]), s.end_reason || ''],
    sort: columns.map(c => c[i]),
  }));
}

function renderSessions() {
  renderTable('sessions', ['User', 'Host', 'Terminal', 'From', 'Until', 'How long', 'How it ended'],
    sessionRows(state.sessions));
}

// The server answers pages of sessions; the page asks for them one after
// another, up to a bound, and says when the search found more than it shows.
const PageSessions = 10000, MaxPages = 10;
async function fetchSessions(query) {
  let sessions = [], offset = 0;
  for (let page = 0; page < MaxPages; ++page) {
    query.set('limit', PageSessions);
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

async function searchHistory(form) {
  const data = new FormData(form);
  const query = new URLSearchParams();
  for (const name of ['user', 'host']) if (data.get(name)) query.set(name, data.get(name));
  if (data.get('from')) query.set('from', dayBound(data.get('from'), false));
  if (data.get('to')) query.set('to', dayBound(data.get('to'), true));
  if (data.get('at')) query.set('at', isoSeconds(new Date(data.get('at'))));
  const count = document.getElementById('history-count');
  const found = await fetchSessions(query);
  if (found.error !== undefined) { count.textContent = 'The history did not answer: ' + found.error; return; }
  state.sessions = found.sessions;
  count.textContent = found.complete
    ? state.sessions.length + (state.sessions.length === 1 ? ' session' : ' sessions')
    : 'The first ' + state.sessions.length + ' sessions; narrow the search to see the others';
  renderSessions();
}

// --- Usage --------------------------------------------------------------------

function usageRows(rows, range) {
  const numbers = [r => r.name, r => r.sessions, r => r.distinct, r => r.seconds_in_use, r => r.share,
    r => Date.parse(r.first_login), r => Date.parse(r.last_login)];
  const columns = numbers.map((get, c) => {
    const values = rows.map(get);
    const distinct = [...new Set(values)].sort((a, b) => c === 0 ?
      (a.toLowerCase() < b.toLowerCase() ? -1 : a.toLowerCase() > b.toLowerCase() ? 1 : 0) : a - b);
    const place = new Map(distinct.map((v, i) => [v, i]));
    return values.map(v => place.get(v));
  });
  return rows.map((r, i) => ({
    cells: [r.name, r.sessions, r.distinct, (r.seconds_in_use / 3600).toFixed(1) + ' h',
      (r.share * 100).toFixed(1) + ' %', r.first_login ? localText(r.first_login) : 'unknown', r.last_login ? localText(r.last_login) : 'unknown'],
    sort: columns.map(c => c[i]),
  }));
}

function renderUsage() {
  if (!state.usage) return;
  const titles = kind => [kind, 'Sessions', kind === 'Host' ? 'Users' : 'Hosts', 'In use', 'Share of the range',
    'First login', 'Last login'];
  renderTable('usage-hosts', titles('Host'), usageRows(state.usage.hosts));
  renderTable('usage-users', titles('User'), usageRows(state.usage.users));
}

async function showUsage(form) {
  const data = new FormData(form);
  const query = new URLSearchParams({ from: dayBound(data.get('from'), false), to: dayBound(data.get('to'), true) });
  document.getElementById('usage-csv').href = '/api/usage.csv?' + query;
  const response = await fetch('/api/usage?' + query, { cache: 'no-store' });
  if (!response.ok) return;
  state.usage = await response.json();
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
  const from = Date.parse(dayBound(day, false)) / 1000;
  const to = from + 86400;
  const query = new URLSearchParams({ from: dayBound(day, false), to: dayBound(day, true) });
  const found = await fetchSessions(query);
  if (found.error !== undefined) return;
  const sessions = found.sessions;
  const hosts = [...new Set(sessions.map(s => s.host))].sort((a, b) => a.toLowerCase() < b.toLowerCase() ? -1 : 1);
  const left = 130, width = 960, rowHeight = 24, top = 22;
  const height = top + Math.max(1, hosts.length) * rowHeight + 4;
  const chart = svg('svg', { viewBox: '0 0 ' + (left + width + 10) + ' ' + height, role: 'img',
    'aria-labelledby': 'day-title' });
  for (let hour = 0; hour <= 24; hour += 2) {
    const x = left + width * hour / 24;
    chart.appendChild(svg('line', { class: 'hour', x1: x, x2: x, y1: top - 4, y2: height }));
    chart.appendChild(svg('text', { x: x, y: 14, 'text-anchor': 'middle' }, pad(hour)));
  }
  const textList = el('ul');
  hosts.forEach((host, row) => {
    const y = top + row * rowHeight;
    chart.appendChild(svg('text', { x: 4, y: y + 16 }, host.length > 18 ? host.slice(0, 17) + '…' : host));
    const items = el('ul');
    for (const s of sessions.filter(s => s.host === host)) {
      const begin = Math.max(from, s.login ? Date.parse(s.login) / 1000 : from);
      const end = Math.min(to, s.end ? Date.parse(s.end) / 1000 : Date.now() / 1000);
      if (end <= begin) continue;
      const bar = svg('rect', { class: 'bar', x: left + width * (begin - from) / 86400, y: y + 3,
        width: Math.max(2, width * (end - begin) / 86400), height: rowHeight - 6, fill: colourOf(s.user),
        'data-user': s.user, 'data-host': host });
      const label = s.user + ' on ' + host + ', ' + (s.login ? localText(s.login) : 'unknown') + ' to ' +
        (s.end ? localText(s.end) : 'now');
      bar.appendChild(svg('title', {}, label));
      chart.appendChild(bar);
      items.appendChild(el('li', label));
    }
    const item = el('li', host);
    item.appendChild(items);
    textList.appendChild(item);
  });
  document.getElementById('chart').replaceChildren(chart);
  document.getElementById('chart-text').replaceChildren(textList);
}

// --- The page -------------------------------------------------------------------

function showPart(part) {
  for (const button of document.querySelectorAll('nav button[data-part]')) {
    button.setAttribute('aria-pressed', String(button.dataset.part === part));
    document.getElementById(button.dataset.part).hidden = button.dataset.part !== part;
  }
}

function keyNote(text) {
  const note = document.getElementById('key-note');
  note.hidden = !text;
  note.textContent = text;
}

// The history's parts show once the server took the key; until then, where
// they would be, the form that asks for it (when this client may ask at all).
async function readAccess() {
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
  for (const button of document.querySelectorAll('nav button[data-part]'))
    button.addEventListener('click', () => showPart(button.dataset.part));
  for (const radio of document.querySelectorAll('#now-filters input[name="state"]'))
    radio.addEventListener('change', () => { state.nowFilter = radio.value; renderNow(); });
  const text = document.getElementById('now-text');
  for (const kind of ['input', 'change', 'search'])
    text.addEventListener(kind, () => { if (state.nowText !== text.value) { state.nowText = text.value; renderNow(); } });
  document.getElementById('now-filters').addEventListener('submit', e => e.preventDefault());
  const today = dateValue(new Date());
  const weekAgo = dateValue(new Date(Date.now() - 6 * 86400000));
  const forms = { 'history-form': searchHistory, 'usage-form': showUsage, 'day-form': showDay, 'key-form': logIn };
  for (const [id, action] of Object.entries(forms))
    document.getElementById(id).addEventListener('submit', e => { e.preventDefault(); action(e.target); });
  document.querySelector('#usage-form [name="from"]').value = weekAgo;
  document.querySelector('#usage-form [name="to"]').value = today;
  document.querySelector('#day-form [name="day"]').value = today;
  readAccess();
  refresh();
  follow();
  // The up rule moves with the clock alone: a host falls silent without any
  // file changing. The server's minute check tells of it; this is the floor.
  setInterval(refresh, 60000);
}

setUp();
