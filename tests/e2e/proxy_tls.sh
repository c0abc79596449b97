#!/usr/bin/env bash
# Two programs that reach the server only through Debian's nginx with TLS, as
# on the internet: a test authority (openssl) signs nginx's certificate for
# 127.0.0.1; nginx runs the documented site file (devserver/dist) in front of
# nookling-server (--trusted-proxy 127.0.0.1, --public-url the nginx address),
# which mails sign-in links by SMTP (aiosmtpd, STARTTLS and AUTH). Each
# program trusts the authority the way a Debian user does, through
# /usr/local/share/ca-certificates and update-ca-certificates, in a private
# mount namespace so that the machine's own store stays as it is. A program
# without it refuses the connection and says so. Mina and Bo sign in by the
# links read out of their delivered mail, see each other, chat and Mina
# nudges Bo. A screenshot of each step is kept when E2E_SHOTS names a folder.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"
source "$(dirname "$0")/friends_lib.sh"

[ -n "${NOOKLING_DEVSERVER:-}" ] || fail "NOOKLING_DEVSERVER not set"
[ -n "${NOOKLING_SMTP_SERVER:-}" ] || fail "NOOKLING_SMTP_SERVER not set"
DIST="$(dirname "$0")/../../devserver/dist"
NOOKLING=$(realpath "$NOOKLING")
T0=$(date +%s%3N)
shot() { # NAME — a screenshot, and how far the test has come
  echo "$(( ($(date +%s%3N) - T0) / 100 ))e-1 s: $1" | sed 's/\([0-9]\)e-1/.\1/'
  [ -n "${E2E_SHOTS:-}" ] && import -window root "$E2E_SHOTS/proxy-$1.png" || true
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# --- a test authority and nginx's certificate for 127.0.0.1 and localhost ---
TLS="$E2E_TMP/tls"
mkdir -p "$TLS"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Nookling Test Authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$TLS/ca.key" -out "$TLS/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$TLS/server.key" \
  -out "$TLS/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$TLS/ext"
openssl x509 -req -in "$TLS/server.csr" -CA "$TLS/ca.pem" -CAkey "$TLS/ca.key" -CAcreateserial \
  -days 1 -extfile "$TLS/ext" -out "$TLS/server.pem" 2>/dev/null
cat "$TLS/server.pem" "$TLS/ca.pem" >"$TLS/fullchain.pem"
# curl (the test's own requests) trusts it through its usual variable.
export CURL_CA_BUNDLE="$TLS/ca.pem"

# --- mail: aiosmtpd with STARTTLS and AUTH ---
MAILDIR="$E2E_TMP/mail"
mkdir -p "$MAILDIR"
/usr/bin/python3 "$NOOKLING_SMTP_SERVER" "$MAILDIR" mailer e2e-password >"$E2E_TMP/smtp.out" \
  2>"$E2E_TMP/smtp.log" &
E2E_PIDS+=($!)
wait_for grep -q '^smtps ' "$E2E_TMP/smtp.out" || fail "the SMTP server did not start"
SMTP_PORT=$(sed -n 's/^starttls //p' "$E2E_TMP/smtp.out")
(umask 077; printf 'e2e-password\n' >"$E2E_TMP/smtp-password")

# --- the server behind nginx ---
NGINX_PORT=$(free_port)
PUBLIC="https://127.0.0.1:$NGINX_PORT"
DEVSERVER_ARGS="--trusted-proxy 127.0.0.1 --public-url $PUBLIC
  --smtp-url smtp://127.0.0.1:$SMTP_PORT --smtp-user mailer
  --smtp-password-file $E2E_TMP/smtp-password --smtp-ca-file $MAILDIR/cert.pem
  --mail-from signin@nookling.test"
start_devserver "$E2E_TMP/devserver.log"
SERVER_PORT=${DEV_URL##*:}

NG="$E2E_TMP/nginx"
mkdir -p "$NG/tmp"
# The documented site, with this test's address, certificate and upstream;
# the plain-HTTP redirect server is left out.
sed -e "s|listen 443 ssl;|listen 127.0.0.1:$NGINX_PORT ssl;|" -e '/listen \[::\]:443 ssl;/d' \
  -e "s|server_name nookling.example.org;|server_name 127.0.0.1 localhost;|" \
  -e "s|/etc/letsencrypt/live/nookling.example.org/fullchain.pem|$TLS/fullchain.pem|" \
  -e "s|/etc/letsencrypt/live/nookling.example.org/privkey.pem|$TLS/server.key|" \
  -e "s|http://127.0.0.1:54330|http://127.0.0.1:$SERVER_PORT|" \
  -e '/^# Plain HTTP/,$d' "$DIST/nginx-nookling.conf" >"$NG/site.conf"
grep -q "listen 127.0.0.1:$NGINX_PORT ssl" "$NG/site.conf" || fail "the site file did not take the test's address"
{
  echo "daemon off;"
  echo "worker_processes 1;"
  echo "pid $NG/nginx.pid;"
  echo "error_log $NG/error.log info;"
  # As root the workers would run as nobody, who cannot enter the test's folder.
  [ "$(id -u)" = 0 ] && echo "user root;"
  echo "events { worker_connections 256; }"
  echo "http {"
  echo "  access_log $NG/access.log;"
  for t in client_body proxy fastcgi uwsgi scgi; do echo "  ${t}_temp_path $NG/tmp/$t;"; done
  echo "  include $NG/site.conf;"
  echo "}"
} >"$NG/nginx.conf"
/usr/sbin/nginx -e "$NG/error.log" -p "$NG" -c "$NG/nginx.conf" >"$NG/stdout.log" 2>&1 &
NGINX_PID=$!
E2E_PIDS+=($NGINX_PID)
wait_for curl -sf -o /dev/null "$PUBLIC/dev/mailbox?email=nobody@example.com" ||
  fail "nginx did not come up: $(cat "$NG/error.log")"
# The server judges the client nginx names: this loopback curl may read
# /dev/*; named remote in the chain nginx passes on, it may not.
devstatus() { curl -s -o /dev/null -w '%{http_code}' "$@" "$PUBLIC/dev/mailbox?email=a@example.com"; }
[ "$(devstatus)" = 200 ] || fail "a loopback client is refused /dev/* through nginx"
[ "$(devstatus -H 'X-Forwarded-For: 203.0.113.9')" = 404 ] ||
  fail "a client forwarded as remote reached /dev/*"

# trust-ca.sh NAME COMMAND... — installs the test authority as a user would
# (update-ca-certificates) in a mount namespace of its own, then runs
# COMMAND there; the machine's store is not touched.
cat >"$E2E_TMP/trust-ca.sh" <<SH
set -e
cd "\$(mktemp -d "$E2E_TMP/store-\$1.XXXXXX")"
# A copy of the store (links kept, owners not: without root they cannot be).
cp -RP /etc/ssl/certs certs
mkdir -p local hooks
cp "$TLS/ca.pem" local/nookling-test-ca.crt
mount --bind "\$PWD/certs" /etc/ssl/certs
mount --bind "\$PWD/local" /usr/local/share/ca-certificates
# No hooks (Java's keystore): only the store the program reads.
[ ! -d /etc/ca-certificates/update.d ] || mount --bind "\$PWD/hooks" /etc/ca-certificates/update.d
update-ca-certificates >update.log 2>&1
shift
exec "\$@"
SH
if [ "$(id -u)" = 0 ]; then UNSHARE=(unshare --mount --propagation private)
else UNSHARE=(unshare --map-root-user --mount --propagation private); fi
start_trusting() { # NAME LOG — the program, trusting the authority; sets NOOKLING_PID
  "${UNSHARE[@]}" bash "$E2E_TMP/trust-ca.sh" "$1" "$NOOKLING" >"$2" 2>&1 &
  NOOKLING_PID=$!
  E2E_PIDS+=($NOOKLING_PID)
}
export NOOKLING_SUPABASE_URL="$PUBLIC" NOOKLING_PRESENCE_URL="$PUBLIC"
export NOOKLING_SUPABASE_KEY=nookling-dev-publishable-key
export DEV_URL="$PUBLIC" # the test's own calls go through nginx too

start_xvfb 1280x720
start_openbox

# ask_link EMAIL — types EMAIL into the login card of the program just started.
ask_link() {
  local bw bx by
  wait_for log_has "$PROFILE_LOG" '[AuthGate] status = signed_out' || fail "$1: no login card"
  sleep 0.5
  import -window root "$E2E_TMP/login.png"
  read -r bx bw by < <(login_button "$E2E_TMP/login.png")
  [ -n "$by" ] || fail "login button not found"
  # Away first: a --sync move to where the pointer already is waits for nothing.
  xdotool mousemove 1270 710
  sleep 0.1
  xdotool mousemove --sync $((bx + bw / 2)) $((by - 24))
  wait_for log_has "$PROFILE_LOG" "-> OFF (login-screen)" ||
    fail "$1: the card does not take the mouse"
  sleep 0.2
  xdotool click 1
  sleep 0.3
  xdotool type --delay 20 "$1"
  xdotool key Return
}

# --- a program that does not trust the authority refuses the connection ---
use_profile eve
start_nookling "$E2E_TMP/eve.log"
EVE_PID=$NOOKLING_PID
ask_link eve@example.com
untrusted() { grep -iE 'ssl|tls|certificate|issuer' "$PROFILE_LOG" | grep -v '^\s*$' | head -n3; }
wait_for sh -c "grep -qiE 'certificate|issuer|ssl|tls' '$PROFILE_LOG'" ||
  fail "the untrusting program logged no certificate error: $(tail -n5 "$PROFILE_LOG")"
echo "untrusted: $(untrusted)"
shot 0-untrusted
stop_pid "$EVE_PID"
sleep 0.5
[ ! -e "$MAILDIR/1.eml" ] || fail "a program that does not trust the authority got a link sent"
grep -q 'POST /auth/v1/otp' "$NG/access.log" && fail "the untrusting program's request went through"

# sign_in NAME EMAIL N — a trusting program signs in by the link in mail N.
sign_in() {
  local link callback
  use_profile "$1"
  start_trusting "$1" "$E2E_TMP/$1.log"
  ask_link "$2"
  wait_for test -e "$MAILDIR/$3.eml" || fail "$1: no mail delivered"
  link=$(/usr/bin/python3 - "$MAILDIR/$3.eml" "$2" <<'PY'
import email, email.policy, re, sys
msg = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
assert msg["To"].addresses[0].addr_spec == sys.argv[2], msg["To"]
print(re.search(r"(https?://\S+/auth/v1/verify\?\S+)", msg.get_body(("plain",)).get_content()).group(1))
PY
  ) || fail "$1: the delivered message is not as expected"
  case "$link" in "$PUBLIC/auth/v1/verify?"*) ;; *) fail "$1: the link is not on the public URL: $link" ;; esac
  callback=$(location "$link")
  case "$callback" in nookling://auth/callback\?code=*) ;; *) fail "$1: unexpected callback: $callback" ;; esac
  "$NOOKLING" "$callback" >/dev/null 2>&1 || fail "$1: hand-over launch failed"
  wait_for log_has "$PROFILE_LOG" '[AuthGate] status = signed_in' || fail "$1: not signed in"
  wait_for log_has "$PROFILE_LOG" '[startup] first cat drawn' || fail "$1: no cat"
}
sign_in mina mina@example.com 1
MINA_PID=$NOOKLING_PID MINA_DATA=$XDG_DATA_HOME
shot 1-mina-signed-in
stop_pid "$MINA_PID"
sign_in bo bo@example.com 2
BO_PID=$NOOKLING_PID BO_DATA=$XDG_DATA_HOME
shot 1b-bo-signed-in
stop_pid "$BO_PID"

