#!/usr/bin/env bash
# Under a window manager, a compositor and a tray host, with a friend in the
# same group listening on the presence socket: the signed-in program announces
# itself online; the tray's "Settings..." opens the settings panel at
# (max(20, W - 640), 76); its "Sign out" brings the login card back and the
# friend hears "offline" within two seconds.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"
source "$(dirname "$0")/friends_lib.sh"

start_xvfb 1920x1080
start_openbox
start_xcompmgr
start_trayer
signed_in_profile me me@example.com
me_token=$(profile_token)
me_id=$(curl -s -H "apikey: ${NOOKLING_SUPABASE_KEY:-nookling-dev-publishable-key}" \
  -H "Authorization: Bearer $me_token" "$DEV_URL/auth/v1/user" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
friend_token=$(session_token friend@example.com)
group_of "$me_token" "$friend_token" Crew >/dev/null
start_friend "$friend_token" "$E2E_TMP/friend.log"

# signout_button_at SHOT X Y — screen point inside "Sign out" of the panel at
# (X, Y) in screenshot SHOT: on the row of the green "Save" (the lowest green
# run), just right of the rose border of "Delete account".
signout_button_at() {
  convert "$1" -crop "310x1000+$2+$3" +repage -depth 8 txt:- | python3 -c '
import re, sys
green, rose = {}, {}
for line in sys.stdin:
    m = re.match(r"(\d+),(\d+):.*#([0-9A-Fa-f]{6})", line)
    if not m:
        continue
    x, y, c = int(m.group(1)), int(m.group(2)), m.group(3).upper()
    if c == "10B981":
        green.setdefault(y, []).append(x)
    elif c == "FECDD3":
        rose.setdefault(y, []).append(x)
rows = [y for y in green if len(green[y]) > 30]
if not rows:
    sys.exit(0)
save_y = max(rows) - 4
right = max((x for y in range(save_y - 6, save_y + 7) for x in rose.get(y, [])), default=None)
if right is not None:
    print(int(sys.argv[1]) + right + 24, int(sys.argv[2]) + save_y)
' "$2" "$3"
}

log="$E2E_TMP/nookling.log"
start_nookling "$log"
wait_for grep -qF '[click-through] init -> ON (empty area)' "$log" || fail "no first poll"
wait_for log_has "$log" '[PresenceSocketLayer] connected:' || fail "no presence socket: $(grep -F PresenceSocketLayer "$log")"
wait_for friend_saw "$E2E_TMP/friend.log" "$me_id" online || fail "the friend never saw me online"
grep -qF "$me_token" "$log" "$PROFILE_LOG" && fail "the access token was logged"
wait_for tray_icon_window || fail "no tray icon"

# The overlay starts 15 px left of the monitor: the panel's left edge at
# window x = 1935 - 640 is screen x 1280.
choose_tray_entry 1 2 # "Settings..."
px=1280 py=76
wait_for pointer_on_overlay $((px + 12)) $((py + 12)) || fail "no settings panel at ($px, $py)"
pointer_on_overlay $((px - 4)) $((py + 60)) && fail "the panel reaches left of x = $px"
pointer_on_overlay $((px + 60)) $((py - 4)) && fail "the panel reaches above y = $py"
pointer_on_overlay $((px + 306)) $((py + 60)) || fail "the panel is narrower than 310"
pointer_on_overlay $((px + 314)) $((py + 60)) && fail "the panel is wider than 310"
import -window root "$E2E_TMP/settings.png"
[ -n "${E2E_SHOTS:-}" ] && cp "$E2E_TMP/settings.png" "$E2E_SHOTS/settings-panel.png"

# "Sign out": the plain button right of "Delete account" in the footer.
read -r sx sy < <(signout_button_at "$E2E_TMP/settings.png" "$px" "$py")
[ -n "$sx" ] || fail "no Sign out button found in the panel"
xdotool mousemove --sync "$sx" "$sy"
sleep 0.15
xdotool click 1
t0=$(date +%s%3N)
wait_for log_has "$log" '[AuthGate] status = signed_out' || fail "not signed out"
wait_for friend_saw "$E2E_TMP/friend.log" "$me_id" offline || fail "the friend never saw me offline"
took=$(($(date +%s%3N) - t0))
echo "the friend saw me offline $took ms after the click"
[ "$took" -le 2000 ] || fail "the friend saw me offline only after $took ms"
pointer_on_overlay $((px + 12)) $((py + 12)) && fail "the settings panel stayed after sign-out"
echo "1 passed, 0 failed"
