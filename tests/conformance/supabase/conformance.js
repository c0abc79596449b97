// The official supabase-js client against nookling-server.
// Usage: node conformance.js BASE_URL PUBLISHABLE_KEY VSN FLOW
// Prints one JSON line per check ({"step": ..., "ok": true}) and exits 0 when
// every step passed, 1 with {"ok": false, "error": ...} otherwise.
'use strict';
const { createClient } = require('@supabase/supabase-js');
const WebSocket = require('ws');

const [base, key, vsn, flow] = process.argv.slice(2);
const REDIRECT = 'http://127.0.0.1:7777/callback';

function report(step, extra = {}) {
  process.stdout.write(JSON.stringify({ step, ok: true, ...extra }) + '\n');
}
function fail(message) {
  process.stdout.write(JSON.stringify({ ok: false, error: String(message) }) + '\n');
  process.exit(1);
}
function check(cond, message) {
  if (!cond) fail(message);
}
function memoryStorage() {
  const m = new Map();
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => void m.set(k, v),
    removeItem: (k) => void m.delete(k),
  };
}
function waitFor(pred, ms, what) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const tick = () => {
      const v = pred();
      if (v) return resolve(v);
      if (Date.now() - started > ms) return reject(new Error('timed out waiting for ' + what));
      setTimeout(tick, 20);
    };
    tick();
  });
}

async function openLink(email) {
  const box = await fetch(`${base}/dev/mailbox?email=${encodeURIComponent(email)}`);
  check(box.status === 200, 'mailbox answered ' + box.status);
  const mails = await box.json();
  check(Array.isArray(mails) && mails.length > 0, 'no mail for ' + email);
  const link = mails[mails.length - 1].link;
  const res = await fetch(link, { redirect: 'manual' });
  check(res.status === 303, 'verify answered ' + res.status);
  return new URL(res.headers.get('location'));
}

async function main() {
  setTimeout(() => fail('overall timeout'), 25000).unref();
  const supabase = createClient(base, key, {
    auth: { flowType: flow, storage: memoryStorage(), autoRefreshToken: false, persistSession: true },
    realtime: { transport: WebSocket, vsn, heartbeatIntervalMs: 400 },
  });
  const email = `conf-${flow}-${vsn.replace(/\./g, '')}-${Date.now()}@example.com`;

  const otp = await supabase.auth.signInWithOtp({ email, options: { emailRedirectTo: REDIRECT } });
  check(!otp.error, 'signInWithOtp: ' + (otp.error && otp.error.message));
  report('otp');

  const location = await openLink(email);
  check(location.origin + location.pathname === REDIRECT, 'redirected to ' + location);
  let session;
  if (flow === 'pkce') {
    const code = location.searchParams.get('code');
    check(code, 'no code in ' + location);
    const ex = await supabase.auth.exchangeCodeForSession(code);
    check(!ex.error, 'exchangeCodeForSession: ' + (ex.error && ex.error.message));
    session = ex.data.session;
  } else {
    const frag = new URLSearchParams(location.hash.slice(1));
    const set = await supabase.auth.setSession({
      access_token: frag.get('access_token'),
      refresh_token: frag.get('refresh_token'),
    });
    check(!set.error, 'setSession: ' + (set.error && set.error.message));
    session = set.data.session;
  }
  check(session && session.user && session.user.email === email, 'no session for ' + email);
  const userId = session.user.id;
  report('signed-in', { userId });

  const who = await supabase.auth.getUser();
  check(!who.error && who.data.user.id === userId, 'getUser: ' + (who.error && who.error.message));
  report('get-user');

  const columns = 'message,mood,motion,is_afk,updated_at';
  let read = await supabase.from('status').select(columns).eq('user_id', userId).maybeSingle();
  check(!read.error && read.data === null, 'empty maybeSingle: ' + JSON.stringify(read));
  report('maybe-single-empty');

  const events = [];
  let state = '';
  const channel = supabase
    .channel('avatar-sync:' + userId)
    .on('postgres_changes', { event: '*', schema: 'public', table: 'status', filter: 'user_id=eq.' + userId },
        (p) => events.push(p))
    .on('postgres_changes', { event: '*', schema: 'public', table: 'avatars', filter: 'user_id=eq.' + userId },
        (p) => events.push(p))
    .subscribe((s, err) => {
      state = s;
      if (err) fail('subscribe: ' + err.message);
    });
  await waitFor(() => state === 'SUBSCRIBED', 5000, 'SUBSCRIBED');
  report('subscribed');

  async function postStatus(message, token) {
    const res = await fetch(`${base}/status`, {
      method: 'POST',
      headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ message, mood: 'neutral' }),
    });
    check(res.status === 200, 'POST /status answered ' + res.status);
    return (await res.json()).updated_at;
  }

  const at1 = await postStatus('hello from supabase-js', session.access_token);
  const e1 = await waitFor(() => events.find((e) => e.new && e.new.updated_at === at1), 5000, 'INSERT event');
  check(e1.eventType === 'INSERT' && e1.table === 'status' && e1.new.message === 'hello from supabase-js',
        'event: ' + JSON.stringify(e1));
  check(e1.new.is_afk === false, 'is_afk not a boolean: ' + JSON.stringify(e1.new));
  report('postgres-changes-insert');

  read = await supabase.from('status').select(columns).eq('user_id', userId).maybeSingle();
  check(!read.error && read.data && read.data.updated_at === at1 && read.data.mood === 'neutral',
        'maybeSingle row: ' + JSON.stringify(read));
  report('maybe-single-row');

  // refresh: a new token reaches the channel, and changes keep coming
  const refreshed = await supabase.auth.refreshSession();
  check(!refreshed.error && refreshed.data.session.refresh_token !== session.refresh_token,
        'refreshSession: ' + (refreshed.error && refreshed.error.message));
  const at2 = await postStatus('after refresh', refreshed.data.session.access_token);
  const e2 = await waitFor(() => events.find((e) => e.new && e.new.updated_at === at2), 5000, 'UPDATE event');
  check(e2.eventType === 'UPDATE', 'event after refresh: ' + JSON.stringify(e2));
  report('postgres-changes-update');

  // heartbeats are answered (the client would drop the socket otherwise)
  await new Promise((r) => setTimeout(r, 1000));
  check(state === 'SUBSCRIBED', 'channel state after heartbeats: ' + state);
  report('heartbeats');

  await supabase.removeChannel(channel);
  const out = await supabase.auth.signOut();
  check(!out.error, 'signOut: ' + (out.error && out.error.message));
  const after = await fetch(`${base}/auth/v1/user`, {
    headers: { apikey: key, Authorization: 'Bearer ' + refreshed.data.session.access_token },
  });
  check(after.status === 403, 'token still valid after signOut: ' + after.status);
  report('signed-out');
  supabase.realtime.disconnect();
  process.exit(0);
}

main().catch((e) => fail(e && e.stack ? e.stack : e));
