# Helpers of the sign-in end-to-end tests: the development server, its mailbox
# and sign-in links asked for as another client would.

# start_devserver LOGFILE — a development server on a free loopback port with
# its own data folder (and DEVSERVER_ARGS); sets DEV_URL and DEVSERVER_PID.
start_devserver() {
  local log=$1
  # shellcheck disable=SC2086 # DEVSERVER_ARGS: further options, split on blanks
  "$NOOKLING_DEVSERVER" --listen 127.0.0.1:0 --data "$E2E_TMP/devdata" --link-interval 0 \
    ${DEVSERVER_ARGS:-} >"$log" 2>&1 &
  DEVSERVER_PID=$!
  E2E_PIDS+=($DEVSERVER_PID)
  wait_for grep -q 'listening on http://127.0.0.1:' "$log" || fail "devserver did not start"
  DEV_URL=$(grep -o 'http://127.0.0.1:[0-9]*' "$log" | head -n1)
}

# mailbox EMAIL — the dev mailbox's JSON list for EMAIL.
mailbox() {
  curl -s "$DEV_URL/dev/mailbox?email=$1"
}

# mail_link EMAIL implicit|pkce — asks for a sign-in link as some other client
# would and prints it from the dev mailbox.
mail_link() {
  local body
  if [ "$2" = pkce ]; then
    body="{\"email\":\"$1\",\"code_challenge\":\"$(head -c 32 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')\",\"code_challenge_method\":\"s256\"}"
  else
    body="{\"email\":\"$1\"}"
  fi
  curl -s -o /dev/null -X POST -H "apikey: ${NOOKLING_SUPABASE_KEY:-nookling-dev-publishable-key}" \
    -H 'Content-Type: application/json' -d "$body" \
    "$DEV_URL/auth/v1/otp?redirect_to=nookling%3A%2F%2Fauth%2Fcallback"
  mailbox "$1" | python3 -c 'import json,sys; print(json.load(sys.stdin)[-1]["link"])'
}

# session_token EMAIL — an access token of a second session of EMAIL (another
# client of the same user), through an implicit-flow link.
session_token() {
  local loc
  loc=$(location "$(mail_link "$1" implicit)")
  echo "$loc" | sed -n 's/.*[#&]access_token=\([^&]*\).*/\1/p'
}

# location URL — the Location header of URL's answer (redirects not followed).
location() {
  curl -s -o /dev/null -D - "$1" | tr -d '\r' | sed -n 's/^[Ll]ocation: //p' | head -n1
}

# seed_session EMAIL — signs the current profile (use_profile) in as EMAIL
# without the user interface: a fresh session of the development server
# written where the program keeps it when no keychain service runs (an
# owner-only file in the profile). For tests that need the signed-in scene.
seed_session() {
  local loc profile
  loc=$(location "$(mail_link "$1" implicit)")
  profile="$XDG_DATA_HOME/Nookling"
  mkdir -p "$profile"
  (
    umask 077
    LOC="$loc" DEV_URL="$DEV_URL" KEY="${NOOKLING_SUPABASE_KEY:-nookling-dev-publishable-key}" \
      python3 - >"$profile/auth-session.json" <<'PY'
import json, os, time, urllib.parse, urllib.request
frag = dict(urllib.parse.parse_qsl(os.environ["LOC"].split("#", 1)[1]))
req = urllib.request.Request(os.environ["DEV_URL"] + "/auth/v1/user", headers={
    "apikey": os.environ["KEY"], "Authorization": "Bearer " + frag["access_token"]})
user = json.load(urllib.request.urlopen(req))
expires_in = int(frag.get("expires_in", "3600"))
print(json.dumps({"access_token": frag["access_token"], "refresh_token": frag["refresh_token"],
                  "token_type": frag.get("token_type", "bearer"), "expires_in": expires_in,
                  "expires_at": int(frag.get("expires_at", int(time.time()) + expires_in)),
                  "user": user}))
PY
  )
  [ -s "$profile/auth-session.json" ] || fail "could not seed a session for $1"
}

# signed_in_profile NAME EMAIL — use_profile NAME, pointed at a development
# server (started on first use) and signed in as EMAIL, so the program starts
# in the signed-in scene.
signed_in_profile() {
  if [ -z "${DEV_URL:-}" ]; then
    start_devserver "$E2E_TMP/devserver.log"
    export NOOKLING_PRESENCE_URL="$DEV_URL" NOOKLING_SUPABASE_URL="$DEV_URL"
  fi
  use_profile "$1"
  seed_session "$2"
}

# login_button SHOT.png — where the login card's blue (#0070f3) button is on
# the screenshot, as "X WIDTH Y" (Y: its top edge; the address field sits
# 10 px above it). Fails the test when there is none.
login_button() {
  local button bw bx by
  button=$(convert "$1" -crop 340x400+0+0 +repage -fill white +opaque '#0070F3' -format '%@' info:-)
  read -r bw _ bx _ < <(echo "$button" | sed 's/[x+]/ /g')
  by=$(convert "$1" -crop 1x400+$((bx + bw - 6))+0 +repage -depth 8 txt:- |
    grep -in '#0070F3' | head -n1 | cut -d: -f1)
  by=$((by - 2))
  [ "$by" -gt 100 ] || fail "login button not found: $button"
  echo "$bx $bw $by"
}
