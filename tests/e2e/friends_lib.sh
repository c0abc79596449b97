# Helpers of the desktop tests with friends: groups made over the presence
# server's HTTP interface and a scripted friend on its socket (friend.js).

# profile_token — the access token of the session seeded into the current
# profile (seed_session).
profile_token() {
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["access_token"])' \
    "$XDG_DATA_HOME/Nookling/auth-session.json"
}

# presence_call METHOD PATH TOKEN [BODY] — the JSON answer of a presence call.
presence_call() {
  curl -s -X "$1" -H "Authorization: Bearer $3" -H 'Content-Type: application/json' \
    ${4:+-d "$4"} "$DEV_URL$2"
}

# group_of OWNER_TOKEN MEMBER_TOKEN NAME — makes a group of the two and prints its id.
group_of() {
  local id code
  id=$(presence_call POST /groups "$1" "{\"name\":\"$3\"}" |
    python3 -c 'import json,sys; d=json.load(sys.stdin); print(d.get("id") or d["group"]["id"])')
  [ -n "$id" ] || fail "could not make group $3"
  code=$(presence_call POST "/groups/$id/invites" "$1" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["invite"]["code"])')
  presence_call POST /groups/join "$2" "{\"code\":\"$code\"}" >/dev/null
  echo "$id"
}

# start_friend TOKEN LOG — the scripted friend, connected with TOKEN; sets
# FRIEND_PID. friend_says writes to its stdin (a fifo held open on fd 7; with
# several friends, FRIEND_FIFO names each one's fifo and the last one holds fd 7).
start_friend() {
  local fifo=${FRIEND_FIFO:-$E2E_TMP/friend.in}
  mkfifo "$fifo"
  NODE_PATH="$(dirname "${BASH_SOURCE[0]}")/../conformance/socketio-client/node_modules" \
    node "$(dirname "${BASH_SOURCE[0]}")/friend.js" "$DEV_URL" "$1" <"$fifo" >"$2" 2>&1 &
  FRIEND_PID=$!
  E2E_PIDS+=($FRIEND_PID)
  exec 7>"$fifo"
  wait_for grep -q '"event":"connect"' "$2" || fail "the friend did not connect: $(cat "$2")"
}

# friend_saw LOG USER_ID STATE — the friend heard USER_ID's presence become STATE.
friend_saw() {
  python3 - "$1" "$2" "$3" <<'PY'
import json, sys
log, user, state = sys.argv[1:]
for line in open(log):
    try:
        e = json.loads(line)
    except ValueError:
        continue
    u = (e.get("payload") or {}).get("user") or {}
    if e.get("event") == "presence:changed" and u.get("user_id") == user and u.get("state") == state:
        sys.exit(0)
sys.exit(1)
PY
}

# friend_says LINE — one stdin line for the scripted friend: a JSON array
# [event, payload] to emit, or "close".
friend_says() {
  echo "$1" >&7
}

# join_group OWNER_TOKEN GROUP_ID MEMBER_TOKEN — one more member for a group.
join_group() {
  local code
  code=$(presence_call POST "/groups/$2/invites" "$1" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["invite"]["code"])')
  presence_call POST /groups/join "$3" "{\"code\":\"$code\"}" >/dev/null
}

# show_groups GROUP_ID... — stores the groups as shown on the desktop in the
# current profile, as the groups panel's first load would.
show_groups() {
  mkdir -p "$XDG_DATA_HOME/Nookling"
  python3 - "$XDG_DATA_HOME/Nookling/localstore.json" "$@" <<'PY'
import json, sys
json.dump({"nookling.visibleGroupIds.v1": json.dumps(sys.argv[2:], separators=(",", ":"))},
          open(sys.argv[1], "w"))
PY
}

# user_id_of TOKEN — the user id a token belongs to.
user_id_of() {
  curl -s -H "apikey: ${NOOKLING_SUPABASE_KEY:-nookling-dev-publishable-key}" \
    -H "Authorization: Bearer $1" "$DEV_URL/auth/v1/user" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])'
}

# friend_count LOG EVENT CONDITION [SKIP] — how many of the scripted friend's
# EVENT lines (after the first SKIP lines of LOG) meet CONDITION, a Python
# expression on the payload `p`.
friend_count() {
  python3 - "$1" "$2" "$3" "${4:-0}" <<'PY'
import json, sys
n = 0
for i, line in enumerate(open(sys.argv[1])):
    if i < int(sys.argv[4]):
        continue
    try:
        e = json.loads(line)
    except ValueError:
        continue
    p = e.get("payload") or {}
    if e.get("event") == sys.argv[2] and eval(sys.argv[3]):
        n += 1
print(n)
PY
}
