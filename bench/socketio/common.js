// Shared by the live-channel benchmarks: options, the server under test and
// the client workers.
'use strict';
const path = require('node:path');
const { spawn, fork } = require('node:child_process');

const root = path.resolve(__dirname, '../..');

// --name VALUE from the command line, or the fallback.
const option = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};

const defaultServer = path.join(root, 'build/tests/socketio/socketio_test_server');

// Starts a server that prints "ready PORT"; resolves to { proc, url }.
function startServer(command, args) {
  const proc = spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /ready (\d+)/.exec(out);
      if (m) resolve({ proc, url: `http://127.0.0.1:${m[1]}` });
    });
    proc.on('exit', (code) => reject(new Error(`${command} exited with ${code}`)));
  });
}

// `clients` WebSocket clients of `url` spread over `workers` processes
// (client_worker.js). Resolves to the workers once every client has joined;
// onMessage(message) sees each worker's other messages.
async function startClients(label, url, clients, workers, onMessage = () => {}) {
  const pool = [];
  const ready = [];
  for (let w = 0; w < workers; w++) {
    const share = Math.floor(clients / workers) + (w < clients % workers ? 1 : 0);
    const child = fork(path.join(__dirname, 'client_worker.js'), [url, String(share)]);
    pool.push(child);
    ready.push(new Promise((resolve, reject) => {
      child.on('message', (m) => {
        if (m.ready) resolve();
        else if (m.error) reject(new Error(`${label}: ${m.error}`));
        else onMessage(m);
      });
    }));
  }
  try {
    await Promise.all(ready);
  } catch (e) {
    for (const child of pool) child.kill();
    throw e;
  }
  return pool;
}

module.exports = { root, option, defaultServer, startServer, startClients };
