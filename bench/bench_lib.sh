# Shared by bench/whole_app.sh and bench/soak.sh: twelve scripted friends in
# four groups of the signed-in profile, each with its own stdin fifo, and the
# process figures read from /proc. Sourced after tests/e2e/{lib,signin_lib,friends_lib}.sh
# and signed_in_profile.

FRIEND_FDS=()    # writer fd of each friend's fifo
FRIEND_LOGS=()   # each friend's event log
FRIEND_GROUP=()  # the group id each friend shares with me
FRIEND_TOKENS=() # each friend's access token

# make_friends N — N friends (a multiple of 3, at most 12), three with me in
# each group, all online and shown on the desktop.
make_friends() {
  local n=$1 me_token g m id code tokens groups=() i fd
  me_token=$(profile_token)
  for ((g = 0; g < n / 3; g++)); do
    tokens=()
    for m in 1 2 3; do tokens+=("$(session_token "f$g$m@example.com")"); done
    id=$(group_of "$me_token" "${tokens[0]}" "Group $g")
    for m in 1 2; do
      code=$(presence_call POST "/groups/$id/invites" "$me_token" |
        python3 -c 'import json,sys; print(json.load(sys.stdin)["invite"]["code"])')
      presence_call POST /groups/join "${tokens[m]}" "{\"code\":\"$code\"}" >/dev/null
    done
    groups+=("\"$id\"")
    for m in 0 1 2; do
      i=${#FRIEND_FDS[@]}
      FRIEND_FIFO="$E2E_TMP/friend-$i.in" start_friend "${tokens[m]}" "$E2E_TMP/friend-$i.log"
      # Our own writer: start_friend's fd 7 moves on to the next friend.
      exec {fd}>"$E2E_TMP/friend-$i.in"
      FRIEND_FDS+=("$fd")
      FRIEND_LOGS+=("$E2E_TMP/friend-$i.log")
      FRIEND_GROUP+=("$id")
      FRIEND_TOKENS+=("${tokens[m]}")
    done
  done
  # Shown on the desktop without opening the groups panel.
  python3 - "$XDG_DATA_HOME/Nookling/localstore.json" "[$(IFS=,; echo "${groups[*]}")]" <<'PY'
import json, os, sys
path, ids = sys.argv[1], sys.argv[2]
data = json.load(open(path)) if os.path.exists(path) else {}
data["nookling.visibleGroupIds.v1"] = ids
json.dump(data, open(path, "w"))
PY
}

# say I JSON — one line to friend I's stdin ([event, payload] or "close").
say() {
  echo "$2" >&"${FRIEND_FDS[$1]}"
}

# presence_of I STATE MOTION AFK
presence_of() {
  say "$1" "[\"presence:update\",{\"state\":\"$2\",\"status\":{\"message\":\"\",\"mood\":\"neutral\",\"motion\":\"$3\",\"is_afk\":$4}}]"
}

my_user_id() {
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["user"]["id"])' \
    "$XDG_DATA_HOME/Nookling/auth-session.json"
}

# last_session_id LOG — the session id of the last chat the friend joined.
last_session_id() {
  python3 - "$1" <<'PY'
import json, sys
sid = ""
for line in open(sys.argv[1]):
    try:
        e = json.loads(line)
    except ValueError:
        continue
    if e.get("event") == "chat:session:started":
        sid = e["payload"]["session_id"]
print(sid)
sys.exit(0 if sid else 1)
PY
}

# accept_toast — clicks the Accept button (the green one) of the top chat
# request toast in the top-right corner of a SCREEN_W wide screen.
accept_toast() {
  local x0=$((SCREEN_W - 270)) box w h x y
  import -window root -crop "270x260+$x0+0" +repage "$E2E_TMP/toasts.png"
  box=$(convert "$E2E_TMP/toasts.png" -alpha off -fuzz 4% -fill '#ff00ff' -opaque '#10b981' \
    -fill black +opaque '#ff00ff' -format '%@' info:- 2>/dev/null)
  IFS='x+' read -r w h x y <<<"$box"
  [ -n "$w" ] && [ "$w" -gt 10 ] && [ "$w" -lt 200 ] || return 1
  xdotool mousemove --sync $((x0 + x + w / 2)) $((y + 6))
  sleep 0.3
  xdotool click 1
}

# Process figures, all threads.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Voluntary context switches of every thread: the process's wake-ups, which
# other load on the machine does not change (CPU time under contention does a little).
wakeup_count() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/{s += $2} END{print s}'; }
pss_kb() { awk '/^Pss:/{print $2}' "/proc/$1/smaps_rollup"; }
rss_kb() { awk '/^Rss:/{print $2}' "/proc/$1/smaps_rollup"; }
# Anonymous memory (heap, stacks, images): the process's own, which neither
# PSS nor private pages are (library pages count as shared or private
# depending on which other processes map the same files at the time).
anon_kb() { awk '/^Anonymous:/{print $2}' "/proc/$1/smaps_rollup"; }
fd_count() { ls "/proc/$1/fd" | wc -l; }
socket_count() { find "/proc/$1/fd" -lname 'socket:*' 2>/dev/null | wc -l; }
thread_count() { ls "/proc/$1/task" | wc -l; }

# measure PID SECONDS — sleeps SECONDS and sets CPU (% of one core), WPS
# (wake-ups/s), PSS_MB, ANON_MB and RSS_MB over that window.
measure() {
  local pid=$1 secs=$2 c0 v0 w0 c1 v1 w1 hz
  hz=$(getconf CLK_TCK)
  c0=$(cpu_ticks "$pid") v0=$(wakeup_count "$pid") w0=$(date +%s%N)
  sleep "$secs"
  c1=$(cpu_ticks "$pid") v1=$(wakeup_count "$pid") w1=$(date +%s%N)
  CPU=$(awk -v c="$((c1 - c0))" -v hz="$hz" -v ns="$((w1 - w0))" 'BEGIN{printf "%.2f", 100 * c / hz / (ns / 1e9)}')
  WPS=$(awk -v v="$((v1 - v0))" -v ns="$((w1 - w0))" 'BEGIN{printf "%.1f", v / (ns / 1e9)}')
  PSS_MB=$(awk -v k="$(pss_kb "$pid")" 'BEGIN{printf "%.1f", k / 1024}')
  RSS_MB=$(awk -v k="$(rss_kb "$pid")" 'BEGIN{printf "%.1f", k / 1024}')
  ANON_MB=$(awk -v k="$(anon_kb "$pid")" 'BEGIN{printf "%.1f", k / 1024}')
}

# first_drawn LOG T0 — ms from T0 (ms since epoch) to the logged first paint.
first_drawn() {
  local at
  wait_for grep -q '\[startup\] first cat drawn at' "$1" || return 1
  at=$(sed -n 's/.*\[startup\] first cat drawn at \([0-9]*\).*/\1/p' "$1" | head -n1)
  echo $((at - $2))
}
