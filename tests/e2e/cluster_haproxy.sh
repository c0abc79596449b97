#!/usr/bin/env bash
# The real program through HAProxy in front of two nodes that share a Redis:
# Mina's program connects through the balancer to one node; Bo, asking the
# other node, sees her online. That node is killed (kill -9): the program
# reconnects through HAProxy to the other node and Bo sees her online there.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"
source "$(dirname "$0")/friends_lib.sh"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
redis() { redis-cli -p "$redis_port" "$@"; }

command -v redis-server >/dev/null && command -v haproxy >/dev/null || { echo "SKIP: no redis-server or haproxy"; exit 0; }
redis_port=$(free_port)
redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no --dir "$E2E_TMP" >/dev/null &
E2E_PIDS+=($!)
wait_for redis ping || fail "redis-server did not start"
(umask 077; head -c 64 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$E2E_TMP/secret")

# start_node N — node N on a free port; NODE_URL[N], NODE_PID[N].
declare -A NODE_URL NODE_PID
start_node() {
  local log="$E2E_TMP/node$1.log"
  "$NOOKLING_DEVSERVER" --listen 127.0.0.1:0 --data "$E2E_TMP/devdata" --link-interval 0 \
    --jwt-secret-file "$E2E_TMP/secret" --redis-url "redis://127.0.0.1:$redis_port/0" \
    --node-id "n$1" --node-ttl-ms 1500 >"$log" 2>&1 &
  NODE_PID[$1]=$!
  E2E_PIDS+=(${NODE_PID[$1]})
  wait_for grep -q 'listening on http://127.0.0.1:' "$log" || fail "node $1 did not start"
  NODE_URL[$1]=$(grep -o 'http://127.0.0.1:[0-9]*' "$log" | head -n1)
}
start_node 1
start_node 2
lb_port=$(free_port)
cat >"$E2E_TMP/haproxy.cfg" <<CFG
defaults
  mode http
  timeout connect 1s
  timeout client 60s
  timeout server 60s
  timeout tunnel 1h
  option redispatch
  retries 3
frontend lb
  bind 127.0.0.1:$lb_port
  default_backend nodes
backend nodes
  balance roundrobin
  server n1 ${NODE_URL[1]#http://} check inter 300 fall 1 rise 1
  server n2 ${NODE_URL[2]#http://} check inter 300 fall 1 rise 1
CFG
haproxy -db -f "$E2E_TMP/haproxy.cfg" >"$E2E_TMP/haproxy.log" 2>&1 &
E2E_PIDS+=($!)
wait_for curl -s -o /dev/null "http://127.0.0.1:$lb_port/" || fail "haproxy did not start"

# Sessions and the group are made on node 1 (its mailbox has the links).
DEV_URL=${NODE_URL[1]}
start_xvfb 1280x720
start_openbox
signed_in_profile bo bo@example.com
bo_token=$(profile_token)
signed_in_profile mina mina@example.com
mina_token=$(profile_token)
mina_id=$(user_id_of "$mina_token")
group=$(group_of "$mina_token" "$bo_token" Crew)
show_groups "$group"

# Mina's program knows only the balancer.
export NOOKLING_PRESENCE_URL="http://127.0.0.1:$lb_port" NOOKLING_SUPABASE_URL="http://127.0.0.1:$lb_port"
log="$E2E_TMP/mina.log"
start_nookling "$log"
wait_for grep -qF '[startup] first cat drawn' "$log" || fail "Mina has no cat"
wait_for log_has "$log" "[PresenceSocketLayer] connected" || fail "the program's socket did not connect"
online_somewhere() { [ -n "$(redis smembers "nk0:u:$mina_id")" ]; }
wait_for online_somewhere || fail "the program is online on no node"
on=$(redis smembers "nk0:u:$mina_id" | head -n1)
other=$([ "$on" = n1 ] && echo 2 || echo 1)
presence_seen_on() { # NODE — Mina's presence in Bo's member list asked on NODE
  curl -s -H "Authorization: Bearer $bo_token" "${NODE_URL[$1]}/groups/visible-members?groupIds=$group" |
    python3 -c 'import json,sys; m=[x for x in json.load(sys.stdin)["members"] if x["user_id"]==sys.argv[1]]; print(m[0]["presence"] if m else "")' "$mina_id"
}
seen_online() { [ "$(presence_seen_on "$1")" = online ]; }
wait_for seen_online "$other" || fail "node $other does not see Mina online (on $on)"
[ -n "${E2E_SHOTS:-}" ] && import -window root "$E2E_SHOTS/cluster-haproxy-1.png" || true

# Her node dies; the program comes back through HAProxy on the other one.
kill -9 "${NODE_PID[${on#n}]}"
connections() { grep -cF "[PresenceSocketLayer] connected" "$log" || true; }
for _ in $(seq 100); do [ "$(connections)" -ge 2 ] && break; sleep 0.1; done
[ "$(connections)" -ge 2 ] || fail "the program did not reconnect through HAProxy"
only_on() { [ "$(redis smembers "nk0:u:$mina_id" | tr '\n' ' ')" = "n$1 " ]; }
wait_for only_on "$other" || fail "the program is not online on node $other alone: $(redis smembers "nk0:u:$mina_id")"
wait_for seen_online "$other" || fail "node $other lost Mina"
[ -n "${E2E_SHOTS:-}" ] && import -window root "$E2E_SHOTS/cluster-haproxy-2.png" || true
echo "PASS: the program reconnected through HAProxy from n${on#n} to n$other"
