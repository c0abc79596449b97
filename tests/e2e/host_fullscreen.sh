#!/usr/bin/env bash
# Under openbox, a window made full-screen over the overlay: the overlay leaves
# always-on-top (its _NET_WM_STATE loses _NET_WM_STATE_ABOVE) while that
# window is full-screen and active, and takes it back when it stops being
# full-screen or goes away. With "Hide behind full-screen apps" turned off
# (the stored preference) the overlay stays on top.
source "$(dirname "$0")/lib.sh"

start_xvfb 1920x1080
start_openbox

overlay_above() {
  xprop -id "$(overlay_window)" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE
}

# start_app NAME — an ordinary window titled NAME; sets APP and APP_PID.
start_app() {
  APP=$1
  xev -name "$APP" -geometry 400x300+200+200 >/dev/null 2>&1 &
  APP_PID=$!
  E2E_PIDS+=("$APP_PID")
  wait_for sh -c "wmctrl -l | grep -q ' $APP\$'" || fail "no window $APP"
}

fullscreen_on() {
  wmctrl -r "$APP" -b add,fullscreen
  wmctrl -a "$APP"
}

# --- the preference on (the default) ---
use_profile fs
log="$E2E_TMP/fs.log"
start_nookling "$log"
wait_for overlay_viewable || fail "no overlay"
wait_for overlay_above || fail "the overlay is not above at start: $(xprop -id "$(overlay_window)" _NET_WM_STATE)"

start_app fsapp
overlay_above || fail "an ordinary window took the overlay off the top"
fullscreen_on
wait_for sh -c "! xprop -id $(overlay_window) _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE" ||
  fail "the overlay stayed above a full-screen window: $(xprop -id "$(overlay_window)" _NET_WM_STATE)"
log_has "$log" "[host] full-screen application active: below it" || fail "no step-back line"
echo "ok: below the full-screen window"

wmctrl -r "$APP" -b remove,fullscreen
wait_for overlay_above || fail "not above again after the window left full-screen"
log_has "$log" "[host] full-screen application gone: always on top again" || fail "no back line"
echo "ok: above again when full-screen ended"

fullscreen_on
wait_for sh -c "! xprop -id $(overlay_window) _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE" ||
  fail "not below the second full-screen"
stop_pid "$APP_PID"
wait_for overlay_above || fail "not above again after the full-screen window closed"
echo "ok: above again when the full-screen window went"
stop_pid "$NOOKLING_PID"

# --- the preference off: full-screen changes nothing ---
use_profile keep
mkdir -p "$XDG_DATA_HOME/Nookling"
echo '{"nookling.desktopPreferences.v1":"{\"hideBehindFullscreen\":false}"}' \
  >"$XDG_DATA_HOME/Nookling/localstore.json"
log="$E2E_TMP/keep.log"
start_nookling "$log"
wait_for overlay_viewable || fail "no overlay (preference off)"
wait_for overlay_above || fail "not above at start (preference off)"
start_app fsapp2
fullscreen_on
sleep 2.5
overlay_above || fail "the overlay left the top although the preference is off"
log_has "$log" "[host] full-screen application active" && fail "stepped back with the preference off"
echo "ok: preference off keeps the overlay above"
echo "1 passed, 0 failed"
