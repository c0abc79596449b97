#!/usr/bin/env bash
# Sign-in end to end with the real development server: the login card takes a
# typed address (sent trimmed), the mailed link handed over by a second launch
# signs the user in, the cat appears and the default status reaches the
# database half a second later; a restart goes straight to the scene; a status
# written by another client shows; forged or stray links are ignored.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"

[ -n "${NOOKLING_DEVSERVER:-}" ] || fail "NOOKLING_DEVSERVER not set"

start_xvfb 1280x800
start_openbox
start_devserver "$E2E_TMP/devserver.log"
export NOOKLING_SUPABASE_URL="$DEV_URL" NOOKLING_PRESENCE_URL="$DEV_URL"
export NOOKLING_SUPABASE_KEY=nookling-dev-publishable-key
EMAIL=e2e.cat@example.com

# --- stray links leave a signed-out program signed out -------------------
use_profile stranger
start_nookling "$E2E_TMP/stranger.log"
wait_for log_has "$PROFILE_LOG" '[AuthGate] status = signed_out' || fail "stranger: no login screen"
# Real tokens in a fragment, a real code of a request made elsewhere, another path.
implicit=$(location "$(mail_link other@example.com implicit)")
case "$implicit" in nookling://auth/callback#access_token=*) ;; *) fail "no implicit link: $implicit" ;; esac
foreign=$(location "$(mail_link third@example.com pkce)")
case "$foreign" in nookling://auth/callback\?code=*) ;; *) fail "no pkce link: $foreign" ;; esac
other_path="nookling://auth/elsewhere?${foreign#*\?}"
for link in "$implicit" "$foreign" "$other_path"; do
  "$NOOKLING" "$link" >/dev/null 2>&1 || fail "hand-over launch failed"
done
sleep 2
log_has "$PROFILE_LOG" '[AuthGate] status = signed_in' && fail "a stray link signed the program in"
log_has "$PROFILE_LOG" 'setSession error' && fail "a stray link was exchanged"
grep -q 'auth/v1/token' "$E2E_TMP/devserver.log" && fail "a token request was made"
kill "$NOOKLING_PID"
wait "$NOOKLING_PID" || true

# --- sign in with real key events -----------------------------------------
use_profile user
start_nookling "$E2E_TMP/user.log"
wait_for log_has "$PROFILE_LOG" '[AuthGate] status = signed_out' || fail "no login screen"
grep -q '\[AuthGate\] status = loading' "$PROFILE_LOG" || fail "no loading line"
sleep 0.5
# The button is the card's blue (#0070f3) bar, blue although disabled while the
# field is empty (grey only while sending); the field sits 10 px above it.
import -window root "$E2E_TMP/login.png"
button=$(convert "$E2E_TMP/login.png" -crop 340x400+0+0 +repage -fill white +opaque '#0070F3' \
  -format '%@' info:-)
read -r bw _ bx _ < <(echo "$button" | sed 's/[x+]/ /g')
[ "$bw" -eq 260 ] || fail "login button not 260 px wide (card 300 - padding): $button"
[ "$bx" -eq 45 ] || fail "login card not at logical x = 40: $button"
# Its top: the first grey row at its right end, clear of any text.
by=$(convert "$E2E_TMP/login.png" -crop 1x400+$((bx + bw - 6))+0 +repage -depth 8 txt:- |
  grep -in '#0070F3' | head -n1 | cut -d: -f1)
by=$((by - 2))
[ "$by" -gt 100 ] || fail "login button not found: $by"
otp_before=$(grep -c 'POST /auth/v1/otp' "$E2E_TMP/devserver.log" || true)
# The card takes the mouse once the click-through controller has seen the pointer on it.
xdotool mousemove --sync $((bx + bw / 2)) $((by - 10 - 14))
wait_for log_has "$PROFILE_LOG" "[click-through] ON -> OFF (login-screen)" || fail "the card does not take the mouse"
sleep 0.2
xdotool click 1
sleep 0.3
xdotool type --delay 20 "  $EMAIL  "
xdotool key Return
otp_requests() { [ "$(grep -c 'POST /auth/v1/otp -> 200' "$E2E_TMP/devserver.log")" -gt "$otp_before" ]; }
wait_for otp_requests || fail "no link request"
# The sent note shows whole: the card grew to the wrapped text and shows the
# blue "다른 이메일로 시도" below it (nothing blue is left of the bar above).
sleep 0.5
import -window root "$E2E_TMP/sent.png"
retry=$(convert "$E2E_TMP/sent.png" -crop 300x400+$((bx - 20))+0 +repage -fuzz 25% -fill white \
  +opaque '#0070F3' -format '%@' info:-)
