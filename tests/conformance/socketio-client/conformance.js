// The official socket.io-client (npm, pinned in package-lock.json) against
// nookling-server: sign-in through the development mailbox, presence
// fan-out, direct and group chats, every refusal reason, nudges and their
// cooldown, offline on disconnect. One JSON line per step on stdout.
"use strict";
const { io } = require("socket.io-client");

const [base, apiKey, expiryMs, cooldownMs] = [
  process.argv[2],
  process.argv[3],
  Number(process.argv[4]),
  Number(process.argv[5]),
];

function step(name) {
  console.log(JSON.stringify({ ok: true, step: name }));
}
function fail(message) {
  console.log(JSON.stringify({ ok: false, error: message }));
  process.exit(1);
}
function check(cond, message) {
  if (!cond) fail(message);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function http(method, path, token, body) {
  const headers = { apikey: apiKey, "Content-Type": "application/json" };
  if (token) headers.Authorization = "Bearer " + token;
  const res = await fetch(base + path, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
    redirect: "manual",
  });
  const text = await res.text();
  return { status: res.status, headers: res.headers, json: text ? JSON.parse(text) : null };
}

async function signIn(email) {
  const otp = await http("POST", "/auth/v1/otp", null, { email });
  check(otp.status === 200, "otp " + otp.status);
  const mails = await http("GET", "/dev/mailbox?email=" + encodeURIComponent(email));
  const link = mails.json[mails.json.length - 1].link;
  const verify = await fetch(link, { redirect: "manual" });
  const location = verify.headers.get("location");
  const params = new URLSearchParams(location.slice(location.indexOf("#") + 1));
  const token = params.get("access_token");
  const user = await http("GET", "/auth/v1/user", token);
  return { token, id: user.json.id, email };
}

// One client: every event it receives is kept, in order.
function connect(user) {
  const socket = io(base, { transports: ["websocket"], auth: { token: user.token }, forceNew: true });
  const client = { user, socket, events: [] };
  socket.onAny((name, payload) => client.events.push({ name, payload }));
  return new Promise((resolve, reject) => {
    socket.once("connect", () => resolve(client));
    socket.once("connect_error", (e) => reject(e));
  });
}

function matching(client, name, from, pred) {
  return client.events.slice(from).filter((e) => e.name === name && (!pred || pred(e.payload)));
}

// Waits until `client` has at least `count` matching events after `from`.
async function waitFor(client, name, from, count = 1, pred, timeout = 4000) {
  const start = Date.now();
  for (;;) {
    const found = matching(client, name, from, pred);
    if (found.length >= count) return found;
    if (Date.now() - start > timeout)
      fail(`${client.user.email}: waited for ${count} × ${name}, got ${found.length}`);
    await sleep(10);
  }
}
const marks = (...clients) => clients.map((c) => c.events.length);

async function rejected(client, event, payload, reason) {
  const m = client.events.length;
  client.socket.emit(event, payload);
  const [e] = await waitFor(client, "chat:request:rejected", m);
  check(e.payload.reason === reason, `${event}: reason ${e.payload.reason}, wanted ${reason}`);
}

