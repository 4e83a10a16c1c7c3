// Database outage in the middle of a race: a throw-away PostgreSQL cluster, the
// server, one event start, then one lap every 100 ms; PostgreSQL is stopped
// for a while in the middle and started again (or, with --lock, the laps
// table is held under an ACCESS EXCLUSIVE lock for that long, as a long
// maintenance statement would). Afterwards it counts the laps
// stored and the "[ERROR] " lines the server wrote, and checks that the server
// still answers and that every lap posted once the database was back is stored.
//
//   bash bench/outage/outage.sh [--seconds 40] [--down-at 15] [--down-for 10] [--lock] [--server PATH]
//
// The server always binds port 3000, so outage.sh runs this in a private
// network namespace. PATH defaults to build/src/tolvane_backend.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const { spawn, spawnSync } = require('node:child_process');
const { io } = require('socket.io-client');
const common = require('./common');
const { post } = common;

const { root, option } = common;
const serverBinary = option('server', path.join(root, 'build/src/tolvane_backend'));
const seconds = Number(option('seconds', 40));
const downAt = Number(option('down-at', 15));
const downFor = Number(option('down-for', 10));
const lockTable = process.argv.includes('--lock');
const lapEveryMs = 100;
const port = '55999';
const password = 'outage-pw';
const { dir, data, env, clusterScript, run, cluster } = common.throwAwayCluster('outage', port, password);

const now = () => Date.now();
const t0 = now();
const at = (t) => ((t - t0) / 1000).toFixed(1);
const log = (text) => console.log(`[${at(now())} s] ${text}`);

// The same without holding up the laps meanwhile.
const clusterAsync = (...args) => new Promise((resolve, reject) => {
  const proc = spawn('bash', [clusterScript, ...args], { env, stdio: 'ignore' });
  proc.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`pg-cluster.sh ${args[0]} failed`))));
});
const psql = (sql) => run('psql', ['-d', 'outage', '-tAc', sql]);


function get(target) {
  return new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port: 3000, path: target, agent: false }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.setTimeout(10000, () => req.destroy(new Error('no answer within 10 s')));
    req.on('error', (e) => resolve(`error: ${e.message}`));
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function lapMessage(lap) {
  return {
    time: now(), event_type: 'ui.lap_update',
    event_data: {
      driver_data: { id: 1, name: 'Driver 1' }, car_data: { id: 10, name: 'Car 10', speed: 8 },
      lap, laptime_raw: 30000, sector_1_raw: 10000, sector_2_raw: 10000, sector_3_raw: 10000,
    },
  };
}

async function startServer() {
  const stderr = fs.openSync(path.join(dir, 'server.err'), 'w');
  const proc = spawn(serverBinary, [], { env: { ...env, PGDATABASE: 'outage' }, stdio: ['ignore', 'pipe', stderr] });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  for (let i = 0; i < 300 && !out.includes('Listening on'); ++i) await sleep(100);
  if (!out.includes('Listening on')) throw new Error(`the server did not start: ${out}`);
  return proc;
}

