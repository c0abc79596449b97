#!/usr/bin/env bash
# The whole program as two people meet it, on one desktop with a window
# manager, a compositor and a tray, with real input only: Mina and Bo sign in
# by link; Mina makes a group and copies its invite code, Bo joins with it;
# each sees the other's cat; Mina's new status shows on Bo's side; Bo goes
# idle and sleeps, Mina sees "AFK"; they chat both ways (a two-line message
# keeps its break) and Mina closes the window; a nudge with its "야!"; Mina
# hides and shows her cat from the tray; settings; Bo signs out and Mina sees
# him offline. A screenshot of each step is kept when E2E_SHOTS names a folder.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"
source "$(dirname "$0")/friends_lib.sh"

step=0
shot() { # NAME — the whole screen, numbered in order
  step=$((step + 1))
  [ -n "${E2E_SHOTS:-}" ] && import -window root "$E2E_SHOTS/session-$(printf %02d $step)-$1.png"
  echo "step $step: $1"
}
crop_sum() { # X Y W H
  import -window root -crop "${3}x${4}+$1+$2" +repage "$E2E_TMP/crop.png"
  md5sum <"$E2E_TMP/crop.png"
}
tray_icon_of() { # PID — that program's tray icon window
  local id
  for id in $(xdotool search --all --pid "$1" --classname '^nookling$' 2>/dev/null); do
    read -r _ _ w h < <(window_geometry "$id")
    [ "$w" -gt 1 ] && [ "$w" -lt 100 ] && [ "$h" -gt 1 ] && [ "$h" -lt 100 ] && echo "$id" && return 0
  done
  return 1
}
tray_menu_of() { # PID — that program's open tray menu
  local id w h
  for id in $(xdotool search --all --onlyvisible --pid "$1" --classname '^nookling$' 2>/dev/null); do
    read -r _ _ w h < <(window_geometry "$id")
    [ "$w" -gt 40 ] && [ "$w" -lt 600 ] && [ "$h" -gt 40 ] && [ "$h" -lt 400 ] && echo "$id" && return 0
  done
  return 1
}
tray_entry() { # PID INDEX — opens that program's tray menu and picks an entry
  local icon menu x y w h
  icon=$(tray_icon_of "$1") || fail "no tray icon for $1"
  click_window "$icon" 1
  wait_for tray_menu_of "$1" || fail "tray menu did not open"
  menu=$(tray_menu_of "$1")
  read -r x y w h < <(window_geometry "$menu")
  xdotool mousemove --sync $((x + w / 2)) $((y + 4 + (h - 8) * (2 * $2 + 1) / 8))
  sleep 0.2
  xdotool click 1
}

# sign_in NAME EMAIL — a fresh profile's program, signed in through its login
# card and the mailed link; sets <NAME>_PID, <NAME>_LOG (the profile's log).
sign_in() {
  local name=$1 email=$2 button bw bx by link
  use_profile "$name"
  start_nookling "$E2E_TMP/$name.out"
  eval "${name}_PID=$NOOKLING_PID ${name}_LOG=$PROFILE_LOG ${name}_DATA=$XDG_DATA_HOME"
  wait_for log_has "$PROFILE_LOG" '[AuthGate] status = signed_out' || fail "$name: no login card"
  sleep 0.5
  import -window root "$E2E_TMP/login.png"
  button=$(convert "$E2E_TMP/login.png" -crop 340x400+0+0 +repage -fill white +opaque '#0070F3' \
    -format '%@' info:-)
  read -r bw _ bx _ < <(echo "$button" | sed 's/[x+]/ /g')
  by=$(convert "$E2E_TMP/login.png" -crop 1x400+$((bx + bw - 6))+0 +repage -depth 8 txt:- |
    grep -in '#0070F3' | head -n1 | cut -d: -f1)
  by=$((by - 2))
  xdotool mousemove --sync $((bx + bw / 2)) $((by - 24))
  wait_for log_has "$PROFILE_LOG" "[click-through] ON -> OFF (login-screen)" ||
    fail "$name: the card does not take the mouse"
  sleep 0.2
  xdotool click 1
  xdotool type --delay 20 "$email"
  xdotool key Return
  wait_for sh -c "curl -s '$DEV_URL/dev/mailbox?email=$email' | grep -q link" || fail "$name: no mail"
  shot "$name-link-sent"
  link=$(mailbox "$email" | python3 -c 'import json,sys; print(json.load(sys.stdin)[-1]["link"])')
  "$NOOKLING" "$(location "$link")" >/dev/null 2>&1 || fail "$name: hand-over launch failed"
  wait_for log_has "$PROFILE_LOG" '[startup] first cat drawn' || fail "$name: no cat after the link"
  wait_for log_has "$PROFILE_LOG" '[PresenceSocketLayer] connected' || fail "$name: no presence socket"
}

