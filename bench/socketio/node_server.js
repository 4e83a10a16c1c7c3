// Baseline for the broadcast benchmark: the npm socket.io v4 server doing the
// same broadcast as the test server (POST /emit?event=NAME, body JSON).
//   node node_server.js   -> prints "ready PORT"
'use strict';
const http = require('node:http');
const { Server } = require('socket.io');

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  if (req.method !== 'POST' || url.pathname !== '/emit') return; // socket.io answers its own paths
  let body = '';
  req.on('data', (d) => (body += d));
  req.on('end', () => {
    io.emit(url.searchParams.get('event'), JSON.parse(body));
    res.end('ok');
  });
});
const io = new Server(server);
io.on('connection', () => {});
server.listen(0, '127.0.0.1', () => console.log(`ready ${server.address().port}`));