# Their group, made through nginx with the sessions the programs keep.
mina_token=$(XDG_DATA_HOME=$MINA_DATA profile_token)
bo_token=$(XDG_DATA_HOME=$BO_DATA profile_token)
group=$(group_of "$mina_token" "$bo_token" Crew)
XDG_DATA_HOME=$MINA_DATA show_groups "$group"
XDG_DATA_HOME=$BO_DATA show_groups "$group"

# --- both again, seeing each other: Bo's cat at (100, 100), Mina's at (420, 100) ---
# new_lines LOG SKIP TEXT — TEXT in LOG after its first SKIP lines (a profile's
# log goes on across runs of the program).
new_lines() { tail -n +$(($2 + 1)) "$1" | grep -qF -- "$3"; }
use_profile mina
MINA_LOG=$PROFILE_LOG MINA_SKIP=$(wc -l <"$PROFILE_LOG")
start_trusting mina "$E2E_TMP/mina2.log"
MINA_PID=$NOOKLING_PID
wait_for new_lines "$MINA_LOG" "$MINA_SKIP" '[startup] first cat drawn' || fail "Mina has no cat"
wait_for new_lines "$MINA_LOG" "$MINA_SKIP" '[PresenceSocketLayer] connected' ||
  fail "Mina's socket did not connect"