async function main() {
  cluster('start', data, port, password);
  run('psql', ['-q', '-d', 'postgres', '-c', 'CREATE DATABASE outage']);
  // The first start creates the schema and stops for want of a track.
  spawnSync(serverBinary, [], { env: { ...env, PGDATABASE: 'outage' }, encoding: 'utf8', timeout: 30000 });
  psql("INSERT INTO tracks (id, name, sectors) VALUES (1, 'Home', 3)");

  const server = await startServer();
  let exited = null;
  server.on('exit', (code, signal) => { exited = `${code ?? signal}`; });
  log('server listening');
  // The live channel as a browser sees it: every "new_lap" in arrival order.
  const pushedLaps = [];
  const live = io('http://127.0.0.1:3000', { transports: ['websocket'], reconnection: true });
  live.on('new_lap', (lap) => pushedLaps.push(lap.lap));
  await new Promise((resolve) => live.on('connect', resolve));

  const eventId = now();
  const started = await post({ time: eventId, event_type: 'event.start',
                               event_data: { type: 'race', event_id: eventId, track: { id: 1, name: 'Home' } } });
  log(`event start answered ${started}`);

  const laps = [];  // {lap, postedAt, answeredAt, status}
  const outage = {};
  const outageDone = (async () => {
    await sleep(downAt * 1000);
    outage.stopping = now();
    if (lockTable) {
      log('locking the laps table');
      const sql = `BEGIN; LOCK TABLE laps IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(${downFor}); COMMIT;`;
      await new Promise((resolve, reject) => {
        const proc = spawn('psql', ['-q', '-d', 'outage', '-c', sql], { env, stdio: 'ignore' });
        proc.on('exit', (code) => (code === 0 ? resolve() : reject(new Error('the lock statement failed'))));
      });
      outage.up = now();
      log('laps table unlocked');
      return;
    }
    log('stopping PostgreSQL');
    await clusterAsync('stop', data);
    outage.down = now();
    log('PostgreSQL stopped');
    await sleep(downFor * 1000);
    outage.starting = now();
    await clusterAsync('start', data, port, password);
    outage.up = now();
    log('PostgreSQL started again');
  })();

  const total = Math.round((seconds * 1000) / lapEveryMs);
  const answers = [];
  const first = now();
  for (let i = 1; i <= total; ++i) {
    const wait = first + (i - 1) * lapEveryMs - now();
    if (wait > 0) await sleep(wait);
    const entry = { lap: i, postedAt: now(), answeredAt: 0, status: null };
    laps.push(entry);
    answers.push(post(lapMessage(i)).then((status) => { entry.status = status; entry.answeredAt = now(); }));
  }
  await outageDone;
  await Promise.all(answers);
  log('every lap answered');
  // Laps held while the database was away are stored after their answers:
  // wait until the count stands still for 3 s (at most 60 s).
  const storedCount = () => Number(psql(`SELECT count(*) FROM laps WHERE event_id = ${eventId}`));
  for (let last = -1, still = 0, waited = 0; still < 3 && waited < 60; ++waited) {
    await sleep(1000);
    const n = storedCount();
    still = n === last ? still + 1 : 0;
    last = n;
  }

  // The live channel's handshake: a request that no database step decides.
  const handshake = await get('/socket.io/?EIO=4&transport=polling');
  const stored = new Set(psql(`SELECT lap FROM laps WHERE event_id = ${eventId}`).split('\n').filter(Boolean).map(Number));
  const errLines = fs.readFileSync(path.join(dir, 'server.err'), 'utf8').split('\n');
  const errors = errLines.filter((l) => l.startsWith('[ERROR] '));

  const during = laps.filter((l) => l.postedAt >= outage.stopping && l.postedAt < outage.up);
  const after = laps.filter((l) => l.postedAt >= outage.up);
  const lost = laps.filter((l) => !stored.has(l.lap));
  const non200 = laps.filter((l) => l.status !== 200);
  const slowest = Math.max(...laps.map((l) => l.answeredAt - l.postedAt));
  const byPrefix = {};
  for (const l of errors) {
    const key = l.replace(/: .*$/, '').slice(0, 80);
    byPrefix[key] = (byPrefix[key] || 0) + 1;
  }

  console.log('');
  console.log(`laps posted:                 ${laps.length}`);
  console.log(`laps stored:                 ${stored.size}`);
  console.log(`laps lost:                   ${lost.length}`);
  console.log(`  posted during the outage:  ${during.length} (${during.filter((l) => !stored.has(l.lap)).length} lost)`);
  console.log(`  posted after it:           ${after.length} (${after.filter((l) => !stored.has(l.lap)).length} lost)`);
  console.log(`"[ERROR] " lines:            ${errors.length}`);
  for (const [k, n] of Object.entries(byPrefix)) console.log(`  ${n} x ${k}`);
  const inOrder = pushedLaps.every((lap, i) => i === 0 || lap > pushedLaps[i - 1]);
  console.log(`"new_lap" pushes:            ${pushedLaps.length} (${new Set(pushedLaps).size} laps, ${inOrder ? 'in lap order' : 'OUT OF ORDER'})`);
  console.log(`answers other than 200:      ${non200.length}${non200.length ? ` (e.g. ${non200[0].status})` : ''}`);
  console.log(`slowest answer:              ${slowest} ms`);
  console.log(`live channel handshake:      ${handshake}`);
  console.log(`server process:              ${exited === null ? 'running' : `exited (${exited})`}`);
  console.log(`server standard error:       ${path.join(dir, 'server.err')}`);

  live.close();
  server.kill('SIGKILL');
  cluster('stop', data);
  const ok = exited === null && handshake === 200 && non200.length === 0 &&
             after.every((l) => stored.has(l.lap)) && errors.length >= lost.length;
  console.log(ok ? 'OUTAGE PROBE: PASS' : 'OUTAGE PROBE: FAIL');
  process.exitCode = ok ? 0 : 1;
}

main().catch((e) => {
  console.error(e);
  try { cluster('stop', data); } catch (_) { /* already down */ }
  process.exitCode = 2;
});
