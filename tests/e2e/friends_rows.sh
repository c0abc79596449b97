#!/usr/bin/env bash
# Two real users on the development server, under a window manager without a
# compositor (the window's shape then follows what is drawn): once the groups
# panel has loaded the shared group, the friend's cat stands beside mine; its
# presence changes (online -> afk -> online) redraw it within a second; hiding
# it from its menu (a real right click, then "Hide") removes it.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"
source "$(dirname "$0")/friends_lib.sh"

start_xvfb 1280x720
start_openbox
signed_in_profile me me@example.com
me_token=$(profile_token)
friend_token=$(session_token friend@example.com)
group_of "$me_token" "$friend_token" Crew >/dev/null
start_friend "$friend_token" "$E2E_TMP/friend.log"
presence() { # STATE MOTION AFK
  friend_says "[\"presence:update\",{\"state\":\"$1\",\"status\":{\"message\":\"coffee time\",\"mood\":\"neutral\",\"motion\":\"$2\",\"is_afk\":$3}}]"
}
presence online working false

log="$E2E_TMP/nookling.log"
start_nookling "$log"
wait_for grep -qF '[startup] first cat drawn' "$log" || fail "no cat"
# Where the friend row goes: right of my cat (screen x 195..330, y 60..215).
row_box="195 60 135 155"
row_drawn() { [ -n "$(bbox_non_white $row_box | grep -v '^0x0')" ]; }
row_shot() { import -window root -crop 135x155+195+60 +repage "$E2E_TMP/row.png"; md5sum <"$E2E_TMP/row.png"; }
row_drawn && fail "a friend is drawn before any group is shown"

# Nothing stored yet: the groups panel's first load shows the group.
sleep 0.3
xdotool mousemove --sync 143 82
sleep 0.3
xdotool click 1 # the bubble opens the editor
sleep 0.8
xdotool mousemove --sync 308 332
sleep 0.3
xdotool click 1 # "Groups"
wait_for log_has "$PROFILE_LOG" "groups" || true
sleep 1.5
xdotool mousemove --sync 332 372
sleep 0.3
xdotool click 1 # the editor's "Cancel" closes it and its panels
wait_for row_drawn || fail "the friend never appeared beside my cat"
sleep 0.5
[ -n "${E2E_SHOTS:-}" ] && import -window root -crop 420x260+60+40 +repage "$E2E_SHOTS/friend-online.png"

# Each presence change shows within a second.
for change in "afk sleep true" "online idle false"; do
  before=$(row_shot)
  t0=$(date +%s%3N)
  presence $change
  changed=""
  for _ in $(seq 20); do
    [ "$(row_shot)" != "$before" ] && changed=1 && break
    sleep 0.05
  done
  took=$(($(date +%s%3N) - t0))
  [ -n "$changed" ] || fail "presence '$change' not shown after ${took} ms"
  [ "$took" -le 1000 ] || fail "presence '$change' took ${took} ms"
  echo "presence $change shown after ${took} ms"
  [ -n "${E2E_SHOTS:-}" ] && [ "${change%% *}" = afk ] &&
    import -window root -crop 420x260+60+40 +repage "$E2E_SHOTS/friend-afk.png"
done

# A real right click on the friend's cat opens its menu; "Hide" removes it.
read -r bw bh bx by < <(bbox_non_white $row_box | tr 'x+' '  '; echo) || true
cx=$((195 + bx + bw / 2))
cy=$((60 + by + bh - 30))
xdotool mousemove --sync "$cx" "$cy"
sleep 0.3
xdotool click 3
sleep 0.8
import -window root "$E2E_TMP/menu.png"
[ -n "${E2E_SHOTS:-}" ] && convert "$E2E_TMP/menu.png" -crop 520x360+60+40 +repage "$E2E_SHOTS/friend-menu.png"
wait_for pointer_on_overlay $((cx + 29)) $((cy + 78)) || fail "no menu under the pointer"
xdotool click 1 # "Hide", the menu's third item
row_gone() { ! row_drawn; }
wait_for row_gone || fail "the hidden friend is still drawn"
echo "1 passed, 0 failed"
