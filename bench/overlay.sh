#!/usr/bin/env bash
# Runs the overlay for 30 s on its own Xvfb display and prints the process's
# CPU share, wake-ups, PSS and RSS, and the time from process start to the
# first drawn cat. With FRIENDS (0 or a multiple of 3, at most 12), that many
# friends, three to a group of four, are online (scripted socket peers) and
# shown on the desktop. Usage: bench/overlay.sh [path/to/nookling] [seconds] [friends]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
NOOKLING=${1:-$here/../build/app/nookling}
SECONDS_TO_RUN=${2:-30}
FRIENDS=${3:-0}
source "$here/../tests/e2e/lib.sh"
source "$here/../tests/e2e/signin_lib.sh"
source "$here/../tests/e2e/friends_lib.sh"
NOOKLING_DEVSERVER=${NOOKLING_DEVSERVER:-$(dirname "$NOOKLING")/../devserver/nookling-server}

start_xvfb 1920x1080
signed_in_profile bench bench@example.com
if [ "$FRIENDS" -gt 0 ]; then
  me_token=$(profile_token)
  groups=()
  for ((g = 0; g < FRIENDS / 3; g++)); do
    tokens=()
    for m in 1 2 3; do tokens+=("$(session_token "f$g$m@example.com")"); done
    id=$(group_of "$me_token" "${tokens[0]}" "Group $g")
    for t in "${tokens[1]}" "${tokens[2]}"; do
      code=$(presence_call POST "/groups/$id/invites" "$me_token" |
        python3 -c 'import json,sys; print(json.load(sys.stdin)["invite"]["code"])')
      presence_call POST /groups/join "$t" "{\"code\":\"$code\"}" >/dev/null
    done
    groups+=("\"$id\"")
    for m in 0 1 2; do
      FRIEND_FIFO="$E2E_TMP/friend-$g-$m.in" start_friend "${tokens[m]}" "$E2E_TMP/friend-$g-$m.log"
    done
  done
  # Shown on the desktop without opening the groups panel.
  ids=$(IFS=,; echo "${groups[*]}")
  python3 - "$XDG_DATA_HOME/Nookling/localstore.json" "[$ids]" <<'PY'
import json, os, sys
path, ids = sys.argv[1], sys.argv[2]
data = json.load(open(path)) if os.path.exists(path) else {}
data["nookling.visibleGroupIds.v1"] = ids
json.dump(data, open(path, "w"))
PY
fi
log="$E2E_TMP/bench.log"
t0=$(date +%s%3N)
start_nookling "$log"
pid=$NOOKLING_PID
wait_for grep -q '\[startup\] first cat drawn at' "$log" || fail "the cat was never drawn"
drawn=$(sed -n 's/.*\[startup\] first cat drawn at \([0-9]*\).*/\1/p' "$log" | head -n1)

# CPU over the measuring window, after start-up settled.
sleep 2
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
# Voluntary context switches count the process's wake-ups, which other load on
# the machine does not change (CPU time under contention does a little).
wakeups() { awk '/^voluntary_ctxt_switches/{print $2}' "/proc/$pid/status"; }
c0=$(ticks)
v0=$(wakeups)
w0=$(date +%s%N)
sleep "$SECONDS_TO_RUN"
c1=$(ticks)
v1=$(wakeups)
w1=$(date +%s%N)
cpu=$(awk -v c="$((c1 - c0))" -v hz="$hz" -v ns="$((w1 - w0))" 'BEGIN{printf "%.2f", 100 * c / hz / (ns / 1e9)}')
wps=$(awk -v v="$((v1 - v0))" -v ns="$((w1 - w0))" 'BEGIN{printf "%.1f", v / (ns / 1e9)}')
pss=$(awk '/^Pss:/{print $2}' "/proc/$pid/smaps_rollup")
rss=$(awk '/^Rss:/{print $2}' "/proc/$pid/smaps_rollup")

echo "overlay benchmark (${SECONDS_TO_RUN} s, 1920x1080 Xvfb, no compositor, $FRIENDS friends)"
echo "  cpu share           : ${cpu} % of one core"
echo "  wake-ups            : ${wps} per second"
echo "  pss                 : $((pss / 1024)) MB"
echo "  rss                 : $((rss / 1024)) MB"
echo "  start -> first cat  : $((drawn - t0)) ms"