start_xvfb 1280x720
start_openbox
start_xcompmgr
start_trayer
start_devserver "$E2E_TMP/devserver.log"
export NOOKLING_PRESENCE_URL="$DEV_URL" NOOKLING_SUPABASE_URL="$DEV_URL"

# --- Mina signs in, makes a group and copies its invite code ---
sign_in mina mina@example.com
shot mina-signed-in
click_at 143 82 # the bubble opens the editor
sleep 0.6
click_at 308 332 # "Groups"
sleep 1.2
click_at 611 280 # "Group name"
xdotool type --delay 20 "Crew"
click_at 611 318 # "Your nickname in this group"
xdotool type --delay 20 "Mina"
click_at 611 355 # "Create group"
wait_for log_has "$E2E_TMP/devserver.log" 'POST /groups -> 20' || fail "no group made"
sleep 1
shot group-created
click_at 584 416 # "Invite"
sleep 1
shot invite
click_at 611 568 # the code's field: select all of it and copy
xdotool key ctrl+a ctrl+c
sleep 0.3
click_at 332 372 # "Cancel" closes the editor and its panels
sleep 0.5
shot closed
drag 148 160 468 160 # Mina's cat moves aside: Bo's starts where hers did

# --- Bo signs in and joins with the pasted code ---
sign_in bo bo@example.com
click_at 143 82
sleep 0.6
click_at 308 332
sleep 1.2
click_at 701 222 # "Join"
sleep 0.5
click_at 611 280 # "Invite code": paste what Mina copied
xdotool key ctrl+v
click_at 611 318
xdotool type --delay 20 "Bo"
sleep 0.3
shot join-form
click_at 611 355 # "Join group"
wait_for log_has "$E2E_TMP/devserver.log" 'POST /groups/join -> 200' ||
  fail "Bo could not join: $(grep -F 'groups/join' "$E2E_TMP/devserver.log")"
sleep 1
shot joined
click_at 332 372 # "Cancel"
# Each sees the other's cat: Mina in Bo's row, Bo in Mina's.
wait_for drawn 216 110 135 100 || fail "Bo does not see Mina"
wait_for drawn 536 110 135 100 || fail "Mina does not see Bo"
sleep 0.5
shot both-rows

# --- Mina changes her status; Bo's row shows it ---
mina_bubble() { crop_sum 196 94 80 24; } # over Mina's cat in Bo's row
before=$(mina_bubble)
click_at 463 82 # Mina's bubble opens her editor
sleep 0.6
click_at 628 165
xdotool key ctrl+a
xdotool type --delay 20 "coffee time"
click_at 711 372 # "Save"
changed() { [ "$(mina_bubble)" != "$before" ]; }
wait_for changed || fail "Bo's row does not show Mina's new status"
sleep 0.5
shot status-changed

# --- Mina hides her window (Alt+F4) and brings it back from the tray ---
overlay_of() { # PID — that program's overlay window
  local id w
  for id in $(xdotool search --all --pid "$1" --classname '^nookling$' 2>/dev/null); do
    read -r _ _ w _ < <(window_geometry "$id")
    [ "$w" -gt 1000 ] && echo "$id" && return 0
  done
  return 1
}
press_alt_f4 "$(overlay_of "$mina_PID")"
mina_cat_gone() { gone 420 100 96 96; }
wait_for mina_cat_gone || fail "Mina's cat is still shown after Alt+F4"
drawn 100 100 96 96 || fail "Bo's cat went too"
shot mina-hidden
tray_entry "$mina_PID" 0 # "상태 편집..." shows the window and opens the editor
wait_for drawn 420 100 96 96 || fail "Mina's cat did not come back"
sleep 0.5
shot mina-back
click_at 652 372 # the editor's "Cancel"
sleep 0.3

