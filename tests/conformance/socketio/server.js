"use strict";
// Reference Socket.IO server for the client conformance tests.
// Usage: node server.js --port=N [--ping-interval=ms] [--ping-timeout=ms]
// Reports what it sees as one JSON object per line on stdout and takes
// commands the same way on stdin; exits when stdin closes.
const http = require("http");
const readline = require("readline");
const { Server } = require("socket.io");

const args = {};
for (const a of process.argv.slice(2)) {
  const [k, v] = a.replace(/^--/, "").split("=");
  args[k] = v;
}
const port = Number(args.port);
const pingInterval = Number(args["ping-interval"] || 25000);
const pingTimeout = Number(args["ping-timeout"] || 20000);

function report(obj) {
  process.stdout.write(JSON.stringify(obj) + "\n");
}

const httpServer = http.createServer();
const io = new Server(httpServer, { transports: ["websocket"], pingInterval, pingTimeout });

io.engine.on("connection", (raw) => {
  report({ ev: "engine-connection", url: raw.request.url });
});

// Handshakes with this token are refused, the way an auth middleware does.
const REFUSED = "refused-token";
let handshakes = 0;
io.use((socket, next) => {
  handshakes += 1;
  const auth = socket.handshake.auth;
  report({ ev: "handshake", auth, count: handshakes });
  if (auth && auth.token === REFUSED) {
    const err = new Error("not authorized");
    err.data = { code: "E_AUTH", detail: "토큰 거부" };
    next(err);
    return;
  }
  next();
});

io.on("connection", (socket) => {
  report({ ev: "connection", id: socket.id, auth: socket.handshake.auth });
  socket.onAny((name, ...rest) => {
    report({ ev: "event", id: socket.id, name, args: rest });
    if (name === "echo") socket.emit("echo:reply", rest[0]);
  });
  socket.on("disconnect", (reason) => report({ ev: "disconnect", id: socket.id, reason }));
});

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  const cmd = JSON.parse(line);
  if (cmd.cmd === "emit") {
    if (cmd.payload === undefined) io.emit(cmd.name);
    else io.emit(cmd.name, cmd.payload);
  } else if (cmd.cmd === "server-disconnect") {
    io.disconnectSockets();
  }
}).on("close", () => process.exit(0));

httpServer.listen(port, "127.0.0.1", () => report({ ev: "listening", port }));