async function main() {
  // A refused handshake: CONNECT_ERROR with a message, and no reconnection.
  await new Promise((resolve) => {
    const s = io(base, { transports: ["websocket"], auth: { token: "not-a-token" }, forceNew: true });
    s.on("connect", () => fail("a bad token was accepted"));
    s.on("connect_error", (err) => {
      check(err.message === "Invalid access token.", "refusal message: " + err.message);
      check(!s.active, "the client still retries after a refusal");
      resolve();
    });
  });
  step("bad-token-refused");

  const [a, b, c, d] = await Promise.all(
    ["ann", "bob", "cat", "dan"].map((n) => signIn(n + "@example.test"))
  );
  // g1: a, b, c, d (d never connects); g2: a, b; g3: a alone.
  const g1 = (await http("POST", "/groups", a.token, { name: "One", displayName: "Ann" })).json.id;
  const g2 = (await http("POST", "/groups", a.token, { name: "Two", displayName: "Ann" })).json.id;
  const g3 = (await http("POST", "/groups", a.token, { name: "Three", displayName: "Ann" })).json.id;
  for (const [g, users] of [[g1, [[b, "Bob"], [c, "Cat"], [d, "Dan"]]], [g2, [[b, "Bob"]]]]) {
    for (const [u, nick] of users) {
      const code = (await http("POST", `/groups/${g}/invites`, a.token, {})).json.invite.code;
      const joined = await http("POST", "/groups/join", u.token, { code, displayName: nick });
      check(joined.status === 200, "join " + joined.status);
    }
  }
  const row = await http("POST", "/status", a.token, { message: "from the row", mood: "smile" });
  check(row.status === 200, "status " + row.status);

  const [ca, cb, cc] = await Promise.all([connect(a), connect(b), connect(c)]);
  step("connected");

  // Presence: one event per shared group, live motion, the saved mood.
  let [mb, mc] = marks(cb, cc);
  ca.socket.emit("presence:update", {
    state: "online",
    status: { message: "busy", mood: "neutral", motion: "working", is_afk: false },
  });
  const atB = await waitFor(cb, "presence:changed", mb, 2);
  const atC = await waitFor(cc, "presence:changed", mc, 1);
  await sleep(300);
  check(matching(cb, "presence:changed", mb).length === 2, "b got extra presence events");
  check(matching(cc, "presence:changed", mc).length === 1, "c got extra presence events");
  check(
    JSON.stringify(atB.map((e) => e.payload.group_id).sort()) === JSON.stringify([g1, g2].sort()),
    "b's presence events name the wrong groups"
  );
  const p = atC[0].payload;
  check(p.group_id === g1 && p.user.user_id === a.id && p.user.state === "online", "presence fields");
  check(p.user.status.motion === "working" && p.user.status.message === "busy", "presence status");
  check(p.user.status.mood === "smile", "presence mood is not the saved one");
  check(typeof p.user.updated_at === "string", "presence updated_at");
  step("presence-fanout");

  const vm = await http("GET", `/groups/visible-members?groupIds=${g1}`, c.token);
  const annRow = vm.json.members.find((m) => m.user_id === a.id);
  check(annRow.presence === "online", "visible members presence " + annRow.presence);
  check(annRow.status.motion === "working", "visible members motion");
  check(annRow.status.updated_at === row.json.updated_at, "the status row was rewritten");
  check(annRow.status.mood === "smile", "visible members mood");
  check(vm.json.members.find((m) => m.user_id === d.id).presence === "offline", "d is not offline");
  step("visible-members-live");

  let ma;
  [ma, mc] = marks(ca, cc);
  cb.socket.emit("avatar:update", {
    avatar: { slot_index: 0, hair_id: "shaggy", weapon_id: "axe", layer_visibility: { hat: true } },
  });
  await waitFor(ca, "avatar:changed", ma, 2);
  const [av] = await waitFor(cc, "avatar:changed", mc, 1);
  check(av.payload.user_id === b.id && av.payload.group_id === g1, "avatar fields");
  check(av.payload.avatar.hair_id === "shaggy" && av.payload.avatar.layer_visibility.hat === true,
        "avatar content");
  step("avatar-fanout");

  // Direct chat: request → accept → messages → typing → close.
  [ma, mb] = marks(ca, cb);
  ca.socket.emit("chat:request", { group_id: g1, to_user_id: b.id });
  const [sent] = await waitFor(ca, "chat:request:sent", ma);
  const [got] = await waitFor(cb, "chat:request:received", mb);
  check(sent.payload.request_id === got.payload.request_id, "request ids differ");
  check(got.payload.kind === "direct" && got.payload.from.user_id === a.id, "request fields");
  check(got.payload.from.display_name === "Ann" && got.payload.to.display_name === "Bob", "names");
  step("chat-requested");

  [ma, mb] = marks(ca, cb);
  cb.socket.emit("chat:accept", { request_id: got.payload.request_id });
  const [sa] = await waitFor(ca, "chat:session:started", ma);
  const [sb] = await waitFor(cb, "chat:session:started", mb);
  check(sa.payload.session_id === sb.payload.session_id, "session ids differ");
  check(sa.payload.self_user_id === a.id && sb.payload.self_user_id === b.id, "self_user_id");
  check(sa.payload.participants.length === 2 && Array.isArray(sa.payload.messages), "session");
  const sid = sa.payload.session_id;
  step("chat-accepted");

  [ma, mb] = marks(ca, cb);
  ca.socket.emit("chat:message", { session_id: sid, body: "  hello there  " });
  const [msgB] = await waitFor(cb, "chat:message:received", mb);
  const [msgA] = await waitFor(ca, "chat:message:received", ma);
  check(msgB.payload.body === "hello there" && msgB.payload.from_user_id === a.id, "body trimmed");
  check(msgA.payload.message_id === msgB.payload.message_id && msgA.payload.message_id, "ids");
  cb.socket.emit("chat:message", { session_id: sid, body: "x".repeat(201) });
  cb.socket.emit("chat:message", { session_id: sid, body: "😀".repeat(100) });
  const [emoji] = await waitFor(ca, "chat:message:received", ma + 1);
  check(emoji.payload.body === "😀".repeat(100), "200 units refused");
  check(matching(ca, "chat:message:received", ma).length === 2, "an over-long body was sent");
  step("chat-messages");

  [ma] = marks(ca);
  cb.socket.emit("chat:typing", { session_id: sid, is_typing: true });
  const [typing] = await waitFor(ca, "chat:typing:changed", ma);
  check(typing.payload.user_id === b.id && typing.payload.is_typing === true, "typing fields");
  step("chat-typing");

  await rejected(ca, "chat:request", { group_id: g1, to_user_id: b.id }, "already_in_chat");
  [ma, mb] = marks(ca, cb);
  ca.socket.emit("chat:close", { session_id: sid });
  await waitFor(cb, "chat:session:closed", mb, 1, (x) => x.session_id === sid);
  step("chat-closed");

  // Refusals.
  await rejected(ca, "chat:request", { group_id: g1, to_user_id: d.id }, "offline");
  await rejected(ca, "chat:group:request", { group_id: g3 }, "no_available_group_members");
  await rejected(ca, "chat:group:rejoin", { group_id: g1 }, "no_group_chat");
  step("refusals");

  // Group chat: invites to the online members, joins, rejoin.
  [ma, mb, mc] = marks(ca, cb, cc);
  ca.socket.emit("chat:group:request", { group_id: g1 });
  await waitFor(ca, "chat:request:sent", ma, 2, (x) => x.kind === "group");
  const [ib] = await waitFor(cb, "chat:request:received", mb, 1, (x) => x.kind === "group");
  const [ic] = await waitFor(cc, "chat:request:received", mc, 1, (x) => x.kind === "group");
  cb.socket.emit("chat:accept", { request_id: ib.payload.request_id });
  const [gs] = await waitFor(ca, "chat:session:started", ma, 1, (x) => x.kind === "group");
  const gid = gs.payload.session_id;
  cc.socket.emit("chat:accept", { request_id: ic.payload.request_id });
  const [gsc] = await waitFor(cc, "chat:session:started", mc, 1, (x) => x.session_id === gid);
  check(gsc.payload.participants.length === 3, "group participants");
  await waitFor(ca, "chat:session:started", ma, 2, (x) => x.session_id === gid);
  await rejected(ca, "chat:group:request", { group_id: g1 }, "group_chat_exists");
  [mc] = marks(cc);
  ca.socket.emit("chat:message", { session_id: gid, body: "all here" });
  await waitFor(cc, "chat:message:received", mc, 1, (x) => x.body === "all here");
  step("group-chat");

  [ma, mb, mc] = marks(ca, cb, cc);
  cb.socket.emit("chat:close", { session_id: gid });
  await waitFor(ca, "chat:participant:left", ma, 1, (x) => x.user_id === b.id);
  await waitFor(cc, "chat:participant:left", mc, 1, (x) => x.user_id === b.id);
  cb.socket.emit("chat:group:rejoin", { group_id: g1 });
  const [back] = await waitFor(cb, "chat:session:started", mb, 1, (x) => x.session_id === gid);
  check(back.payload.messages.some((m) => m.body === "all here"), "history on rejoin");
  await waitFor(ca, "chat:participant:rejoined", ma, 1, (x) => x.user_id === b.id);
  for (const cl of [ca, cb, cc]) cl.socket.emit("chat:close", { session_id: gid });
  await sleep(200);
  await rejected(cb, "chat:group:rejoin", { group_id: g1 }, "no_group_chat");
  step("group-rejoin");

  // Decline and withdraw.
  [ma, mb] = marks(ca, cb);
  ca.socket.emit("chat:request", { group_id: g2, to_user_id: b.id });
  const [r1] = await waitFor(cb, "chat:request:received", mb);
  cb.socket.emit("chat:decline", { request_id: r1.payload.request_id });
  const [dec] = await waitFor(ca, "chat:declined", ma);
  check(dec.payload.request_id === r1.payload.request_id && dec.payload.from_user_id === a.id,
        "declined fields");
  [ma, mb] = marks(ca, cb);
  ca.socket.emit("chat:request", { group_id: g2, to_user_id: b.id });
  const [r2] = await waitFor(cb, "chat:request:received", mb);
  ca.socket.emit("chat:cancel", { request_id: r2.payload.request_id });
  await waitFor(cb, "chat:declined", mb, 1, (x) => x.request_id === r2.payload.request_id);
  await sleep(200);
  check(matching(ca, "chat:declined", ma).length === 0, "the withdrawer was told of its own cancel");
  step("decline-and-cancel");

  // Expiry: both sides hear of it; a late acceptance is refused.
  [ma, mc] = marks(ca, cc);
  ca.socket.emit("chat:request", { group_id: g1, to_user_id: c.id });
  const [r3] = await waitFor(cc, "chat:request:received", mc);
  await waitFor(ca, "chat:declined", ma, 1, (x) => x.request_id === r3.payload.request_id,
                expiryMs + 3000);
  await waitFor(cc, "chat:declined", mc, 1, (x) => x.request_id === r3.payload.request_id);
  [mc] = marks(cc);
  cc.socket.emit("chat:accept", { request_id: r3.payload.request_id });
  const [late] = await waitFor(cc, "chat:accept:rejected", mc);
  check(late.payload.request_id === r3.payload.request_id, "late acceptance fields");
  step("request-expiry");

  // Nudges and the cooldown.
  const nudge = async (from, payload, event) => {
    const m = from.events.length;
    from.socket.emit("nudge:send", payload);
    const [e] = await waitFor(from, event, m);
    return e.payload;
  };
  [mb] = marks(cb);
  const ns = await nudge(ca, { group_id: g1, to_user_id: b.id }, "nudge:sent");
  check(ns.to.user_id === b.id && ns.to.display_name === "Bob", "nudge:sent fields");
  const [nr] = await waitFor(cb, "nudge:received", mb);
  check(nr.payload.group_id === g1 && nr.payload.from.user_id === a.id, "nudge:received fields");
  check((await nudge(ca, { group_id: g2, to_user_id: b.id }, "nudge:rejected")).reason === "cooldown",
        "no cooldown");
  check((await nudge(ca, { group_id: g1, to_user_id: a.id }, "nudge:rejected")).reason === "self_nudge",
        "self nudge");
  check((await nudge(ca, { group_id: g1, to_user_id: d.id }, "nudge:rejected")).reason === "offline",
        "offline nudge");
  await sleep(cooldownMs + 100);
  await nudge(ca, { group_id: g1, to_user_id: b.id }, "nudge:sent");
  step("nudges");

  // Nonsense is ignored, the connection and the others carry on.
  cb.socket.emit("no:such:event", { x: 1 });
  cb.socket.emit("presence:update", { state: 42 });
  cb.socket.emit("chat:message", "garbage");
  cb.socket.emit("chat:accept");
  cb.socket.emit("nudge:send", [1, 2]);
  [ma] = marks(ca);
  cb.socket.emit("presence:update", { state: "afk", status: { message: "", motion: "sleep", is_afk: true } });
  await waitFor(ca, "presence:changed", ma, 2, (x) => x.user.state === "afk");
  check(cb.socket.connected, "b was dropped");
  step("nonsense-ignored");

  // groups:refresh: a group joined over HTTP counts after a refresh.
  const g4 = (await http("POST", "/groups", a.token, { name: "Four", displayName: "Ann" })).json.id;
  const code = (await http("POST", `/groups/${g4}/invites`, a.token, {})).json.invite.code;
  await http("POST", "/groups/join", c.token, { code, displayName: "Cat" });
  [mc] = marks(cc);
  ca.socket.emit("presence:update", { state: "online", status: { motion: "idle" } });
  await waitFor(cc, "presence:changed", mc, 1);
  await sleep(200);
  check(matching(cc, "presence:changed", mc).length === 1, "g4 counted before the refresh");
  [mc] = marks(cc);
  ca.socket.emit("groups:refresh");
  ca.socket.emit("presence:update", { state: "online", status: { motion: "idle" } });
  const after = await waitFor(cc, "presence:changed", mc, 2);
  check(after.some((e) => e.payload.group_id === g4), "no event for the joined group");
  step("groups-refresh");

  // Offline when the last connection goes.
  [ma, mb] = marks(ca, cb);
  cc.socket.disconnect();
  await waitFor(ca, "presence:changed", ma, 2, (x) => x.user.state === "offline");
  await waitFor(cb, "presence:changed", mb, 1, (x) => x.user.state === "offline" && x.user.user_id === c.id);
  [mb] = marks(cb);
  ca.socket.disconnect();
  const gone = await waitFor(cb, "presence:changed", mb, 2, (x) => x.user.state === "offline");
  check(gone.every((e) => e.payload.user.user_id === a.id), "offline for the wrong user");
  const vm2 = await http("GET", `/groups/visible-members?groupIds=${g1}`, b.token);
  check(vm2.json.members.find((m) => m.user_id === a.id).presence === "offline", "a still online");
  step("offline-on-disconnect");

  cb.socket.disconnect();
  process.exit(0);
}

main().catch((e) => fail(String(e && e.stack ? e.stack : e)));
