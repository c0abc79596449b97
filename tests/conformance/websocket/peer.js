// The peer of the WebSocket client conformance tests. On /ws/... it is the
// `ws` package's server; on /raw/... a scripted server that answers the
// handshake itself and then writes frames that break the rules. It prints one
// JSON object per line for what it saw; the path of each connection says what
// to do (see the cases below).
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const crypto = require('crypto');
const { WebSocketServer } = require('ws');

const arg = (name) => (process.argv.find((a) => a.startsWith(`--${name}=`)) || '').slice(name.length + 3);
const port = Number(arg('port'));
const report = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');

// The payloads both sides build: ASCII letters, bytes, or two- to four-byte
// characters (sizes in whole characters of 9 bytes).
function payload(kind, size) {
  if (kind === 'utf8') return Buffer.from('é漢🐈'.repeat(size / 9));
  const b = Buffer.alloc(size);
  for (let i = 0; i < size; ++i) b[i] = kind === 'text' ? 97 + (i % 26) : (i * 7 + 3) & 0xff;
  return b;
}

function sendCase(ws, q) {
  const kind = q.get('kind');
  const data = payload(kind, Number(q.get('size')));
  const frags = Number(q.get('frags') || 1);
  const step = Math.ceil(data.length / frags) || 1;
  for (let i = 0; i < frags; ++i) {
    const part = data.subarray(i * step, Math.min(data.length, (i + 1) * step));
    ws.send(part, { binary: kind === 'binary', fin: i === frags - 1 });
    if (i === 0 && q.get('ping')) ws.ping(Buffer.from(q.get('ping')));
  }
}

const wss = new WebSocketServer({ noServer: true, maxPayload: 64 << 20, perMessageDeflate: false });
wss.on('connection', (ws, req) => {
  const url = new URL(req.url, 'http://peer');
  const q = url.searchParams;
  const name = url.pathname.slice(4);
  ws.on('close', (code, reason) => report({ ev: 'close', path: name, code, reason: reason.toString() }));
  ws.on('error', (e) => report({ ev: 'error', path: name, error: String(e.message) }));
  ws.on('pong', (d) => report({ ev: 'pong', path: name, payload: d.toString() }));
  ws.on('message', (data, isBinary) => {
    report({ ev: 'message', path: name, binary: isBinary, size: data.length, sha: sha(data) });
    if (name === 'echo') ws.send(data, { binary: isBinary });
  });
  if (name === 'send') sendCase(ws, q);
  else if (name === 'ping') ws.ping(Buffer.from(q.get('payload')));
  else if (name === 'close') q.has('code') ? ws.close(Number(q.get('code')), q.get('reason') || '') : ws.close();
  else if (name === 'drop') ws._socket.destroy();
});

// Frames a server must never send, each after a good handshake.
const frame = (first, body, lengthByte) =>
  Buffer.concat([Buffer.from([first, lengthByte === undefined ? body.length : lengthByte]), body]);
const badFrames = {
  masked: () => Buffer.from([0x81, 0x82, 1, 2, 3, 4, 0x69 ^ 1, 0x69 ^ 2]),
  rsv1: () => frame(0xc1, Buffer.from('hi')),
  opcode3: () => frame(0x83, Buffer.alloc(0)),
  'ping-126': () => Buffer.concat([Buffer.from([0x89, 126, 0, 126]), Buffer.alloc(126, 0x70)]),
  'fragmented-ping': () => frame(0x09, Buffer.from('p')),
  'lone-continuation': () => frame(0x80, Buffer.from('x')),
  'text-in-fragments': () => Buffer.concat([frame(0x01, Buffer.from('a')), frame(0x81, Buffer.from('b'))]),
  'invalid-utf8': () => frame(0x81, Buffer.from([0xc0, 0xaf])),
  'invalid-utf8-split': () => Buffer.concat([frame(0x01, Buffer.from([0xe6, 0xbc])), frame(0x80, Buffer.from('a'))]),
  oversize: () => Buffer.concat([Buffer.from([0x82, 126, 0x10, 0x01]), Buffer.alloc(4097, 1)]),
  'oversize-fragments': () =>
    Buffer.concat([Buffer.from([0x02, 126, 0x08, 0x00]), Buffer.alloc(2048, 1),
                   Buffer.from([0x80, 126, 0x08, 0x01]), Buffer.alloc(2049, 1)]),
  'close-one-byte': () => frame(0x88, Buffer.from([3])),
  'close-code-1005': () => frame(0x88, Buffer.from([0x03, 0xed])),
};

// The first frame the client sends back, unmasked: its opcode and close code.
function readClientFrame(socket, name) {
  let got = Buffer.alloc(0);
  let told = false;
  socket.on('data', (d) => {
    got = Buffer.concat([got, d]);
    if (told || got.length < 2) return;
    const masked = (got[1] & 0x80) !== 0;
    const len = got[1] & 0x7f;
    if (len > 125 || got.length < 2 + (masked ? 4 : 0) + len) return;
    const body = Buffer.from(got.subarray(6, 6 + len));
    for (let i = 0; i < len && masked; ++i) body[i] ^= got[2 + (i & 3)];
    told = true;
    report({ ev: 'client-frame', path: name, opcode: got[0] & 0x0f, masked,
             code: len >= 2 ? body.readUInt16BE(0) : null });
  });
  socket.on('end', () => socket.end()); // upgraded sockets are half-open by default
  socket.on('close', () => report({ ev: 'raw-end', path: name }));
  socket.on('error', () => {});
}

function rawCase(req, socket, name) {
  readClientFrame(socket, name);
  if (name === 'silent') return;
  if (name === 'non-101') {
    socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    return;
  }
  const key = name === 'bad-accept' ? 'somebody else' : req.headers['sec-websocket-key'];
  const accept = crypto.createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
  socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
               `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
  if (badFrames[name]) socket.write(badFrames[name]());
}

function onUpgrade(req, socket, head) {
  report({ ev: 'request', path: req.url, host: req.headers.host || null,
           version: req.headers['sec-websocket-version'] || null });
  const path = new URL(req.url, 'http://peer').pathname;
  if (path.startsWith('/raw/')) rawCase(req, socket, path.slice(5));
  else wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
}

// With --tls-port, --tls-key and --tls-cert the same cases are served over TLS too.
const notFound = (req, res) => res.writeHead(404).end();
const servers = [[http.createServer(notFound), port]];
if (arg('tls-port'))
  servers.push([https.createServer({ key: fs.readFileSync(arg('tls-key')), cert: fs.readFileSync(arg('tls-cert')) }, notFound),
                Number(arg('tls-port'))]);
let waiting = servers.length;
for (const [server, p] of servers) {
  server.on('upgrade', onUpgrade);
  server.listen(p, '127.0.0.1', () => --waiting || report({ ev: 'listening', port }));
}
