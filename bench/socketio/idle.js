// Memory of idle live clients: N WebSocket clients connect and stay idle;
// the server's resident memory (VmRSS) before they connect and once they all
// have. This project's server and the npm socket.io v4 server in the same run.
//
//   node bench/socketio/idle.js [--server PATH] [--clients 10000] [--workers 10]
//
// Prints one line per server: "NAME RSS_BEFORE_MB RSS_WITH_CLIENTS_MB".
// The open-file limit must allow the clients (ulimit -n).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { option, defaultServer, startServer, startClients } = require('./common');

const serverBinary = option('server', defaultServer);
const clients = Number(option('clients', 10000));
const workers = Number(option('workers', 10));
const settle = 3000; // ms after the last client connected

const rssMb = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const running = []; // servers and client workers, ended on the way out

async function measure(label, command, args) {
  const { proc, url } = await startServer(command, args);
  running.push(proc);
  await sleep(500);
  const before = rssMb(proc.pid);
  const pool = await startClients(label, url, clients, workers);
  running.push(...pool);
  await sleep(settle);
  const after = rssMb(proc.pid);
  for (const child of pool) child.kill();
  proc.kill();
  return { before, after };
}

(async () => {
  // The session cap raised above the clients; pings and timeouts as the defaults.
  const ours = await measure('this server', serverBinary, ['0', '25000', '20000', '45000', String(clients + 100)]);
  const node = await measure('socket.io v4', process.execPath, [path.join(__dirname, 'node_server.js')]);
  console.log(`${clients} idle WebSocket clients: server resident memory (MB) before they connect, with them`);
  const row = (label, r) => console.log(`${label.padEnd(16)}${r.before.toFixed(1).padStart(10)}${r.after.toFixed(1).padStart(10)}`);
  row('this server', ours);
  row('socket.io v4', node);
  process.exit(0);
})().catch((e) => {
  console.error(String(e));
  for (const p of running) p.kill();
  process.exit(1);
});