sleep 0.5
drag 148 160 468 160
use_profile bo
BO_LOG=$PROFILE_LOG BO_SKIP=$(wc -l <"$PROFILE_LOG")
start_trusting bo "$E2E_TMP/bo2.log"
BO_PID=$NOOKLING_PID
wait_for new_lines "$BO_LOG" "$BO_SKIP" '[startup] first cat drawn' || fail "Bo has no cat"
wait_for new_lines "$BO_LOG" "$BO_SKIP" '[PresenceSocketLayer] connected' ||
  fail "Bo's socket did not connect"
wait_for drawn 536 110 135 100 || { shot fail; fail "Mina does not see Bo"; }
wait_for drawn 216 110 135 100 || fail "Bo does not see Mina"
sleep 0.5
shot 2-both

# --- a chat: Mina double-clicks Bo's cat, Bo accepts ---
xdotool mousemove --sync 560 165
sleep 0.3
xdotool click --repeat 2 --delay 80 1
wait_for new_lines "$BO_LOG" "$BO_SKIP" "chat request received:" || fail "Bo got no chat request"
sleep 0.5
drag 148 160 148 170 # Bo's window to the front
click_at 1060 83     # "Accept"
wait_for new_lines "$BO_LOG" "$BO_SKIP" "socket emit: chat:accept" || fail "Bo's Accept sent nothing"
wait_for drawn 878 220 390 460 || fail "no chat window"
sleep 0.5
drag 1000 232 422 252 # Bo moves his window left by its title bar
sleep 0.5
click_at 1072 611 # Mina's composer
xdotool type --delay 30 "hello over tls"
xdotool key Return
wait_for new_lines "$MINA_LOG" "$MINA_SKIP" "socket emit: chat:message" || fail "Mina's Enter sent nothing"
wait_for drawn 310 390 370 190 || fail "Mina's message did not reach Bo's window"
click_at 494 631 # Bo's composer
xdotool type --delay 30 "hi mina"
xdotool key Return
wait_for new_lines "$BO_LOG" "$BO_SKIP" "socket emit: chat:message" || fail "Bo's Enter sent nothing"
sleep 0.8
shot 3-chat
# Mina's feed holds both rows: hers and Bo's.
mina_feed_two_rows() {
  local b h
  b=$(bbox_non_white 888 370 370 190)
  h=${b#*x}
  [ "${h%%+*}" -gt 60 ]
}
wait_for mina_feed_two_rows || fail "Bo's message did not reach Mina: $(bbox_non_white 888 370 370 190)"
click_at 1246 238 # Mina closes her window; Bo's goes with it
wait_for gone 300 240 390 460 || fail "Bo's window stayed"

# --- Mina nudges Bo: "야!" on her cat in Bo's row ---
yell_sum() {
  import -window root -crop 70x26+200+92 +repage "$E2E_TMP/yell.png"
  md5sum <"$E2E_TMP/yell.png"
}
calm=$(yell_sum)
click_at 560 165 3
sleep 0.6
click_at 589 217 # "Nudge"
wait_for new_lines "$MINA_LOG" "$MINA_SKIP" "socket emit: nudge:send" || fail "Mina's Nudge sent nothing"
yelling() { [ "$(yell_sum)" != "$calm" ]; }
wait_for yelling || fail "no yell on Mina's cat in Bo's row"
shot 4-nudge

# Everything went through nginx: the upgrades of both WebSockets, the mails'
# links, and the server saw the forwarded client, not a direct one.
for path in '/socket.io/' '/realtime/v1/websocket' '/auth/v1/verify' '/auth/v1/otp'; do
  grep -qF "$path" "$NG/access.log" || fail "nothing went through nginx to $path"
done
grep -E 'GET /(socket\.io|realtime/v1/websocket)[^"]*" 101 ' "$NG/access.log" >/dev/null ||
  fail "no WebSocket upgrade through nginx"
stop_pid "$NGINX_PID"
[ ! -e "$NG/nginx.pid" ] || fail "nginx did not stop"
echo "wall time $(( ($(date +%s%3N) - T0) / 1000 )) s"
echo "1 passed, 0 failed"
