// Stalled statements around held race messages: a table of the race held
// under an ACCESS EXCLUSIVE lock (as a long maintenance statement would) makes
// a message run into the 5 s statement deadline and be held, while the
// messages around it go on. Each scenario runs on a fresh database with a
// freshly started server, and reads its figures from the database, from the
// pushes a live client records and from the server's output lines:
//
//   1. a lap held across the start of a new event;
//   2. a lap held across a change of the active track;
//   3. an event's close held across the start of the next event, then laps;
//   4. a lap every 50 ms while best_records is locked for 9 s (pool exhausted);
//   5. a stop (SIGTERM, then SIGINT) while 20 laps are held;
//   6. a long hold (--long-hold seconds) with a lap every 50 ms;
//   7. a start that stalls on the locked events table, and laps of a new
//      driver posted 1.5, 2 and 2.5 s after it (they belong to the new event);
//   8. the same with seasons locked (the start's first statement reads it);
//   9. a lap every 50 ms for 6 s while best_records is locked for 9 s: laps
//      stored once and pushed in lap order, and how long the answers took;
//  10. a server started with SIGINT ignored (as a background job of a
//      non-interactive shell is), 2 laps held: SIGINT, then SIGTERM.
//
//   bash bench/outage/stall.sh [--server PATH] [--only 1,3] [--long-hold 180]
//
// The server always binds port 3000, so stall.sh runs this in a private
// network namespace. PATH defaults to build/src/tolvane_backend.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { spawn, spawnSync } = require('node:child_process');
const { io } = require('socket.io-client');
const common = require('./common');
const { post } = common;

const { root, option } = common;
const serverBinary = path.resolve(option('server', path.join(root, 'build/src/tolvane_backend')));
const only = option('only', '1,2,3,4,5,6,7,8,9,10').split(',').map((s) => Number(s.trim())).filter(Boolean);
const longHold = Number(option('long-hold', 180));
const port = '55997';
const password = 'stall-pw';
const { dir, data, env, run, cluster } = common.throwAwayCluster('stall', port, password, { TOLVANE_PG_FAST: '1' });

// Event ids are the events' start times in milliseconds.
const E = 1773511500000;
const S = 1773515100000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Date.now();
const secs = (ms) => (ms / 1000).toFixed(1);

