#!/usr/bin/env bash
# "Appear offline" between two real programs, each on a display of its own:
# Ana switches it on in her settings panel with real clicks; Ben's program
# shows her offline (her cat faded, the server's member list says "offline"),
# while Ana still sees Ben online and still receives a nudge from him (sent
# by Ben's second client: his program offers no nudge to someone offline);
# switched off, Ben sees her online again. Screenshots go to E2E_SHOTS.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"
source "$(dirname "$0")/friends_lib.sh"

start_devserver "$E2E_TMP/devserver.log"
export NOOKLING_PRESENCE_URL="$DEV_URL" NOOKLING_SUPABASE_URL="$DEV_URL"
use_profile ben
seed_session ben@example.com
ben_token=$(profile_token)
ben_id=$(user_id_of "$ben_token")
ben_env=(XDG_DATA_HOME="$XDG_DATA_HOME" XDG_CONFIG_HOME="$XDG_CONFIG_HOME"
  XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" XDG_CACHE_HOME="$XDG_CACHE_HOME")
ben_log=$PROFILE_LOG
use_profile ana
seed_session ana@example.com
ana_token=$(profile_token)
ana_id=$(user_id_of "$ana_token")
group=$(group_of "$ana_token" "$ben_token" Crew)
show_groups "$group"
env "${ben_env[@]}" bash -c "$(declare -f show_groups); show_groups $group"
ana_log=$PROFILE_LOG

# Ben's desktop: his program alone. Ana's: a window manager and a tray.
start_xvfb 1280x720
ben_display=$DISPLAY
env "${ben_env[@]}" "$NOOKLING" >"$E2E_TMP/ben.out" 2>&1 &
E2E_PIDS+=($!)
start_xvfb 1280x720
ana_display=$DISPLAY
start_openbox
start_trayer
start_nookling "$E2E_TMP/ana.out"
wait_for log_has "$ana_log" '[PresenceSocketLayer] connected' || fail "Ana has no presence socket"
wait_for log_has "$ben_log" '[PresenceSocketLayer] connected' || fail "Ben has no presence socket"

# presence_in LOOKER_TOKEN USER_ID — that member's presence in the looker's list.
presence_in() {
  presence_call GET "/groups/visible-members?groupIds=$group" "$1" | python3 -c '
import json, sys
for m in json.load(sys.stdin)["members"]:
    if m["user_id"] == sys.argv[1]:
        print(m["presence"])' "$2"
}
# dark_in DISPLAY — pixels of the friend cat's outline (near black) in that
# display's row beside the user's cat: an offline friend shows no cat (a faded
# cross, which without a compositor is not drawn at all), so none.
dark_in() {
  DISPLAY=$1 import -window root -crop 135x80+195+125 +repage -colorspace gray -depth 8 txt:- |
    awk -F'[()]' 'NR > 1 { split($2, v, ","); if (v[1] + 0 < 70) n++ } END { print n + 0 }'
}
online_look() { [ "$(dark_in "$1")" -gt 20 ]; }
offline_look() { [ "$(dark_in "$1")" = 0 ]; }
shots() { # NAME — both desktops
  [ -n "${E2E_SHOTS:-}" ] || return 0
  DISPLAY=$ben_display import -window root -crop 420x260+60+40 +repage "$E2E_SHOTS/offline-$1-ben.png"
  DISPLAY=$ana_display import -window root -crop 420x260+60+40 +repage "$E2E_SHOTS/offline-$1-ana.png"
}

wait_for online_look "$ben_display" || fail "Ben does not see Ana online ($(dark_in "$ben_display"))"
wait_for online_look "$ana_display" || fail "Ana does not see Ben online ($(dark_in "$ana_display"))"
[ "$(presence_in "$ben_token" "$ana_id")" = online ] || fail "the server has Ana offline at first"
shots 1-both-online

# Ana's settings from the tray: "More switches", then "Appear offline".
PX=640 # max(20, 1295 - 640), screen px
PY=76
choose_tray_entry 1 2
wait_for pointer_on_overlay $((PX + 12)) $((PY + 12)) || fail "no settings panel"
click_at $((PX + 150)) 530 # "More switches", the row under "Start at log-in"
sleep 0.4
click_at $((PX + 280)) 656 # "Appear offline", the third row it unfolds
sleep 0.3
[ -n "${E2E_SHOTS:-}" ] && DISPLAY=$ana_display import -window root "$E2E_SHOTS/offline-2-ana-settings.png"
t0=$(date +%s%3N)
wait_for offline_look "$ben_display" || fail "Ben still sees Ana online ($(dark_in "$ben_display") dark)"
echo "$SECONDS s: Ben sees Ana offline after $(($(date +%s%3N) - t0)) ms"
[ "$(presence_in "$ben_token" "$ana_id")" = offline ] || fail "the server tells Ben Ana is online"
[ "$(presence_in "$ana_token" "$ben_id")" = online ] || fail "Ana no longer sees Ben online"
online_look "$ana_display" || fail "Ana's row lost Ben"
shots 3-ana-offline

# Ben's second client nudges Ana: she still gets it (the yell on Ben's cat).
start_friend "$ben_token" "$E2E_TMP/ben-peer.log"
calm=$(DISPLAY=$ana_display import -window root -crop 135x60+195+60 +repage png:- | md5sum)
friend_says "[\"nudge:send\",{\"group_id\":\"$group\",\"to_user_id\":\"$ana_id\"}]"
wait_for grep -q '"event":"nudge:sent"' "$E2E_TMP/ben-peer.log" ||
  fail "Ana's nudge was refused: $(grep nudge "$E2E_TMP/ben-peer.log")"
yelling() { [ "$(DISPLAY=$ana_display import -window root -crop 135x60+195+60 +repage png:- | md5sum)" != "$calm" ]; }
wait_for yelling || fail "no yell on Ben's cat in Ana's row"
shots 4-nudged
echo "$SECONDS s: the nudge reached Ana"
# The peer heard nothing of Ana since it came: no presence, no avatar.
sleep 0.5
[ "$(friend_count "$E2E_TMP/ben-peer.log" presence:changed "p['user']['user_id'] == '$ana_id'")" = 0 ] ||
  fail "Ana's presence reached Ben while she appears offline"
[ "$(friend_count "$E2E_TMP/ben-peer.log" avatar:changed "p['user_id'] == '$ana_id'")" = 0 ] ||
  fail "Ana's avatar reached Ben while she appears offline"

# Switched off: Ben sees her online again.
DISPLAY=$ana_display xdotool click 1 # the pointer is still on "Appear offline"
wait_for online_look "$ben_display" || fail "Ben does not see Ana online again"
echo "$SECONDS s: Ben sees Ana online again"
heard_online() {
  [ "$(friend_count "$E2E_TMP/ben-peer.log" presence:changed \
    "p['user']['user_id'] == '$ana_id' and p['user']['state'] == 'online'")" = 1 ]
}
wait_for heard_online || fail "the peer did not hear Ana online"
wait_for grep -q '"event":"avatar:changed"' "$E2E_TMP/ben-peer.log" ||
  fail "the peer did not get Ana's avatar on her return"
[ "$(presence_in "$ben_token" "$ana_id")" = online ] || fail "the server still has Ana offline"
shots 5-ana-back
echo "1 passed, 0 failed"
