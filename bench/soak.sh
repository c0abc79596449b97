#!/usr/bin/env bash
# Soak run, by hand: the program signed in with twelve friends whose presence
# flaps every three seconds (working, away, idle, in turn), two chats with a
# message a second, and each chat closed and asked for again every minute
# (its window taken down and built anew). Every 30 s it samples PSS,
# anonymous memory (heap, images), open file descriptors, sockets, threads
# and wake-ups per second (a timer left running shows as wake-ups that keep
# growing). After the warm-up (the first fifth, at least a minute) each
# figure must stay flat: the mean of the last third of the samples within
# the noise of the first third's (memory: +1 MB or +5 %; descriptors,
# sockets, threads: no more than the first third's highest; wake-ups: +25 %
# or +10/s). PSS is shown but not judged: it falls and rises as other
# processes map the same libraries. Exits 1 when a figure grows.
# Usage: bench/soak.sh [--minutes N] [--build DIR]   (default one hour)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
MINUTES=60
BUILD=$here/../build
while [ $# -gt 0 ]; do
  case $1 in
  --minutes) MINUTES=$2; shift 2 ;;
  --build) BUILD=$2; shift 2 ;;
  *) echo "usage: $0 [--minutes N] [--build DIR]" >&2; exit 2 ;;
  esac
done
NOOKLING=$BUILD/app/nookling
NOOKLING_DEVSERVER=$BUILD/devserver/nookling-server
SCREEN_W=1920
INTERVAL=${SOAK_INTERVAL:-30}
source "$here/../tests/e2e/lib.sh"
source "$here/../tests/e2e/signin_lib.sh"
source "$here/../tests/e2e/friends_lib.sh"
source "$here/bench_lib.sh"

start_xvfb ${SCREEN_W}x1080
signed_in_profile soak soak@example.com
make_friends 12
for i in "${!FRIEND_FDS[@]}"; do presence_of "$i" online working false; done
me=$(my_user_id)
log="$E2E_TMP/nookling.log"
start_nookling "$log"
pid=$NOOKLING_PID
wait_for grep -q '\[startup\] first cat drawn' "$log" || fail "the cat was never drawn"
sleep 3

chatters=(1 4)
# open_chat K — friend chatters[K] asks, the toast is accepted; prints the session id.
open_chat() {
  local c=${chatters[$1]} before
  before=$(grep -c '"event":"chat:session:started"' "${FRIEND_LOGS[c]}" || true)
  say "$c" "[\"chat:request\",{\"group_id\":\"${FRIEND_GROUP[c]}\",\"to_user_id\":\"$me\"}]"
  sleep 0.5
  wait_for accept_toast || fail "no chat request toast to accept"
  started() { [ "$(grep -c '"event":"chat:session:started"' "$1")" -gt "$2" ]; }
  wait_for started "${FRIEND_LOGS[c]}" "$before" || fail "the chat with friend $c never started"
  last_session_id "${FRIEND_LOGS[c]}"
}
sids=("$(open_chat 0)" "$(open_chat 1)")

# The load: presence flaps and messages every second; every 30 s one of the
# chats closes from the friend's side and is asked for again.
motions=("online working false" "afk sleep true" "online idle false")
end=$(($(date +%s) + MINUTES * 60))
next_sample=$(($(date +%s) + INTERVAL))
samples=()
n=0
hz=$(getconf CLK_TCK)
v_prev=$(wakeup_count "$pid") t_prev=$(date +%s%N)
printf '%6s %8s %8s %5s %8s %8s %10s\n' "t(s)" "pss(MB)" "anon(MB)" "fds" "sockets" "threads" "wakeups/s" >&2
t_start=$(date +%s)
while [ "$(date +%s)" -lt "$end" ]; do
  n=$((n + 1))
  for ((f = n % 3; f < 12; f += 3)); do
    presence_of "$f" ${motions[$(((n / 3) % 3))]}
  done
  for k in 0 1; do
    say "${chatters[k]}" "[\"chat:message\",{\"session_id\":\"${sids[k]}\",\"body\":\"soak $n\"}]"
  done
  # Each chat in turn, every minute, so the history a window keeps (all of
  # its messages, by design) stays bounded and only leaks can grow.
  if [ $((n % 30)) -eq 15 ]; then
    k=$(((n / 30) % 2))
    say "${chatters[k]}" "[\"chat:close\",{\"session_id\":\"${sids[k]}\"}]"
    sleep 1
    sids[k]=$(open_chat "$k")
  fi
  kill -0 "$pid" 2>/dev/null || fail "the program died: $(tail -n 5 "$log")"
  if [ "$(date +%s)" -ge "$next_sample" ]; then
    v=$(wakeup_count "$pid") t=$(date +%s%N)
    wps=$(awk -v v="$((v - v_prev))" -v ns="$((t - t_prev))" 'BEGIN{printf "%.1f", v / (ns / 1e9)}')
    v_prev=$v t_prev=$t
    s="$(($(date +%s) - t_start)) $(awk -v k="$(pss_kb "$pid")" 'BEGIN{printf "%.1f", k/1024}') $(awk -v k="$(anon_kb "$pid")" 'BEGIN{printf "%.1f", k/1024}') $(fd_count "$pid") $(socket_count "$pid") $(thread_count "$pid") $wps"
    samples+=("$s")
    printf '%6s %8s %8s %5s %8s %8s %10s\n' $s >&2
    next_sample=$((next_sample + INTERVAL))
  fi
  sleep 1
done

# The verdict, figure by figure.
printf '%s\n' "${samples[@]}" | python3 -c '
import sys
rows = [list(map(float, l.split())) for l in sys.stdin if l.strip()]
warm = max(2, len(rows) // 5)
rows = rows[warm:]
if len(rows) < 3:
    sys.exit("soak: too few samples after the warm-up for a verdict")
third = max(1, len(rows) // 3)
first, last = rows[:third], rows[-third:]
mean = lambda rs, i: sum(r[i] for r in rs) / len(rs)
checks = [
    ("pss (MB)", 1, None),
    ("anon (MB)", 2, lambda a, b, f: b <= a + max(1.0, 0.05 * a)),
    ("open fds", 3, lambda a, b, f: b <= max(r[3] for r in f)),
    ("sockets", 4, lambda a, b, f: b <= max(r[4] for r in f)),
    ("threads", 5, lambda a, b, f: b <= max(r[5] for r in f)),
    ("wake-ups/s", 6, lambda a, b, f: b <= max(a * 1.25, a + 10)),
]
ok = True
print("soak verdict (%d samples after %d of warm-up; first third vs last third):" % (len(rows), warm))
for name, i, flat in checks:
    a, b = mean(first, i), mean(last, i)
    if flat is None:
        print("  %-11s %9.1f -> %9.1f  (not judged)" % (name, a, b))
        continue
    good = flat(a, b, first)
    ok = ok and good
    print("  %-11s %9.1f -> %9.1f  %s" % (name, a, b, "flat" if good else "GROWS"))
print("PASS" if ok else "FAIL")
sys.exit(0 if ok else 1)
'
