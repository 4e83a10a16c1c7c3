// The real socket.io client (npm socket.io-client v4) against the test server.
//   node client_test.js PATH/TO/socketio_test_server
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');

let io, WebSocket;
try {
  ({ io } = require('socket.io-client'));
  WebSocket = require('ws');
} catch (e) {
  console.error('npm packages missing: run "npm ci" in the project root');
  process.exit(1);
}

const serverBinary = process.argv[2];
if (!serverBinary) {
  console.error('usage: node client_test.js PATH/TO/socketio_test_server');
  process.exit(2);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Starts the test server on a free port; extra arguments are the heartbeat settings.
async function startServer(...settings) {
  const proc = spawn(serverBinary, ['0', ...settings.map(String)], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const port = await new Promise((resolve) => {
    let stdout = '';
    proc.stdout.on('data', (d) => {
      stdout += d;
      const m = /ready (\d+)/.exec(stdout);
      if (m) resolve(Number(m[1]));
    });
    proc.on('exit', () => resolve(null));
  });
  if (!port) throw new Error(`test server did not start: ${stderr}`);
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    stderr: () => stderr,
    alive: () => proc.exitCode === null && proc.signalCode === null,
    stop: () => proc.kill('SIGTERM'),
  };
}

async function emit(server, event, payload) {
  const r = await fetch(`${server.url}/emit?event=${encodeURIComponent(event)}`, {
    method: 'POST',
    body: JSON.stringify(payload),
  });
  assert.equal(r.status, 200);
}

// A socket.io client that records every event it receives.
function connect(server, options = {}, nsp = '/') {
  const socket = io(server.url + nsp, { reconnection: false, forceNew: true, ...options });
  socket.received = [];
  socket.onAny((event, ...args) => socket.received.push([event, ...args]));
  return socket;
}

function connected(socket) {
  return new Promise((resolve, reject) => {
    if (socket.connected) return resolve();
    socket.once('connect', resolve);
    socket.once('connect_error', reject);
  });
}

async function until(condition, what, limit = 10000) {
  const deadline = Date.now() + limit;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(10);
  }
}

// Raw Engine.IO long-polling requests.
const eio = (server, query = '') => `${server.url}/socket.io/?EIO=4&transport=polling${query}`;

async function rawPollingSession(server) {
  const open = await (await fetch(eio(server))).text();
  assert.equal(open[0], '0');
  const sid = JSON.parse(open.slice(1)).sid;
  return { sid, url: eio(server, `&sid=${sid}`) };
}

const payloads = [
  ['new_lap', { id: 1714000000123, event_id: 1714000000000, driver_id: 3, lap: 7, time: 4.321, note: null }],
  ['event_state', { time: 1714000000999, state: 'running' }],
  ['new_track', { id: 2, name: 'Bäckerstraße "Loop"', length: 12.5 }],
  ['added_driver', 17],
  ['track_best', [1, 'two', null, { three: [] }]],
];

