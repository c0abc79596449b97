// A scripted friend for the desktop tests: the official socket.io-client
// (from the conformance folder's pinned modules) connects to the development
// server with an access token, announces itself online and prints every
// event it hears (presence, avatars, chats, nudges) as one JSON line on stdout. Each line on
// stdin is a JSON array [event, payload] to emit; "close" disconnects.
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
socket.onAny((name, payload) => print(name, payload));
let pending = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => {
  pending += chunk;
  let nl;
  while ((nl = pending.indexOf("\n")) >= 0) {
    const line = pending.slice(0, nl).trim();
    pending = pending.slice(nl + 1);
    if (line === "close") {
      socket.close();
      print("closed", null);
    } else if (line) {
      const [event, payload] = JSON.parse(line);
      socket.emit(event, payload);
      print("sent", event);
    }
  }
});
process.on("SIGTERM", () => {
  socket.close();
  process.exit(0);
});