const psql = (db, sql) => run('psql', ['-X', '-d', db, '-tAc', sql]);
const rows = (db, sql) => psql(db, sql).split('\n').filter(Boolean);
// The same without stopping the event loop (posting goes on meanwhile).
const psqlAsync = (db, sql) => new Promise((resolve) => {
  const proc = spawn('psql', ['-X', '-d', db, '-tAc', sql], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.on('exit', () => resolve(out.trim()));
});

// A post with the time its answer took.
async function timedPost(body) {
  const t = now();
  const status = await post(body);
  return { status, ms: now() - t };
}

const eventStart = (id, track) => ({ time: id, event_type: 'event.start',
                                     event_data: { type: 'race', event_id: id, track } });
const HOME = { id: 1, name: 'Home' };
const TWO = { id: 2, name: 'Two' };
// Each lap a little faster than the one before, so that every lap sets records.
function lapMessage(lap, driver = 1) {
  const t = 30000 - 10 * lap;
  const sector = Math.floor(t / 3);
  return {
    time: now(), event_type: 'ui.lap_update',
    event_data: {
      driver_data: { id: driver, name: `Driver ${driver}` }, car_data: { id: 10, name: 'Car 10', speed: 8 },
      lap, laptime_raw: t, sector_1_raw: sector, sector_2_raw: sector, sector_3_raw: t - 2 * sector,
    },
  };
}

// Laps 1 … `total` of driver 1, one every `every` ms from now; answers the
// promises of their answers once the last is posted.
async function lapsEvery(every, total) {
  const first = now();
  const answers = [];
  for (let i = 1; i <= total; ++i) {
    const wait = first + (i - 1) * every - now();
    if (wait > 0) await sleep(wait);
    answers.push(timedPost(lapMessage(i)));
  }
  return answers;
}

// ---------------------------------------------------------------------------
// A scenario's world: its database, the server on it, a live client.

const HELD = /The database is unavailable: race messages are held/;
const HANDLED = /The database answers again: (\d+) held race messages handled/;
const LAP_LOST = /^\[ERROR\] .*\(lap lost: /;

class World {
  constructor(name) {
    this.db = `stall_${name}`;
    this.t0 = now();
    this.lines = [];   // {t, stream, text}
    this.pushes = [];  // {t, name, data}
  }
  at(t = now()) { return `+${secs(t - this.t0).padStart(5)} s`; }
  log(text) { console.log(`  [${this.at()}] ${text}`); }

  // With `ignoreSigint` the server is started as a background job of a
  // non-interactive shell is: through a shell that ignores SIGINT and execs
  // it, so that it inherits the ignored disposition (node would reset it).
  // `sigintAtExec` is then SIGINT's disposition as the server found it.
  async start({ ignoreSigint = false } = {}) {
    run('psql', ['-X', '-q', '-d', 'postgres', '-c', `DROP DATABASE IF EXISTS ${this.db}`]);
    run('psql', ['-X', '-q', '-d', 'postgres', '-c', `CREATE DATABASE ${this.db}`]);
    // The first start creates the schema and stops for want of a track.
    spawnSync(serverBinary, [], { env: { ...env, PGDATABASE: this.db }, encoding: 'utf8', timeout: 30000 });
    psql(this.db, "INSERT INTO tracks (id, name, sectors) VALUES (1, 'Home', 3)");
    psql(this.db, "INSERT INTO seasons (title, start_date) VALUES ('S', 0)");

    this.t0 = now();
    const [command, args] = ignoreSigint ? ['bash', ['-c', 'trap "" INT; exec "$0"', serverBinary]] : [serverBinary, []];
    const proc = spawn(command, args, { env: { ...env, PGDATABASE: this.db }, stdio: ['ignore', 'pipe', 'pipe'] });
    this.proc = proc;
    if (ignoreSigint) this.sigintAtExec = this.dispositionAtExec('SIGINT');
    this.exit = null;
    this.exited = new Promise((resolve) => proc.on('exit', (code, signal) => {
      this.exit = { code, signal, t: now() };
      resolve(this.exit);
    }));
    for (const stream of ['stdout', 'stderr']) {
      readline.createInterface({ input: proc[stream] })
        .on('line', (text) => this.lines.push({ t: now(), stream, text }));
    }
    for (let i = 0; i < 300 && !this.lines.some((l) => l.text.includes('Listening on')); ++i) {
      if (this.exit) break;
      await sleep(100);
    }
    if (!this.lines.some((l) => l.text.includes('Listening on'))) {
      throw new Error(`the server did not start: ${this.lines.map((l) => l.text).join('\n')}`);
    }
    // The live channel as a browser sees it: every push in arrival order.
    this.live = io('http://127.0.0.1:3000', { transports: ['websocket'], reconnection: false });
    this.live.onAny((name, payload) => this.pushes.push({ t: now(), name, data: payload }));
    await new Promise((resolve, reject) => {
      this.live.on('connect', resolve);
      this.live.on('connect_error', reject);
    });
    this.log(`server listening (pid ${proc.pid}), database ${this.db}`);
  }

  // `BEGIN; LOCK TABLE ...; SELECT pg_sleep(...); COMMIT;` in its own psql;
  // resolves once the lock is granted. `lock.done` resolves when it is gone.
  async lock(table, seconds) {
    const sql = `BEGIN; LOCK TABLE ${table} IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(${seconds}); COMMIT;`;
    const proc = spawn('psql', ['-X', '-q', '-d', this.db, '-c', sql], { env, stdio: 'ignore' });
    const lock = { table, seconds, asked: now() };
    lock.done = new Promise((resolve) => proc.on('exit', () => { lock.released = now(); resolve(); }));
    const granted = `SELECT count(*) FROM pg_locks WHERE relation = '${table}'::regclass` +
                    " AND mode = 'AccessExclusiveLock' AND granted";
    for (let i = 0; i < 200; ++i) {
      if ((await psqlAsync(this.db, granted)) === '1') break;
      await sleep(20);
    }
    lock.granted = now();
    this.log(`${table} locked in ACCESS EXCLUSIVE mode for ${seconds} s`);
    lock.done.then(() => this.log(`${table} unlocked`));
    return lock;
  }

  // Ends a lock early (its holder's backend is terminated).
  unlock(lock) {
    psql(this.db, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(%'" +
                  ' AND pid <> pg_backend_pid()');
    return lock.done;
  }

  heldLines() { return this.lines.filter((l) => HELD.test(l.text)); }
  handledLines() { return this.lines.filter((l) => HANDLED.test(l.text)); }

  // Waits until every hold the server announced has ended with its "handled"
  // line (at most `limit` s), then until the pushes stand still for 1.5 s.
  async settle(limit = 60) {
    const until = now() + limit * 1000;
    while (now() < until && this.handledLines().length < this.heldLines().length) await sleep(100);
    let count = -1;
    let stillSince = now();
    while (now() < until && now() - stillSince < 1500) {
      if (this.pushes.length !== count) { count = this.pushes.length; stillSince = now(); }
      await sleep(100);
    }
  }

  // The server's /proc/PID/status, or "" once it is gone.
  procStatus() {
    try {
      return fs.readFileSync(`/proc/${this.proc.pid}/status`, 'utf8');
    } catch (_) {
      return '';
    }
  }

  vmRss() {
    const m = this.procStatus().match(/VmRSS:\s*(\d+) kB/);
    return m ? Number(m[1]) : null;
  }

  // How the server handles the signal named `signal` now: "ignored", "caught"
  // or "default", with the SigIgn and SigCgt masks it was read from.
  disposition(signal) {
    const status = this.procStatus();
    const mask = (name) => (status.match(new RegExp(`^${name}:\\s*([0-9a-f]+)`, 'm')) || [])[1];
    const ign = mask('SigIgn');
    const cgt = mask('SigCgt');
    if (!ign || !cgt) return { how: 'unknown (no /proc status)', text: 'unknown (no /proc status)' };
    const set = (hex) => (BigInt(`0x${hex}`) >> BigInt(os.constants.signals[signal] - 1)) & 1n;
    const how = set(ign) ? 'ignored' : set(cgt) ? 'caught' : 'default';
    return { how, text: `${how} (SigIgn ${ign}, SigCgt ${cgt})` };
  }

  // The disposition once the shell has exec'd the server, read before the
  // server could change it (it connects to the database first): the process
  // is polled without yielding until its executable is the server's.
  dispositionAtExec(signal) {
    const binary = fs.realpathSync(serverBinary);
    const until = now() + 2000;
    while (now() < until) {
      let exe = null;
      try { exe = fs.readlinkSync(`/proc/${this.proc.pid}/exe`); } catch (_) { /* not there yet */ }
      if (exe === binary) return this.disposition(signal);
    }
    return { how: 'unknown (no exec within 2 s)', text: 'unknown (no exec within 2 s)' };
  }

  pushesOf(name) { return this.pushes.filter((p) => p.name === name); }

  printLines(title, from = 0, to = Infinity) {
    const picked = this.lines.filter((l) => l.t >= from && l.t <= to);
    console.log(`  ${title}: ${picked.length}`);
    for (const l of picked) console.log(`    ${this.at(l.t)} ${l.stream.padEnd(6)}| ${l.text}`);
  }

  async stop() {
    if (this.live) this.live.close();
    if (!this.exit) {
      this.proc.kill('SIGKILL');
      await this.exited;
    }
    // A lock holder still sleeping would only slow the next scenario's DROP.
    psql('postgres', "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(%'" +
                     ' AND pid <> pg_backend_pid()');
  }
}

// Runs `body` on a fresh world (its own database and a freshly started
// server, started with `startOptions`), and stops the server whatever happens.
async function inWorld(name, body, startOptions) {
  const w = new World(name);
  await w.start(startOptions);
  try {
    await body(w);
  } finally {
    await w.stop();
  }
}

// Posts the start of event E on track 1.
async function startE(w) {
  const start = await timedPost(eventStart(E, HOME));
  w.log(`event.start of E answered ${start.status} in ${start.ms} ms`);
}

const show = (value) => JSON.stringify(value);
function table(db, title, sql) {
  const r = rows(db, sql);
  console.log(`  ${title}: ${r.length}`);
  for (const row of r) console.log(`    ${row}`);
  return r;
}

// An event's driver_ids as "1,2" ("" when none).
const driverIds = (db, event) =>
  psql(db, `SELECT coalesce(array_to_string(driver_ids, ','), '') FROM events WHERE id = ${event}`);

// The driver a push is about ("added_driver" carries the driver's row, a
// record its "driver"), or undefined.
function pushDriver(p) {
  const d = p.data || {};
  if (p.name === 'new_lap') return d.driver_id;
  if (p.name === 'added_driver') return d.id;
  return d.driver;
}

// A push in a few words: its name and the event, lap and driver it is about.
function pushText(p) {
  const d = p.data || {};
  if (p.name === 'new_lap') return `new_lap (${d.event_id}, lap ${d.lap}, driver ${d.driver_id})`;
  if (p.name === 'new_event') return `new_event (${d.id})`;
  if (p.name === 'added_driver') return `added_driver (driver ${d.id})`;
  if (d.event !== undefined) return `${p.name} (${d.event}, lap ${d.lap}, driver ${d.driver}, sector ${d.sector})`;
  return `${p.name} ${show(p.data)}`;
}

// ---------------------------------------------------------------------------
// 1 and 2: a lap held across a message that changes the race state.

async function lapAcross(w, windowMessage, windowName) {
  console.log(`  E = ${E}, S = ${S}; track 2 is "Two"`);
  const start = await timedPost(eventStart(E, HOME));
  w.log(`event.start of E (track 1) answered ${start.status} in ${start.ms} ms`);
  const lap1 = await timedPost(lapMessage(1));
  w.log(`lap 1 of driver 1 answered ${lap1.status} in ${lap1.ms} ms`);
  for (let i = 0; i < 100 && !w.pushesOf('new_lap').length; ++i) await sleep(50);
  const lock = await w.lock('best_records', 8);
  const lap2 = timedPost(lapMessage(2)).then((a) => { w.log(`lap 2 answered ${a.status} in ${a.ms} ms`); return a; });
  w.log('lap 2 of driver 1 posted');
  await sleep(500);
  const windowPosted = now();
  const answer = await timedPost(windowMessage);
  w.log(`${windowName} answered ${answer.status} in ${answer.ms} ms`);
  await lap2;
  await lock.done;
  await w.settle();
  return { windowPosted };
}

function lapRows(db) {
  return table(db, 'laps rows (event_id, lap, driver_id, total_time)',
               'SELECT event_id, lap, driver_id, total_time FROM laps ORDER BY event_id, lap, driver_id');
}
const RECORD_COLUMNS = 'track, sector, driver, car, speed, record_type, event, lap, time';

async function scenario1() {
  await inWorld('1', async (w) => {
    await lapAcross(w, eventStart(S, TWO), 'event.start of S (track 2)');
    console.log('');
    const laps = lapRows(w.db);
    const lap2UnderS = laps.some((r) => r.startsWith(`${S}|2|1|`));
    const lap2UnderE = laps.some((r) => r.startsWith(`${E}|2|1|`));
    const enrolled = driverIds(w.db, S);
    console.log(`  driver_ids of S: {${enrolled}}`);
    const newEventS = w.pushes.findIndex((p) => p.name === 'new_event' && p.data && Number(p.data.id) === S);
    const addedAfter = newEventS < 0 ? [] : w.pushes.slice(newEventS + 1).filter((p) => p.name === 'added_driver');
    console.log(`  "added_driver" pushed after S's "new_event": ${addedAfter.length}` +
                `${addedAfter.map((p) => ` ${show(p.data)}`).join('')}`);
    const records = table(w.db, `best_records rows of lap 2 with event = S or track = 2 (${RECORD_COLUMNS})`,
                          `SELECT ${RECORD_COLUMNS} FROM best_records WHERE lap = 2 AND (event = ${S} OR track = 2)` +
                          ' ORDER BY track, record_type, sector');
    table(w.db, `every best_records row (${RECORD_COLUMNS})`,
          `SELECT ${RECORD_COLUMNS} FROM best_records ORDER BY event, lap, track, record_type, sector`);
    const lapPushes = w.pushesOf('new_lap');
    const e2 = lapPushes.filter((p) => Number(p.data.event_id) === E && p.data.lap === 2);
    console.log(`  "new_lap" pushes: ${lapPushes.map((p) => `(${p.data.event_id}, lap ${p.data.lap})`).join(' ')}`);
    console.log(`  "new_lap" for (E, lap 2) pushed: ${e2.length ? 'yes' : 'no'}`);
    console.log(`  pushes in order: ${w.pushes.map((p) => p.name).join(' ')}`);
    w.printLines('server lines');
    const faults = [];
    if (lap2UnderS) faults.push('lap 2 of E stored under S' + (lap2UnderE ? ' as well as under E' : ''));
    if (!lap2UnderE) faults.push('lap 2 not stored under E');
    if (enrolled.split(',').includes('1')) faults.push(`driver 1 enrolled in S${addedAfter.length ? ' and pushed' : ''}`);
    if (records.length) faults.push(`${records.length} best_records rows of lap 2 on S or track 2`);
    if (!e2.length) faults.push('no "new_lap" for (E, lap 2)');
    verdict(1, faults, 'lap 2 stored and pushed under E only, S untouched');
  });
}

async function scenario2() {
  await inWorld('2', async (w) => {
    await lapAcross(w, { time: now(), event_type: 'util.set_active_track', event_data: TWO },
                    'util.set_active_track of track 2');
    console.log('');
    const laps = lapRows(w.db);
    const records = table(w.db, `best_records rows of lap 2 (${RECORD_COLUMNS})`,
                          `SELECT ${RECORD_COLUMNS} FROM best_records WHERE lap = 2 ORDER BY track, record_type, sector`);
    const tracks = [...new Set(records.map((r) => r.split('|')[0]))];
    console.log(`  their tracks: ${tracks.join(', ') || '-'}`);
    const lapPushes = w.pushesOf('new_lap');
    console.log(`  "new_lap" pushes: ${lapPushes.map((p) => `(${p.data.event_id}, lap ${p.data.lap})`).join(' ')}`);
    console.log(`  pushes in order: ${w.pushes.map((p) => p.name).join(' ')}`);
    w.printLines('server lines');
    const faults = [];
    const onTwo = records.filter((r) => r.startsWith('2|'));
    if (onTwo.length) faults.push(`${onTwo.length} of lap 2's ${records.length} records carry track 2`);
    if (!laps.some((r) => r.startsWith(`${E}|2|1|`))) faults.push('lap 2 of E not stored');
    verdict(2, faults, "lap 2's records on track 1, where it was driven");
  });
}

// ---------------------------------------------------------------------------
// 3: a close held across the next start.

async function scenario3() {
  await inWorld('3', async (w) => {
    console.log(`  E = ${E}, S = ${S}`);
    await startE(w);
    const lap1 = await timedPost(lapMessage(1));
    w.log(`lap 1 of E answered ${lap1.status} in ${lap1.ms} ms`);
    const lock = await w.lock('event_state_history', 8);
    const close = timedPost({ time: E + 600000, event_type: 'event.change_status',
                              event_data: { event_id: E, old: 'running' } })
      .then((a) => { w.log(`close of E answered ${a.status} in ${a.ms} ms`); return a; });
    w.log('close of E posted (event.change_status with only "old": "running")');
    await sleep(500);
    const s = await timedPost(eventStart(S, HOME));
    w.log(`event.start of S answered ${s.status} in ${s.ms} ms`);
    await close;
    await lock.done;
    await w.settle();
    const lapsFrom = now();
    for (let lap = 1; lap <= 3; ++lap) {
      const a = await timedPost(lapMessage(lap));
      w.log(`lap ${lap} of S answered ${a.status} in ${a.ms} ms`);
    }
    await w.settle(20);
    console.log('');
    const history = table(w.db, 'event_state_history rows (event_id, time, old, new)',
                          'SELECT event_id, time, old, new FROM event_state_history ORDER BY time');
    const states = w.pushesOf('event_state');
    console.log(`  "event_state" pushes: ${states.length}${states.map((p) => ` ${show(p.data)}`).join('')}`);
    const stored = rows(w.db, `SELECT lap FROM laps WHERE event_id = ${S} ORDER BY lap`);
    const lost = w.lines.filter((l) => l.t >= lapsFrom && LAP_LOST.test(l.text));
    console.log(`  laps of S: 3 posted, ${stored.length} stored (laps ${stored.join(', ') || '-'}), ` +
                `${lost.length} "lap lost" lines`);
    table(w.db, 'laps rows (event_id, lap, driver_id)',
          'SELECT event_id, lap, driver_id FROM laps ORDER BY event_id, lap');
    w.printLines('server lines');
    const faults = [];
    if (history.some((r) => r.startsWith(`${S}|`) && r.endsWith('|ended'))) faults.push("S's history has the close");
    if (!history.some((r) => r.startsWith(`${E}|`) && r.endsWith('|ended'))) faults.push('E has no "ended" row');
    if (stored.length < 3) faults.push(`${3 - stored.length} of S's 3 laps lost`);
    verdict(3, faults, 'E closed, S open, its laps stored');
  });
}

// ---------------------------------------------------------------------------
// 4: laps while best_records is locked and the pool runs dry.

function runsOf(seq) {
  const runs = [];
  for (const lap of seq) {
    const last = runs[runs.length - 1];
    if (last && lap === last.to + 1) last.to = lap;
    else runs.push({ from: lap, to: lap });
  }
  return runs;
}
const span = (r) => (r.from === r.to ? `${r.from}` : `${r.from}–${r.to}`);

// The order in which the "new_lap" pushes of laps 1 … `total` came, printed:
// how many, the inversions (pairs pushed in the wrong order), the pushed
// order as runs, the stretches pushed after laps above them and the first
// laps pushed after a higher one. Answers the inversions, the widest stretch
// and the laps not pushed exactly once.
function lapOrder(w, total) {
  const seq = w.pushesOf('new_lap').map((p) => p.data.lap);
  let inversions = 0;
  for (let i = 0; i < seq.length; ++i) for (let j = i + 1; j < seq.length; ++j) if (seq[i] > seq[j]) ++inversions;
  const runs = runsOf(seq);
  const times = new Map();
  for (const lap of seq) times.set(lap, (times.get(lap) || 0) + 1);
  const notOnce = [];
  for (let lap = 1; lap <= total; ++lap) if (times.get(lap) !== 1) notOnce.push(lap);
  console.log(`  "new_lap" pushes: ${seq.length} (${times.size} laps), ` +
              `inversions (pairs pushed in the wrong order): ${inversions}`);
  console.log(`  laps not pushed exactly once: ${notOnce.length}` +
              `${notOnce.slice(0, 10).map((lap) => ` ${lap} (${times.get(lap) || 0}x)`).join(',')}` +
              `${notOnce.length > 10 ? ', …' : ''}`);
  console.log(`  pushed lap order, as runs: ${runs.slice(0, 30).map(span).join(', ')}` +
              `${runs.length > 30 ? `, … (${runs.length} runs)` : ''}`);
  // Each run pushed after laps above it: which laps went ahead of it.
  const stretches = [];
  for (let j = 1; j < runs.length; ++j) {
    const before = runs.slice(0, j).filter((r) => r.to > runs[j].from);
    if (!before.length) continue;
    const ahead = { from: Math.min(...before.map((r) => r.from)), to: Math.max(...before.map((r) => r.to)) };
    const overtaken = before.reduce((n, r) => n + r.to - r.from + 1, 0);
    stretches.push({ text: `lap ${span(ahead)} pushed before lap ${span(runs[j])}`, overtaken });
  }
  const widest = stretches.reduce((a, b) => (b.overtaken > a.overtaken ? b : a), stretches[0]);
  const stretch = widest ? widest.text : null;
  console.log(`  out-of-order stretches: ${stretches.length}` +
              `${stretches.slice(0, 10).map((x) => `\n    ${x.text}`).join('')}` +
              `${stretches.length > 10 ? '\n    …' : ''}`);
  console.log(`  widest: ${stretch || '-'}`);
  // A lap pushed after a higher one, with the highest pushed before it.
  const late = [];
  let highest = 0;
  for (const lap of seq) {
    if (lap < highest) late.push(`${lap} (after ${highest})`);
    highest = Math.max(highest, lap);
  }
  console.log(`  laps pushed after a higher lap: ${late.length}` +
              `${late.length ? `; the first pushed: ${late.slice(0, 10).join(', ')}${late.length > 10 ? ', …' : ''}` : ''}`);
  return { inversions, stretch, notOnce };
}

// The "held" and "handled" lines, counted.
function printHolds(w) {
  const held = w.heldLines().length;
  const handled = w.handledLines().map((l) => l.text.match(HANDLED)[1]);
  console.log(`  "held" lines: ${held}, "handled" lines: ${handled.length} (${handled.join(', ') || '-'} messages)`);
}

async function scenario4() {
  await inWorld('4', async (w) => {
    await startE(w);
    const every = 50;
    const total = Math.round(12000 / every);
    const lockDone = (async () => {
      await sleep(1000);
      const lock = await w.lock('best_records', 9);
      await lock.done;
    })();
    const answers = await lapsEvery(every, total);
    w.log(`${total} laps posted, one every ${every} ms`);
    const answered = await Promise.all(answers);
    await lockDone;
    await w.settle();
    console.log('');
    const stored = Number(psql(w.db, `SELECT count(*) FROM laps WHERE event_id = ${E}`));
    const slow = answered.filter((a) => a.status !== 200);
    console.log(`  laps posted: ${total}, stored: ${stored}, answers other than 200: ${slow.length}, ` +
                `slowest answer: ${Math.max(...answered.map((a) => a.ms))} ms`);
    const { inversions, stretch } = lapOrder(w, total);
    printHolds(w);
    w.printLines('server lines');
    const faults = [];
    if (inversions) faults.push(`"new_lap" out of lap order (${inversions} inversions; ${stretch})`);
    if (stored < total) faults.push(`${total - stored} laps not stored`);
    verdict(4, faults, 'every lap stored and pushed in lap order');
  });
}

// ---------------------------------------------------------------------------
// 5: a stop while laps are held.

// Event E started, laps locked for 30 s, then `count` laps posted one after
// another (each once the one before was answered). Answers the lock.
async function lapsHeld(w, count) {
  await startE(w);
  const lock = await w.lock('laps', 30);
  const answers = [];
  for (let lap = 1; lap <= count; ++lap) answers.push(await timedPost(lapMessage(lap)));
  w.log(`${count} laps posted one after another: answers ${[...new Set(answers.map((a) => a.status))].join(', ')}; ` +
        `first in ${answers[0].ms} ms, the others in at most ${Math.max(...answers.slice(1).map((a) => a.ms))} ms`);
  return lock;
}

// Sends `signal` to the server; answers when.
function send(w, signal) {
  const sent = now();
  w.proc.kill(signal);
  w.log(`${signal} sent`);
  return sent;
}

// The server's exit, waited for at most 60 s (then it is killed), or null.
async function exitWithin60s(w) {
  const exit = await Promise.race([w.exited, sleep(60000).then(() => null)]);
  if (!exit) {
    w.log(`no exit within 60 s: SIGKILL`);
    w.proc.kill('SIGKILL');
    await w.exited;
  }
  await sleep(200);  // the last output lines
  return exit;
}

const exitText = (exit, signal, signalled) => (exit ? `${exit.t - signalled} ms after ${signal}, ` +
  `${exit.signal ? `by signal ${exit.signal}` : `status ${exit.code}`}` : 'none within 60 s');

// After the server's exit: its statements still waiting on `lock`, then the
// laps of E stored once the lock is gone (statements the server had sent go
// on without it and finish then).
async function lapsAfterExit(w, lock) {
  const waiting = psql(w.db, "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'" +
                             ` AND datname = '${w.db}'`);
  await w.unlock(lock);
  return { waiting, storedLaps: rows(w.db, `SELECT lap FROM laps WHERE event_id = ${E} ORDER BY lap`) };
}

async function scenario5(signal) {
  await inWorld(`5_${signal.toLowerCase()}`, async (w) => {
    console.log(`  -- with ${signal}`);
    const lock = await lapsHeld(w, 20);
    const rssHeld = w.vmRss();
    const signalled = send(w, signal);
    const exit = await exitWithin60s(w);
    const { waiting, storedLaps } = await lapsAfterExit(w, lock);
    const stored = storedLaps.length;
    console.log('');
    console.log(`  exit: ${exitText(exit, signal, signalled)}`);
    console.log(`  server VmRSS while holding: ${rssHeld} kB`);
    console.log(`  its statements still waiting on the lock after the exit: ${waiting}`);
    console.log(`  laps: 20 posted, ${stored} stored (laps ${storedLaps.join(', ') || '-'}, read once the lock ` +
                `was gone), ${20 - stored} lost`);
    const after = w.lines.filter((l) => l.t >= signalled);
    const errAfter = after.filter((l) => l.stream === 'stderr');
    console.log(`  standard error lines after ${signal}: ${errAfter.length}`);
    w.printLines(`server lines after ${signal}`, signalled);
    w.printLines(`server lines before ${signal}`, 0, signalled - 1);
    const faults = [];
    const errors = errAfter.filter((l) => l.text.startsWith('[ERROR] '));
    if (stored < 20 && !errors.length) faults.push(`${20 - stored} laps lost without a line about them`);
    if (!exit) faults.push(`no exit within 60 s of ${signal}`);
    verdict(`5 (${signal})`, faults,
            stored < 20 ? `${20 - stored} lost laps reported in ${errors.length} "[ERROR] " lines` : 'no lap lost');
  });
}

// ---------------------------------------------------------------------------
// 6: a long hold.

async function scenario6() {
  await inWorld('6', async (w) => {
    await startE(w);
    await sleep(1000);
    const rssBefore = w.vmRss();
    const every = 50;
    const after = 5000;
    const lock = await w.lock('laps', longHold);
    let rssAtEnd = null;
    lock.done.then(() => { rssAtEnd = w.vmRss(); });
    const answers = [];
    const first = now();
    let during = 0;
    let endAt = Infinity;
    lock.done.then(() => { endAt = now() + after; });
    for (let i = 1; now() < endAt; ++i) {
      const wait = first + (i - 1) * every - now();
      if (wait > 0) await sleep(wait);
      if (!lock.released) ++during;
      answers.push(timedPost(lapMessage(i)));
    }
    const posted = answers.length;
    w.log(`${posted} laps posted, one every ${every} ms (${during} while locked)`);
    const answered = await Promise.all(answers);
    await w.settle(120);
    const rssAfter = w.vmRss();
    console.log('');
    const stored = Number(psql(w.db, `SELECT count(*) FROM laps WHERE event_id = ${E}`));
    const heldLine = w.heldLines()[0];
    const handledLine = w.handledLines()[0];
    const handled = handledLine ? Number(handledLine.text.match(HANDLED)[1]) : null;
    const non200 = answered.filter((a) => a.status !== 200).length;
    console.log(`  laps: ${posted} posted (${during} during the ${longHold} s lock), ` +
                `${handled ?? '?'} held (the "handled" line), ${stored} stored, ${posted - stored} lost`);
    console.log(`  answers other than 200: ${non200}, slowest answer: ${Math.max(...answered.map((a) => a.ms))} ms`);
    console.log(`  "held" line at ${heldLine ? w.at(heldLine.t) : '-'}, "handled" line at ` +
                `${handledLine ? w.at(handledLine.t) : '-'}; lock from ${w.at(lock.granted)} to ${w.at(lock.released)}`);
    console.log(`  server VmRSS: ${rssBefore} kB before the lock, ${rssAtEnd} kB when it ended, ` +
                `${rssAfter} kB once the held laps were handled`);
    let between = [];
    if (heldLine) {
      const to = handledLine ? handledLine.t : Infinity;
      between = w.lines.filter((l) => l.t > heldLine.t && l.t < to);
      w.printLines('server lines between the "held" and the "handled" line', heldLine.t + 1,
                   handledLine ? handledLine.t - 1 : Infinity);
    }
    w.printLines('server lines', 0, Infinity);
    const faults = [];
    if (heldLine && !between.length) faults.push(`nothing written in ${secs((handledLine ? handledLine.t : now()) - heldLine.t)} s of holding`);
    if (stored < posted) faults.push(`${posted - stored} laps lost`);
    verdict(6, faults, `${between.length} lines written while holding`);
  });
}

// ---------------------------------------------------------------------------
// 7 and 8: a start that stalls on a locked table, and laps of a new driver
// posted after it, which belong to the new event.

const NEW_DRIVER = 2;

async function startStalled(n, lockedTable) {
  await inWorld(String(n), async (w) => {
    console.log(`  E = ${E}, S = ${S}; driver 1 drives in E, driver ${NEW_DRIVER} first drives after S's start`);
    await startE(w);
    for (let lap = 1; lap <= 2; ++lap) {
      const a = await timedPost(lapMessage(lap));
      w.log(`lap ${lap} of driver 1 answered ${a.status} in ${a.ms} ms`);
    }
    for (let i = 0; i < 100 && w.pushesOf('new_lap').length < 2; ++i) await sleep(50);
    const lock = await w.lock(lockedTable, 12);
    const posted = now();
    const answers = [timedPost(eventStart(S, HOME))
      .then((a) => { w.log(`event.start of S answered ${a.status} in ${a.ms} ms`); return a; })];
    w.log('event.start of S posted');
    for (let lap = 1; lap <= 3; ++lap) {
      await sleep(posted + 1000 + 500 * lap - now());
      answers.push(timedPost(lapMessage(lap, NEW_DRIVER))
        .then((a) => { w.log(`lap ${lap} of driver ${NEW_DRIVER} answered ${a.status} in ${a.ms} ms`); return a; }));
      w.log(`lap ${lap} of driver ${NEW_DRIVER} posted (${secs(now() - posted)} s after the start)`);
    }
    await Promise.all(answers);
    await lock.done;
    await w.settle();
    console.log('');
    table(w.db, 'events rows (id, track_id, season_id, driver_ids)',
          'SELECT id, track_id, season_id, driver_ids FROM events ORDER BY id');
    const laps = lapRows(w.db);
    const lapsOf = (event) => laps.filter((r) => r.startsWith(`${event}|`) && r.split('|')[2] === String(NEW_DRIVER))
      .map((r) => r.split('|')[1]);
    const inS = lapsOf(S);
    const inE = lapsOf(E);
    console.log(`  laps of driver ${NEW_DRIVER}: in S ${inS.join(', ') || '-'}; in E ${inE.join(', ') || '-'}`);
    const enrolled = { E: driverIds(w.db, E).split(',').filter(Boolean), S: driverIds(w.db, S).split(',').filter(Boolean) };
    console.log(`  driver_ids of E: {${enrolled.E}}, of S: {${enrolled.S}}`);
    const recordsInE = table(w.db, `best_records rows of driver ${NEW_DRIVER} in E (${RECORD_COLUMNS})`,
                             `SELECT ${RECORD_COLUMNS} FROM best_records WHERE driver = ${NEW_DRIVER} AND event = ${E}` +
                             ' ORDER BY lap, record_type, sector');
    console.log(`  pushes in order: ${w.pushes.length}`);
    for (const p of w.pushes) console.log(`    ${w.at(p.t)} ${pushText(p)}`);
    const newEvent = w.pushes.findIndex((p) => p.name === 'new_event' && p.data && Number(p.data.id) === S);
    const ofLaps = w.pushes.map((p, i) => ({ p, i })).filter(({ p }) => pushDriver(p) === NEW_DRIVER);
    const early = newEvent < 0 ? [] : ofLaps.filter(({ i }) => i < newEvent);
    const lapPushes = ofLaps.filter(({ p }) => p.name === 'new_lap').map(({ p }) => p);
    const pushedInE = lapPushes.filter((p) => Number(p.data.event_id) !== S);
    console.log(`  S's "new_event" is push ${newEvent < 0 ? '- (not pushed)' : newEvent + 1}; ` +
                `pushes of driver ${NEW_DRIVER}'s laps before it: ${early.length}, after it: ${ofLaps.length - early.length}`);
    w.printLines('server lines');
    const faults = [];
    if (inS.join(',') !== '1,2,3') faults.push(`laps of driver ${NEW_DRIVER} stored in S: ${inS.join(', ') || 'none'}`);
    if (inE.length) faults.push(`laps ${inE.join(', ')} of driver ${NEW_DRIVER} stored in E`);
    if (!enrolled.S.includes(String(NEW_DRIVER))) faults.push(`driver ${NEW_DRIVER} not enrolled in S`);
    if (enrolled.E.includes(String(NEW_DRIVER))) faults.push(`driver ${NEW_DRIVER} enrolled in E`);
    if (recordsInE.length) faults.push(`${recordsInE.length} best_records rows of driver ${NEW_DRIVER} in E`);
    if (newEvent < 0) faults.push('no "new_event" of S pushed');
    if (early.length) faults.push(`${early.length} pushes of the laps before S's "new_event"`);
    if (pushedInE.length) faults.push(`${pushedInE.length} "new_lap" of driver ${NEW_DRIVER} pushed with an event other than S`);
    if (lapPushes.length !== 3) faults.push(`${lapPushes.length} "new_lap" of driver ${NEW_DRIVER} pushed, not 3`);
    verdict(n, faults, `the laps stored, enrolled and pushed in S, after its "new_event"`);
  });
}

// ---------------------------------------------------------------------------
// 9: a lap every 50 ms for 6 s, all while best_records is locked for 9 s.

async function scenario9() {
  await inWorld('9', async (w) => {
    await startE(w);
    const every = 50;
    const total = Math.round(6000 / every);
    const lock = await w.lock('best_records', 9);
    const answers = await lapsEvery(every, total);
    w.log(`${total} laps posted, one every ${every} ms`);
    const answered = await Promise.all(answers);
    await lock.done;
    await w.settle();
    console.log('');
    const [stored, distinct] = psql(w.db, `SELECT count(*), count(DISTINCT lap) FROM laps WHERE event_id = ${E}`)
      .split('|').map(Number);
    const slowest = Math.max(...answered.map((a) => a.ms));
    const late = answered.filter((a) => a.ms > 2100).length;
    const non200 = answered.filter((a) => a.status !== 200).length;
    console.log(`  laps posted: ${total}, stored: ${stored} rows of ${distinct} laps, answers other than 200: ${non200}`);
    console.log(`  slowest answer: ${slowest} ms, answers after more than 2.1 s: ${late}`);
    const { inversions, stretch, notOnce } = lapOrder(w, total);
    printHolds(w);
    w.printLines('server lines');
    const faults = [];
    if (distinct < total) faults.push(`${total - distinct} laps not stored`);
    if (stored > distinct) faults.push(`${stored - distinct} laps stored twice`);
    if (inversions) faults.push(`"new_lap" out of lap order (${inversions} inversions; ${stretch})`);
    if (notOnce.length) faults.push(`${notOnce.length} laps not pushed exactly once`);
    if (late) faults.push(`${late} answers after more than 2.1 s (slowest ${slowest} ms)`);
    verdict(9, faults, `every lap stored once and pushed in lap order; slowest answer ${slowest} ms`);
  });
}

// ---------------------------------------------------------------------------
// 10: a server that inherited SIGINT ignored, stopped while laps are held.

async function scenario10() {
  await inWorld('10', async (w) => {
    const atExec = w.sigintAtExec;
    console.log(`  started through: bash -c 'trap "" INT; exec "$0"' ${serverBinary}`);
    console.log(`  SIGINT in the server right after exec: ${atExec.text}`);
    console.log(`  SIGINT in the server once listening: ${w.disposition('SIGINT').text}`);
    const lock = await lapsHeld(w, 2);
    const interrupted = send(w, 'SIGINT');
    await sleep(2000);
    const survived = !w.exit;
    w.log(survived ? 'still running 2 s after SIGINT' : `gone: exit ${exitText(w.exit, 'SIGINT', interrupted)}`);
    let terminated = null;
    let exit = w.exit;
    if (survived) {
      terminated = send(w, 'SIGTERM');
      exit = await exitWithin60s(w);
    } else {
      w.log('SIGTERM not sent: the server is gone');
    }
    const { storedLaps } = await lapsAfterExit(w, lock);
    console.log('');
    console.log(`  after SIGINT: ${survived ? 'still running 2 s later' : `exited, ${exitText(exit, 'SIGINT', interrupted)}`}`);
    console.log(`  after SIGTERM: ${terminated ? `exit ${exitText(exit, 'SIGTERM', terminated)}` : 'not sent'}`);
    const errLines = w.lines.filter((l) => l.stream === 'stderr');
    const lastErr = errLines[errLines.length - 1];
    console.log(`  last standard error line: ${lastErr ? `${w.at(lastErr.t)} ${lastErr.text}` : '-'}`);
    console.log(`  laps: 2 posted, ${storedLaps.length} stored (laps ${storedLaps.join(', ') || '-'}, read once the ` +
                'lock was gone)');
    w.printLines('server lines after SIGINT', interrupted);
    w.printLines('server lines before SIGINT', 0, interrupted - 1);
    const stopping = terminated ? errLines.filter((l) => l.t >= terminated && l.text.startsWith('[ERROR] Stopping with ')) : [];
    const faults = [];
    if (atExec.how !== 'ignored') faults.push(`SIGINT ${atExec.how} at exec: the probe did not start the server with it ignored`);
    if (!survived) faults.push(`stopped by SIGINT (exit ${exitText(exit, 'SIGINT', interrupted)})`);
    else if (!exit) faults.push('no exit within 60 s of SIGTERM');
    else if (exit.signal !== 'SIGTERM') faults.push(`exit ${exitText(exit, 'SIGTERM', terminated)}, not by SIGTERM`);
    if (survived && !stopping.length) faults.push('no "[ERROR] Stopping with" line after SIGTERM');
    verdict(10, faults, 'SIGINT ignored; SIGTERM ends it by the signal after the "Stopping with" line');
  }, { ignoreSigint: true });
}

// ---------------------------------------------------------------------------

const verdicts = [];
function verdict(n, faults, good) {
  const line = faults.length ? `VERDICT ${n}: FAULT: ${faults.join('; ')}` : `VERDICT ${n}: OK: ${good}`;
  verdicts.push(line);
  console.log(line);
}

const scenarios = {
  1: ['a lap and a new event in its window', scenario1],
  2: ['records on the wrong track', scenario2],
  3: ['a late close ends the next event', scenario3],
  4: ['laps pushed out of order when the pool is exhausted', scenario4],
  5: ['a stop while messages are held', async () => { await scenario5('SIGTERM'); await scenario5('SIGINT'); }],
  6: [`a long hold (${longHold} s)`, scenario6],
  7: ['laps after a start that stalls on events', () => startStalled(7, 'events')],
  8: ['laps after a start that stalls on seasons', () => startStalled(8, 'seasons')],
  9: ['a lap every 50 ms for 6 s while best_records is locked for 9 s', scenario9],
  10: ['SIGINT ignored as by a background job, then SIGTERM, while laps are held', scenario10],
};

async function main() {
  const began = now();
  console.log(`server: ${serverBinary}`);
  cluster('start', data, port, password);
  for (const n of only) {
    if (!scenarios[n]) throw new Error(`no scenario ${n}`);
    const [title, fn] = scenarios[n];
    const t = now();
    console.log('');
    console.log(`== ${n}. ${title}`);
    await fn();
    console.log(`  (scenario took ${secs(now() - t)} s)`);
  }
  cluster('stop', data);
  console.log('');
  for (const line of verdicts) console.log(line);
  console.log(`whole run: ${secs(now() - began)} s`);
  process.exitCode = verdicts.some((line) => line.includes(': FAULT: ')) ? 1 : 0;
  fs.rmSync(dir, { recursive: true, force: true });
}

main().catch((e) => {
  console.error(e);
  try { cluster('stop', data); } catch (_) { /* already down */ }
  process.exitCode = 2;
});
