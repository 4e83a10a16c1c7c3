// What the outage probes share: their options, posting a race message to the
// server on port 3000, and running a command to its end.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

// The project's root.
const root = path.resolve(__dirname, '../..');

// The value after --NAME on the command line, or `fallback`.
function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}

// Posts one race message; resolves with the answer's status, or "error: ...".
function post(body) {
  return new Promise((resolve) => {
    const text = JSON.stringify(body);
    const req = http.request(
      { host: '127.0.0.1', port: 3000, path: '/api/v2/events', method: 'POST', agent: false,
        headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) } },
      (res) => { res.resume(); res.on('end', () => resolve(res.statusCode)); });
    req.setTimeout(60000, () => req.destroy(new Error('no answer within 60 s')));
    req.on('error', (e) => resolve(`error: ${e.message}`));
    req.end(text);
  });
}

// Runs a command with the environment `env`; answers its standard output,
// trimmed, and throws when it fails.
function run(env, command, args, options = {}) {
  const r = spawnSync(command, args, { env, encoding: 'utf8', ...options });
  if (r.status !== 0) throw new Error(`${command} ${args.join(' ')} failed: ${r.stderr || r.stdout}`);
  return r.stdout.trim();
}

// A throw-away cluster for one probe run: a fresh directory (the cluster's
// data in its "data"), the environment that reaches the cluster on
// 127.0.0.1:`port` (PGDATABASE unset, `extra` added), and runners bound to it.
function throwAwayCluster(name, port, password, extra = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `tolvane-${name}-`));
  fs.chmodSync(dir, 0o755);
  const env = { ...process.env, PGHOST: '127.0.0.1', PGPORT: port, PGUSER: 'postgres', PGPASSWORD: password, ...extra };
  delete env.PGDATABASE;
  const runHere = (command, args, options) => run(env, command, args, options);
  const clusterScript = path.join(root, 'scripts/pg-cluster.sh');
  return { dir, data: path.join(dir, 'data'), env, clusterScript, run: runHere,
           cluster: (...args) => runHere('bash', [clusterScript, ...args]) };
}

module.exports = { root, option, post, run, throwAwayCluster };
