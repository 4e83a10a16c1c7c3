// One share of the benchmark's clients, in its own process so that receiving
// does not queue behind a single event loop. Tells the parent, per event, when
// its last client got it (process.hrtime: the system's monotonic clock).
'use strict';
const { io } = require('socket.io-client');

const [url, count] = [process.argv[2], Number(process.argv[3])];
const last = new Map(); // sequence -> { got, at }
let connected = 0;

for (let i = 0; i < count; i++) {
  const socket = io(url, { transports: ['websocket'], reconnection: false, forceNew: true });
  socket.on('connect', () => {
    if (++connected === count) process.send({ ready: true });
  });
  socket.on('connect_error', (e) => process.send({ error: String(e) }));
  socket.on('disconnect', (reason) => process.send({ error: `disconnected: ${reason}` }));
  socket.on('bench', (payload) => {
    const at = process.hrtime.bigint();
    const entry = last.get(payload.seq) ?? { got: 0, at };
    entry.got++;
    entry.at = at;
    last.set(payload.seq, entry);
    if (entry.got === count) {
      process.send({ seq: payload.seq, at: String(entry.at) });
      last.delete(payload.seq);
    }
  });
}
process.on('message', (m) => m === 'exit' && process.exit(0));
