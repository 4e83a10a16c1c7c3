// Broadcast latency: N WebSocket clients, one event at a time; for each event,
// the time from asking the server to broadcast until the last client has it.
// Measures this project's server and the npm socket.io v4 server in the same
// run, with the same clients, trigger and payload.
//
//   node bench/socketio/broadcast.js [--server PATH] [--client light|socketio]
//        [--clients 1000] [--events 200] [--workers 4] [--light-client PATH]
//        [--also PATH]
//
// PATH defaults to build/tests/socketio/socketio_test_server. The clients:
//   light     bench/socketio/fanout_client (C++, epoll, --workers threads),
//             which decodes only what the benchmark needs and checks that
//             every client gets every event once and in order;
//   socketio  npm socket.io-client in --workers node processes: the real
//             client, whose own decoding on the same cores weighs on the
//             time measured.
// Besides the server's CPU per event, prints the clients' (all their processes).
// --also measures another build of this server in the same run (a row "also"),
// for before/after figures.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { root, option, defaultServer, startServer, startClients } = require('./common');

const serverBinary = option('server', defaultServer);
const alsoBinary = option('also', null);
const clientKind = option('client', 'light');
const lightClient = option('light-client', path.join(root, 'build/bench/socketio/fanout_client'));
const clients = Number(option('clients', 1000));
const events = Number(option('events', 200));
const workers = Number(option('workers', 4));
const warmup = 20;
const eventTimeoutMs = 10000; // an event some client never gets is a failure, not a hang

if (!['light', 'socketio'].includes(clientKind)) {
  console.error(`--client must be light or socketio, not ${clientKind}`);
  process.exit(2);
}

const payload = {
  id: 1714000000123, event_id: 1714000000000, track_id: 3, driver_id: 12, car_id: 4,
  lap: 17, time: 4.321, sector_times: [1.402, 1.511, 1.408], speed_category: 'fast', best: null,
};

// CPU time (user + system, ms) a process has used so far (Linux).
function cpuMs(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // clock ticks of 1/100 s
}

// The light client: one process; calls onLast(seq, at) when its last client
// has event seq. Resolves to its process once every client has joined.
function startLightClients(label, url, onLast) {
  const { hostname, port } = new URL(url);
  const proc = spawn(lightClient, [hostname, port, String(clients), String(workers), 'bench'],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      let nl;
      while ((nl = out.indexOf('\n')) >= 0) {
        const line = out.slice(0, nl);
        out = out.slice(nl + 1);
        const [word, a, b] = line.split(' ');
        if (word === 'ready') resolve([proc]);
        else if (word === 'seq') onLast(Number(a), BigInt(b));
        else fail(`${label}: light client: ${line}`);
      }
    });
    proc.on('error', (e) => reject(new Error(`${label}: light client: ${e.message}`)));
    proc.on('exit', (code, signal) => {
      if (!proc.stopping) fail(`${label}: the light client ended (${code ?? signal})`);
    });
  });
}

let failure = null; // rejects the event being waited for
function fail(text) {
  if (failure) failure(new Error(text));
  else {
    console.error(text);
    process.exit(1);
  }
}

async function measure(label, command, args) {
  const { proc, url } = await startServer(command, args);
  const waiting = new Map(); // seq -> { left, last, resolve }
  const onLast = (seq, at) => {
    const entry = waiting.get(seq);
    if (!entry) return fail(`${label}: event ${seq} reported before it was sent`);
    if (at > entry.last) entry.last = at;
    if (--entry.left === 0) entry.resolve(entry.last);
  };
  const light = clientKind === 'light';
  const pool = light
    ? await startLightClients(label, url, onLast)
    : await startClients(label, url, clients, workers, (m) => m.seq !== undefined && onLast(m.seq, BigInt(m.at)));
  const clientCpu = () => pool.reduce((sum, child) => sum + cpuMs(child.pid), 0);

  const latencies = [];
  let cpuStart = 0;
  let clientCpuStart = 0;
  for (let seq = 0; seq < warmup + events; seq++) {
    if (seq === warmup) [cpuStart, clientCpuStart] = [cpuMs(proc.pid), clientCpu()];
    let timer;
    const done = new Promise((resolve, reject) => {
      waiting.set(seq, { left: light ? 1 : workers, last: 0n, resolve });
      failure = reject;
      timer = setTimeout(() => reject(new Error(`${label}: event ${seq}: not every client got it within ${eventTimeoutMs} ms`)),
        eventTimeoutMs);
    });
    const start = process.hrtime.bigint();
    const r = await fetch(`${url}/emit?event=bench`, { method: 'POST', body: JSON.stringify({ seq, ...payload }) });
    if (r.status !== 200) throw new Error(`${label}: emit answered ${r.status}`);
    const last = await done;
    clearTimeout(timer);
    waiting.delete(seq);
    if (seq >= warmup) latencies.push(Number(last - start) / 1e6);
  }
  failure = null;
  const cpu = (cpuMs(proc.pid) - cpuStart) / events;
  const cpuClients = (clientCpu() - clientCpuStart) / events;
  for (const child of pool) {
    child.stopping = true;
    child.kill();
  }
  proc.kill();
  latencies.sort((a, b) => a - b);
  return { median: latencies[Math.floor(latencies.length / 2)], worst: latencies[latencies.length - 1], cpu, cpuClients };
}

(async () => {
  const ours = await measure('this server', serverBinary, ['0']);
  const also = alsoBinary && await measure('also', alsoBinary, ['0']);
  const node = await measure('socket.io v4', process.execPath, [path.join(__dirname, 'node_server.js')]);
  const f = (ms) => `${ms.toFixed(2).padStart(8)} ms`;
  console.log(`broadcast to ${clients} WebSocket clients (${clientKind} client), ${events} events, ` +
    'time until the last client has each event');
  console.log(`${''.padEnd(16)}${'median'.padStart(11)}${'worst'.padStart(11)}${'server CPU/event'.padStart(20)}` +
    `${'clients CPU/event'.padStart(20)}`);
  const row = (label, r) => console.log(`${label.padEnd(16)}${f(r.median)}${f(r.worst)}${f(r.cpu).padStart(20)}` +
    `${f(r.cpuClients).padStart(20)}`);
  row('this server', ours);
  if (also) row('also', also);
  row('socket.io v4', node);
  const ratio = (k) => (node[k] / ours[k]).toFixed(2);
  console.log(`${'ratio (v4/ours)'.padEnd(16)}${ratio('median').padStart(11)}${ratio('worst').padStart(11)}` +
    `${ratio('cpu').padStart(20)}${ratio('cpuClients').padStart(20)}`);
  process.exit(0);
})().catch((e) => {
  console.error(String(e));
  process.exit(1);
});