read -r rw rh _ ry < <(echo "$retry" | sed 's/[x+]/ /g')
[ "$rw" -gt 40 ] && [ "$rh" -lt 30 ] && [ "$ry" -gt $((by + 10)) ] ||
  fail "the sent note is cut: blue text at $retry, the form's button was at y $by"
mail=$(mailbox "$EMAIL")
[ "$(echo "$mail" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')" = 1 ] ||
  fail "expected one mail for the trimmed address: $mail"
[ "$(echo "$mail" | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["email"])')" = "$EMAIL" ] ||
  fail "the address was not sent trimmed: $mail"
link=$(echo "$mail" | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["link"])')
callback=$(location "$link")
case "$callback" in nookling://auth/callback\?code=*) ;; *) fail "unexpected callback: $callback" ;; esac
"$NOOKLING" "$callback" >/dev/null 2>&1 || fail "hand-over launch failed"

wait_for log_has "$PROFILE_LOG" '[AuthGate] status = signed_in' || fail "not signed in"
signed_in_ms=$(date +%s%3N)
wait_for log_has "$PROFILE_LOG" '[startup] first cat drawn' || fail "the cat was not drawn"
wait_for log_has "$E2E_TMP/devserver.log" 'POST /status -> 200' || fail "no status push"
pushed_ms=$(date +%s%3N)
delay=$((pushed_ms - signed_in_ms))
[ "$delay" -ge 400 ] && [ "$delay" -le 3000 ] || fail "status pushed after $delay ms"
sleep 1.5
[ "$(grep -c 'POST /status' "$E2E_TMP/devserver.log")" = 1 ] || fail "more than one status push"
log_has "$E2E_TMP/devserver.log" 'PUT /avatar' && fail "an avatar push at start"
# The row in the database, read back as the user.
token=$(session_token "$EMAIL")
uid=$(curl -s -H "apikey: $NOOKLING_SUPABASE_KEY" -H "Authorization: Bearer $token" \
  "$DEV_URL/auth/v1/user" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
row=$(curl -s -H "apikey: $NOOKLING_SUPABASE_KEY" -H "Authorization: Bearer $token" \
  "$DEV_URL/rest/v1/status?select=message,mood&user_id=eq.$uid")
[ "$row" = '[{"message":"What'"'"'s up?","mood":"neutral"}]' ] || fail "status row: $row"
# The cat is on screen at logical (100, 100), the card is gone.
[ "$(bbox_non_white 85 100 96 96)" != "0x0+96+96" ] || fail "no cat on screen"
[ "$(pixel_hex $((bx + bw - 6)) $((by + 6)))" != 0070F3 ] || fail "the login card is still shown"

# --- another client changes the status ----------------------------------
wait_for log_has "$E2E_TMP/devserver.log" 'realtime' || true
sleep 1
curl -s -o /dev/null -w '%{http_code}' -X POST -H "Authorization: Bearer $token" \
  -H 'Content-Type: application/json' -d '{"message":"from my phone","mood":"smile"}' \
  "$DEV_URL/status" | grep -qx 200 || fail "the other client's write failed"
wait_for log_has "$PROFILE_LOG" '[AvatarSyncLayer] remote status applied (13 characters)' ||
  fail "the remote status did not reach the store"
# The user's words never reach the profile's log file.
log_has "$PROFILE_LOG" 'from my phone' && fail "the status text was written to the log"
sleep 1
[ "$(grep -c 'POST /status' "$E2E_TMP/devserver.log")" = 2 ] || fail "the remote status was pushed back"

# --- a restart goes straight to the scene ----------------------------------
kill "$NOOKLING_PID"
wait "$NOOKLING_PID" || true
: >"$PROFILE_LOG"
start_nookling "$E2E_TMP/user2.log"
wait_for log_has "$PROFILE_LOG" '[startup] first cat drawn' || fail "no cat after restart"
log_has "$PROFILE_LOG" '[AuthGate] status = signed_out' && fail "the login screen showed on restart"
log_has "$PROFILE_LOG" '[AuthGate] status = signed_in' || fail "no signed-in line on restart"

# --- a profile seeded with a session starts signed in (helper for other tests) ---
kill "$NOOKLING_PID"
wait "$NOOKLING_PID" || true
use_profile seeded
seed_session seeded@example.com
start_nookling "$E2E_TMP/seeded.log"
wait_for log_has "$PROFILE_LOG" '[startup] first cat drawn' || fail "seeded profile: no cat"
log_has "$PROFILE_LOG" '[AuthGate] status = signed_out' && fail "seeded profile: login screen shown"

echo "1 passed, 0 failed"
