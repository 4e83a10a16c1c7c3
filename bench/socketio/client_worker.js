// One share of the benchmark's clients, in its own process so that receiving
// does not queue behind a single event loop. Tells the parent, per event, when
// its last client got it (process.hrtime: the system's monotonic clock).
// At most 50 handshakes at a time: a burst of thousands would meet the
// server's cap on open HTTP connections, not its live channel.
'use strict';
const { io } = require('socket.io-client');

const [url, count] = [process.argv[2], Number(process.argv[3])];
const inFlight = 50;
const last = new Map(); // sequence -> { got, at }
let connected = 0;
let started = 0;

function open() {
  if (started === count) return;
  started++;
  const socket = io(url, { transports: ['websocket'], reconnection: false, forceNew: true });
  socket.once('connect', () => {
    if (++connected === count) process.send({ ready: true });
    open();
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
for (let i = 0; i < Math.min(inFlight, count); i++) open();
process.on('message', (m) => m === 'exit' && process.exit(0));
process.on('disconnect', () => process.exit(0)); // the parent has gone