describe('socket.io client against the server', () => {
  let server;
  before(async () => {
    server = await startServer();
  });
  after(() => server.stop());

  it('delivers every broadcast, in order, as the single argument, on each transport', { timeout: 30000 }, async () => {
    const clients = {
      upgraded: connect(server),
      websocket: connect(server, { transports: ['websocket'] }),
      polling: connect(server, { transports: ['polling'] }),
    };
    await Promise.all(Object.values(clients).map(connected));
    const engine = clients.upgraded.io.engine;
    if (engine.transport.name !== 'websocket') await new Promise((resolve) => engine.once('upgrade', resolve));
    assert.equal(clients.websocket.io.engine.transport.name, 'websocket');
    assert.equal(clients.polling.io.engine.transport.name, 'polling');

    for (const [event, payload] of payloads) await emit(server, event, payload);
    for (const [name, socket] of Object.entries(clients)) {
      await until(() => socket.received.length >= payloads.length, `${name} to receive every event`);
      assert.deepEqual(socket.received, payloads, name);
    }
    for (const socket of Object.values(clients)) socket.close();
    assert.equal(server.stderr(), '');
  });

  it('refuses namespaces other than "/"', { timeout: 10000 }, async () => {
    const socket = connect(server, {}, '/admin');
    const error = await new Promise((resolve) => socket.once('connect_error', resolve));
    assert.equal(error.message, 'Invalid namespace');
    socket.close();
  });

  it('ignores what clients send', { timeout: 10000 }, async () => {
    const socket = connect(server);
    await connected(socket);
    socket.emit('hello', { a: 1 });
    socket.send('a message');
    const ack = await socket.timeout(500).emitWithAck('question', 42).then(
      () => 'answered',
      () => 'no answer'
    );
    assert.equal(ack, 'no answer');
    assert.deepEqual(socket.received, []);
    assert.ok(socket.connected);
    await emit(server, 'after', { ok: true });
    await until(() => socket.received.length === 1, 'the broadcast');
    assert.deepEqual(socket.received, [['after', { ok: true }]]);
    socket.close();
  });

  it('ignores binary emits; the session stays and later broadcasts arrive, on each transport', { timeout: 20000 }, async () => {
    const clients = {
      websocket: connect(server, { transports: ['websocket'] }),
      polling: connect(server, { transports: ['polling'] }),
    };
    await Promise.all(Object.values(clients).map(connected));
    for (const [name, socket] of Object.entries(clients)) {
      // Attachments whose bytes would read as Engine.IO packets (a close, a
      // namespace request), and bytes that would not.
      socket.emit('upload', Buffer.from('1'));
      socket.emit('upload', Buffer.from([0x01, 0x02, 0xff]), { nested: Buffer.from('40/admin,') });
      // Packets are read in order: once this refusal is back, the binary ones were read too.
      const other = socket.io.socket('/other');
      other.connect();
      const error = await new Promise((resolve) => other.once('connect_error', resolve));
      assert.equal(error.message, 'Invalid namespace', name);
      assert.ok(socket.connected, name);
    }
    await emit(server, 'after_binary', { ok: true });
    for (const [name, socket] of Object.entries(clients)) {
      await until(() => socket.received.length === 1, `${name} to receive the broadcast`);
      assert.deepEqual(socket.received, [['after_binary', { ok: true }]], name);
      assert.ok(socket.connected, name);
      socket.close();
    }
  });

  it('a stalled client misses events with one warning each; the others get all of them', { timeout: 30000 }, async () => {
    // A raw polling session that joins "/" and then never polls again.
    const stalled = await rawPollingSession(server);
    assert.equal(await (await fetch(stalled.url, { method: 'POST', body: '40' })).text(), 'ok');
    assert.match(await (await fetch(stalled.url)).text(), /^40\{"sid":/);
    const reader = connect(server, { transports: ['websocket'] });
    await connected(reader);

    const before = server.stderr();
    const count = 131;
    for (let i = 0; i < count; i++) await emit(server, 'stall', i);  // each emit returns at once
    await until(() => reader.received.length === count, 'the reader to get every event');
    assert.deepEqual(
      reader.received.map(([, n]) => n),
      Array.from({ length: count }, (_, i) => i)
    );
    // The warnings are written once every thread has offered the event.
    const warnings = () => server.stderr().slice(before.length).split('\n').filter(Boolean);
    await until(() => warnings().length >= count - 128, 'the warnings');
    const lines = warnings();
    assert.deepEqual(lines, Array(count - 128).fill(`[WARNING] Error sending socket.io event 'stall': SendErrors([Full("${stalled.sid}")])`));

    // The stalled client still has the first 128, in order.
    const queued = (await (await fetch(stalled.url)).text()).split('\x1e');
    assert.equal(queued.length, 128);
    assert.equal(queued[0], '42["stall",0]');
    assert.equal(queued[127], '42["stall",127]');
    await fetch(stalled.url, { method: 'POST', body: '1' });
    reader.close();
  });

  it('a WebSocket client that stops reading fills its queue; the others are not held up', { timeout: 60000 }, async () => {
    const ws = new WebSocket(`ws://127.0.0.1:${server.port}/socket.io/?EIO=4&transport=websocket`);
    const open = await new Promise((resolve) => ws.once('message', (d) => resolve(String(d))));
    const sid = JSON.parse(open.slice(1)).sid;
    ws.send('40');
    await new Promise((resolve) => ws.once('message', resolve));
    ws._socket.pause(); // never reads again: the server's writes back up
    const reader = connect(server, { transports: ['websocket'] });
    await connected(reader);

    const before = server.stderr().length;
    const big = 'x'.repeat(64 * 1024);
    let sent = 0;
    const warned = () => server.stderr().slice(before).includes(`Full("${sid}")`);
    while (!warned() && sent < 2000) await emit(server, 'big', { n: sent++, big });
    assert.ok(warned(), 'a warning names the stalled client');
    await until(() => reader.received.length === sent, 'the reader to get every event', 30000);
    assert.ok(reader.received.every(([, p], i) => p.n === i && p.big === big));
    const lines = server.stderr().slice(before).split('\n').filter(Boolean);
    for (const line of lines) {
      assert.equal(line, `[WARNING] Error sending socket.io event 'big': SendErrors([Full("${sid}")])`);
    }
    reader.close();
    ws.terminate();
  });

  it('answers 404 with an empty body outside /socket.io', async () => {
    const r = await fetch(`${server.url}/nothing`);
    assert.equal(r.status, 404);
    assert.equal(await r.text(), '');
  });

  it('answers malformed Engine.IO requests with 400 and keeps running', { timeout: 10000 }, async () => {
    const session = await rawPollingSession(server);
    const cases = [
      ['GET', `${server.url}/socket.io/?transport=polling`],
      ['GET', `${server.url}/socket.io/?EIO=3&transport=polling`],
      ['GET', `${server.url}/socket.io/?EIO=4&transport=carrier-pigeon`],
      ['GET', `${server.url}/socket.io/?EIO=4`],
      ['GET', eio(server, '&sid=doesnotexist')],
      ['POST', eio(server, '&sid=doesnotexist'), '40'],
      ['POST', eio(server), '40'],
      ['POST', session.url, 'not a packet'],
    ];
    for (const [method, url, body] of cases) {
      const r = await fetch(url, { method, body });
      assert.equal(r.status, 400, `${method} ${url} ${body ?? ''}`);
    }
    // The bad POST ended its session.
    assert.equal((await fetch(session.url)).status, 400);
    const big = await rawPollingSession(server);
    assert.equal((await fetch(big.url, { method: 'POST', body: '4' + 'x'.repeat(100000) })).status, 413);
    // A WebSocket to an unknown session is refused before the handshake.
    const ws = new WebSocket(`ws://127.0.0.1:${server.port}/socket.io/?EIO=4&transport=websocket&sid=nope`);
    const status = await new Promise((resolve) => {
      ws.on('unexpected-response', (req, res) => resolve(res.statusCode));
      ws.on('open', () => resolve('opened'));
      ws.on('error', () => {});
    });
    assert.equal(status, 400);
    assert.ok(server.alive());
    const socket = connect(server);
    await connected(socket);
    socket.close();
  });
});

describe('session cap (2 sessions, 1.5 s connect timeout)', () => {
  let server;
  before(async () => {
    server = await startServer(25000, 20000, 1500, 2);
  });
  after(() => server.stop());

  it('refuses a handshake beyond the cap with 503 until a session ends', { timeout: 20000 }, async () => {
    const upgraded = connect(server);
    const websocket = connect(server, { transports: ['websocket'] });
    await Promise.all([connected(upgraded), connected(websocket)]);
    const engine = upgraded.io.engine;
    if (engine.transport.name !== 'websocket') await new Promise((resolve) => engine.once('upgrade', resolve));

    const refused = await fetch(eio(server));
    assert.equal(refused.status, 503);
    assert.deepEqual(await refused.json(), { code: 4, message: 'Too many sessions' });

    // The real client sees a connection error and keeps trying; it gets in once a place is free.
    const late = connect(server, { reconnection: true, reconnectionDelay: 100, reconnectionDelayMax: 200 });
    await new Promise((resolve) => late.once('connect_error', resolve));
    assert.equal(late.connected, false);
    websocket.close();
    await until(() => late.connected, 'the waiting client to get in');
    await emit(server, 'welcome', 1);
    for (const socket of [upgraded, late]) {
      await until(() => socket.received.length === 1, 'the broadcast');
      assert.deepEqual(socket.received, [['welcome', 1]]);
    }
    upgraded.close();
    late.close();
  });

  it('counts a session that never joins until its connect timeout', { timeout: 20000 }, async () => {
    // The sessions of the test before end as their clients' close packets arrive.
    const opened = async () => {
      for (const deadline = Date.now() + 10000; Date.now() < deadline; await sleep(20)) {
        const r = await fetch(eio(server));
        const body = await r.text();
        if (r.status === 200) return { url: eio(server, `&sid=${JSON.parse(body.slice(1)).sid}`) };
      }
      throw new Error('no place came free');
    };
    const idle = [await opened(), await opened()];
    assert.equal((await fetch(eio(server))).status, 503);
    // Both idle sessions time out after 1.5 s; then a client gets in.
    const socket = connect(server, { reconnection: true, reconnectionDelay: 200, reconnectionDelayMax: 400 });
    await until(() => socket.connected, 'the client to get in after the idle sessions timed out');
    for (const session of idle) assert.equal((await fetch(session.url)).status, 400);
    socket.close();
  });
});

describe('heartbeat and connect timeout (400 ms interval, 400 ms timeout, 1.5 s connect timeout)', () => {
  let server;
  before(async () => {
    server = await startServer(400, 400, 1500);
  });
  after(() => server.stop());

  // A raw WebSocket client: answers pings while `answering`, records what it gets.
  async function rawWebSocket(join) {
    const ws = new WebSocket(`ws://127.0.0.1:${server.port}/socket.io/?EIO=4&transport=websocket`);
    ws.answering = true;
    ws.pings = 0;
    ws.closed = false;
    ws.on('message', (data) => {
      const text = String(data);
      if (text[0] === '0' && join) ws.send('40');
      if (text === '2') {
        ws.pings++;
        if (ws.answering) ws.send('3');
      }
    });
    ws.on('close', () => (ws.closed = true));
    await new Promise((resolve) => ws.once('open', resolve));
    return ws;
  }

  it('keeps a client that answers pings and drops one that stops', { timeout: 20000 }, async () => {
    const client = connect(server);
    let disconnected = false;
    client.on('disconnect', () => (disconnected = true));
    await connected(client);

    const quitter = await rawWebSocket(true);
    await until(() => quitter.pings >= 2, 'two pings');
    quitter.answering = false;
    await until(() => quitter.closed, 'the server to drop the silent client');

    await sleep(2000);  // five more intervals
    assert.equal(disconnected, false);
    await emit(server, 'still_here', 1);
    await until(() => client.received.length === 1, 'the broadcast');
    client.close();
  });

  it('drops a client that never joins a namespace', { timeout: 20000 }, async () => {
    const idle = await rawWebSocket(false);
    const joined = await rawWebSocket(true);
    await until(() => idle.closed, 'the server to drop the client that never joined');
    assert.equal(joined.closed, false);
    joined.close();
  });

  it('ends a polling session whose pong never comes', { timeout: 20000 }, async () => {
    const session = await rawPollingSession(server);
    await fetch(session.url, { method: 'POST', body: '40' });
    // Poll, but never answer the ping.
    let body = '';
    while (body !== '1' && !body.startsWith('{')) body = await (await fetch(session.url)).text();
    assert.equal((await fetch(session.url, { method: 'POST', body: '3' })).status, 400);
    assert.ok(server.alive());
  });
});
