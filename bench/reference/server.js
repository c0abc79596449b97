// Reference for the presence fan-out benchmark, on npm socket.io: the same
// `presence:update` → `presence:changed` fan-out as the devserver, for groups
// made at start (client "load<N>" is in group N / 4; the auth token is the
// user id and is not checked). For comparison only, never a product part.
// Usage: node server.js --port=N --clients=N   (port 0: any free port)
"use strict";
const { createServer } = require("http");
const { Server } = require("socket.io");

const args = Object.fromEntries(
  process.argv.slice(2).map((a) => {
    const [k, v] = a.replace(/^--/, "").split("=");
    return [k, v];
  }),
);
const port = Number(args.port || 0);
const clients = Number(args.clients || 0);

const httpServer = createServer();
const io = new Server(httpServer, {
  transports: ["websocket"],
  pingInterval: 25000,
  pingTimeout: 20000,
});

io.on("connection", (socket) => {
  const userId = String((socket.handshake.auth && socket.handshake.auth.token) || "");
  const match = /^load(\d+)$/.exec(userId);
  if (!match || Number(match[1]) >= clients) {
    socket.disconnect(true);
    return;
  }
  const group = "g" + Math.floor(Number(match[1]) / 4);
  socket.join(group);
  socket.on("presence:update", (p) => {
    if (!p || typeof p !== "object" || (p.state !== "online" && p.state !== "afk")) return;
    socket.to(group).emit("presence:changed", {
      group_id: group,
      user: {
        user_id: userId,
        state: p.state,
        status: p.status,
        updated_at: new Date().toISOString(),
      },
    });
  });
  socket.on("disconnect", () => {
    socket.to(group).emit("presence:changed", {
      group_id: group,
      user: { user_id: userId, state: "offline", updated_at: new Date().toISOString() },
    });
  });
});

httpServer.listen(port, "127.0.0.1", () => {
  console.log(`listening on http://127.0.0.1:${httpServer.address().port}`);
});
for (const sig of ["SIGTERM", "SIGINT"]) process.on(sig, () => process.exit(0));
