#!/usr/bin/env bash
# A group renamed by its owner (the scripted friend, over HTTP) while my
# program shows it as a row: the row's group label takes the new name within
# two seconds, without a refresh or a membership change. Then, with my groups
# panel open on that group, a third user joins: the group's "n/4 members"
# line in the panel changes within two seconds.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"
source "$(dirname "$0")/friends_lib.sh"

start_xvfb 1280x720
start_openbox
signed_in_profile me me@example.com
me_token=$(profile_token)
friend_token=$(session_token friend@example.com)
group=$(group_of "$friend_token" "$me_token" Crew)
show_groups "$group"
start_friend "$friend_token" "$E2E_TMP/friend.log"
friend_says '["presence:update",{"state":"online","status":{"message":"","mood":"neutral","motion":"idle","is_afk":false}}]'

log="$E2E_TMP/nookling.log"
start_nookling "$log"
wait_for grep -qF '[startup] first cat drawn' "$log" || fail "no cat"
# The row goes right of my cat (screen x 195..330, y 60..215); its group
# label sits at its top.
row_box="195 60 135 155"
row_drawn() { [ -n "$(bbox_non_white $row_box | grep -v '^0x0')" ]; }
wait_for row_drawn || fail "the friend never appeared beside my cat"
sleep 1
# The label strip only (the "Online" bubble below it and my bubble at the left
# stay out of it).
LABEL_CROP=200x24+195+64
label_shot() { import -window root -crop "$LABEL_CROP" +repage "$E2E_TMP/label.png"; md5sum <"$E2E_TMP/label.png"; }
[ -n "${E2E_SHOTS:-}" ] && import -window root -crop 420x260+60+40 +repage "$E2E_SHOTS/rename-before.png"
before=$(label_shot)
sleep 0.5
[ "$(label_shot)" = "$before" ] || fail "the label strip changes on its own"

t0=$(date +%s%3N)
presence_call PATCH "/groups/$group" "$friend_token" '{"name":"Night owls"}' | grep -q 'Night owls' ||
  fail "the rename was refused"
changed=""
for _ in $(seq 60); do
  [ "$(label_shot)" != "$before" ] && changed=1 && break
  sleep 0.05
done
took=$(($(date +%s%3N) - t0))
[ -n "${E2E_SHOTS:-}" ] && import -window root -crop 420x260+60+40 +repage "$E2E_SHOTS/rename-after.png"
[ -n "$changed" ] || fail "the row's label kept the old name ${took} ms after the rename"
[ "$took" -le 2000 ] || fail "the row's label took ${took} ms to follow the rename"
echo "rename shown after ${took} ms"

# The editor, then its "Groups" row: the panel opens beside it on the group.
xdotool mousemove --sync 143 82
sleep 0.3
xdotool click 1
sleep 0.8
xdotool mousemove --sync 308 332
sleep 0.3
xdotool click 1
# The group's row in the panel's list: its "n/4 members" line.
members_line() { import -window root -crop 140x16+530+324 +repage "$E2E_TMP/line.png"; md5sum <"$E2E_TMP/line.png"; }
panel_drawn() { drawn 469 100 286 200; }
wait_for panel_drawn || fail "no groups panel"
sleep 2
shown=$(members_line)
sleep 0.5
[ "$(members_line)" = "$shown" ] || fail "the members line changes on its own"
[ -n "${E2E_SHOTS:-}" ] && import -window root -crop 900x720+0+0 +repage "$E2E_SHOTS/join-before.png"
third_token=$(session_token third@example.com)
t0=$(date +%s%3N)
join_group "$friend_token" "$group" "$third_token"
grown=""
for _ in $(seq 40); do
  [ "$(members_line)" != "$shown" ] && grown=1 && break
  sleep 0.05
done
took=$(($(date +%s%3N) - t0))
[ -n "${E2E_SHOTS:-}" ] && import -window root -crop 900x720+0+0 +repage "$E2E_SHOTS/join-after.png"
[ -n "$grown" ] || fail "the panel still shows the old member count ${took} ms after a join"
[ "$took" -le 2000 ] || fail "the panel took ${took} ms to show the new member count"
echo "join shown after ${took} ms"
echo "2 passed, 0 failed"
