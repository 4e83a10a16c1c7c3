// Broadcast latency: N WebSocket clients, one event at a time; for each event,
// the time from asking the server to broadcast until the last client has it.
// Measures this project's server and the npm socket.io v4 server in the same
// run, with the same clients, trigger and payload.
//
//   node bench/socketio/broadcast.js [--server PATH] [--clients 1000] [--events 200] [--workers 4]
//
// PATH defaults to build/tests/socketio/socketio_test_server.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { option, defaultServer, startServer, startClients } = require('./common');

const serverBinary = option('server', defaultServer);
const clients = Number(option('clients', 1000));
const events = Number(option('events', 200));
const workers = Number(option('workers', 4));
const warmup = 20;

const payload = {
  id: 1714000000123, event_id: 1714000000000, track_id: 3, driver_id: 12, car_id: 4,
  lap: 17, time: 4.321, sector_times: [1.402, 1.511, 1.408], speed_category: 'fast', best: null,
};

// CPU time (user + system, ms) a process has used so far (Linux).
function cpuMs(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // clock ticks of 1/100 s
}

async function measure(label, command, args) {
  const { proc, url } = await startServer(command, args);
  const waiting = new Map(); // seq -> { left, last, resolve }
  const pool = await startClients(label, url, clients, workers, (m) => {
    if (m.seq === undefined) return;
    const entry = waiting.get(m.seq);
    const at = BigInt(m.at);
    if (at > entry.last) entry.last = at;
    if (--entry.left === 0) entry.resolve(entry.last);
  });

  const latencies = [];
  let cpuStart = 0;
  for (let seq = 0; seq < warmup + events; seq++) {
    if (seq === warmup) cpuStart = cpuMs(proc.pid);
    const done = new Promise((resolve) => waiting.set(seq, { left: workers, last: 0n, resolve }));
    const start = process.hrtime.bigint();
    const r = await fetch(`${url}/emit?event=bench`, { method: 'POST', body: JSON.stringify({ seq, ...payload }) });
    if (r.status !== 200) throw new Error(`${label}: emit answered ${r.status}`);
    const last = await done;
    waiting.delete(seq);
    if (seq >= warmup) latencies.push(Number(last - start) / 1e6);
  }
  const cpu = (cpuMs(proc.pid) - cpuStart) / events;
  for (const child of pool) child.kill();
  proc.kill();
  latencies.sort((a, b) => a - b);
  return { median: latencies[Math.floor(latencies.length / 2)], worst: latencies[latencies.length - 1], cpu };
}

(async () => {
  const ours = await measure('this server', serverBinary, ['0']);
  const node = await measure('socket.io v4', process.execPath, [path.join(__dirname, 'node_server.js')]);
  const f = (ms) => `${ms.toFixed(2).padStart(8)} ms`;
  console.log(`broadcast to ${clients} WebSocket clients, ${events} events, time until the last client has each event`);
  console.log(`${''.padEnd(16)}${'median'.padStart(11)}${'worst'.padStart(11)}${'server CPU/event'.padStart(20)}`);
  const row = (label, r) => console.log(`${label.padEnd(16)}${f(r.median)}${f(r.worst)}${f(r.cpu).padStart(20)}`);
  row('this server', ours);
  row('socket.io v4', node);
  const ratio = (k) => (node[k] / ours[k]).toFixed(2);
  console.log(`${'ratio (v4/ours)'.padEnd(16)}${ratio('median').padStart(11)}${ratio('worst').padStart(11)}${ratio('cpu').padStart(20)}`);
  process.exit(0);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
