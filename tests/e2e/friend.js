// A scripted friend for the desktop tests: the official socket.io-client
// (from the conformance folder's pinned modules) connects to the development
// server with an access token, announces itself online and prints every
// presence and avatar change it hears as one JSON line on stdout.
"use strict";
const { io } = require("socket.io-client");

const [base, token] = [process.argv[2], process.argv[3]];
const socket = io(base, { transports: ["websocket"], auth: { token } });
const print = (event, payload) => console.log(JSON.stringify({ event, payload }));

socket.on("connect", () => {
  print("connect", null);
  socket.emit("presence:update", {
    state: "online",
    status: { message: "", mood: "neutral", motion: "idle", is_afk: false },
  });
});
socket.on("connect_error", (err) => print("connect_error", String(err && err.message)));
for (const name of ["presence:changed", "avatar:changed"]) {
  socket.on(name, (payload) => print(name, payload));
}
process.on("SIGTERM", () => {
  socket.close();
  process.exit(0);
});