# --- Bo sets "away after" to one minute in his settings, from the tray ---
tray_entry "$bo_PID" 2
sleep 1
shot settings
drag 679 170 600 170 # the AFK slider to its left end: 1 minute
sleep 0.3
shot settings-one-minute
click_at 910 677 # "Save"

sleep 0.5
click_at 925 100 # "x"
wait_for gone 640 76 310 470 || fail "Bo's settings panel did not close"

# --- nobody touches anything for a minute: Bo sleeps, Mina sees "AFK" ---
bo_bubble() { crop_sum 516 94 80 24; } # over Bo's cat in Mina's row
awake=$(bo_bubble)
xdotool mousemove 700 600 # out of the way; the last input
t0=$(date +%s)
away() { [ "$(bo_bubble)" != "$awake" ]; }
for _ in $(seq 90); do
  away && break
  sleep 1
done
away || fail "Mina never saw Bo away"
echo "Bo away after $(($(date +%s) - t0)) s without input"
[ $(($(date +%s) - t0)) -ge 55 ] || fail "Bo went away too early"
sleep 0.5
shot bo-afk
xdotool mousemove 710 600 # input again: Bo wakes
awake_again() { [ "$(bo_bubble)" = "$awake" ]; }
wait_for awake_again || fail "Bo did not wake up for Mina"
sleep 0.5

# --- a chat both ways: Bo double-clicks Mina's cat, Mina accepts ---
xdotool mousemove --sync 240 165
sleep 0.3
xdotool click --repeat 2 --delay 80 1
wait_for log_has "$mina_LOG" "chat request received:" || fail "Mina got no chat request"
drag 468 160 468 175 # Mina picks her cat up and puts it back: her window comes to the front
drag 468 175 468 160
sleep 0.3
shot chat-request
click_at 1060 83 # "Accept"
wait_for log_has "$mina_LOG" "socket emit: chat:accept" || fail "Mina's Accept sent nothing"
wait_for drawn 878 220 390 460 || fail "no chat window"
sleep 0.8
drag 1000 232 422 252 # Mina's window (in front) moves left by its title bar
sleep 0.5
click_at 1072 611 # Bo's composer
xdotool type --delay 30 "hey mina"
xdotool key Return
wait_for drawn 310 390 370 190 || fail "Bo's message did not reach Mina's window"
click_at 494 631 # Mina's composer
xdotool type --delay 30 "hi bo"
xdotool key shift+Return
xdotool type --delay 30 "two lines"
xdotool key Return
wait_for log_has "$mina_LOG" "(15 characters)" || fail "Mina's two lines were not sent as one message"
bo_feed_two_rows() { # Bo's feed holds his row and Mina's taller one
  local b h
  b=$(bbox_non_white 888 370 370 190)
  h=${b#*x}
  [ "${h%%+*}" -gt 80 ]
}
wait_for bo_feed_two_rows || fail "Mina's message did not reach Bo: $(bbox_non_white 888 370 370 190)"
sleep 0.5
shot chat
click_at 668 258 # Mina closes her window; Bo's goes with it
wait_for gone 878 220 390 460 || fail "Bo's window stayed"
wait_for gone 300 240 390 460 || fail "Mina's window stayed"

# --- a nudge from Mina: "야!" on her cat in Bo's row ---
calm=$(mina_bubble)
click_at 560 165 3
sleep 0.6
click_at 589 217 # "Nudge"
yelling() { [ "$(mina_bubble)" != "$calm" ]; }
wait_for yelling || fail "no yell on Mina's cat in Bo's row"
shot nudge
calm_again() { [ "$(mina_bubble)" = "$calm" ]; }
wait_for calm_again || fail "the yell did not end"

# --- Bo signs out from his settings; Mina sees him offline ---
online=$(bo_bubble)
bo_cat() { crop_sum 536 140 60 60; }
bo_online=$(bo_cat)
tray_entry "$bo_PID" 2
sleep 1
click_at 803 677 # "Sign out"
wait_for log_has "$bo_LOG" '[AuthGate] status = signed_out' || fail "Bo is not signed out"
offline() { [ "$(bo_cat)" != "$bo_online" ]; }
wait_for offline || fail "Mina does not see Bo offline"
sleep 0.5
shot bo-signed-out
echo "1 passed, 0 failed"
