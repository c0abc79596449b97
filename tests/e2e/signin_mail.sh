#!/usr/bin/env bash
# Sign-in by real mail end to end: the development server submits the link to
# an aiosmtpd process (STARTTLS and AUTH required, a test authority made by
# openssl) that writes the message to a folder; the link is read out of the
# delivered message, not the dev mailbox, and signs the program in.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"

[ -n "${NOOKLING_DEVSERVER:-}" ] || fail "NOOKLING_DEVSERVER not set"
[ -n "${NOOKLING_SMTP_SERVER:-}" ] || fail "NOOKLING_SMTP_SERVER not set"

MAILDIR="$E2E_TMP/mail"
mkdir -p "$MAILDIR"
/usr/bin/python3 "$NOOKLING_SMTP_SERVER" "$MAILDIR" mailer e2e-password >"$E2E_TMP/smtp.out" \
  2>"$E2E_TMP/smtp.log" &
E2E_PIDS+=($!)
wait_for grep -q '^smtps ' "$E2E_TMP/smtp.out" || fail "the SMTP server did not start"
SMTP_PORT=$(sed -n 's/^starttls //p' "$E2E_TMP/smtp.out")
(umask 077; printf 'e2e-password\n' >"$E2E_TMP/smtp-password")

start_xvfb 1280x800
start_openbox
DEVSERVER_ARGS="--smtp-url smtp://127.0.0.1:$SMTP_PORT --smtp-user mailer
  --smtp-password-file $E2E_TMP/smtp-password --smtp-ca-file $MAILDIR/cert.pem
  --mail-from signin@nookling.test"
start_devserver "$E2E_TMP/devserver.log"
export NOOKLING_SUPABASE_URL="$DEV_URL" NOOKLING_PRESENCE_URL="$DEV_URL"
export NOOKLING_SUPABASE_KEY=nookling-dev-publishable-key
EMAIL=e2e.mail@example.com

use_profile user
start_nookling "$E2E_TMP/user.log"
wait_for log_has "$PROFILE_LOG" '[AuthGate] status = signed_out' || fail "no login screen"
sleep 0.5
import -window root "$E2E_TMP/login.png"
read -r bx bw by < <(login_button "$E2E_TMP/login.png")
[ -n "$by" ] || fail "login button not found"
xdotool mousemove --sync $((bx + bw / 2)) $((by - 10 - 14))
wait_for log_has "$PROFILE_LOG" "[click-through] ON -> OFF (login-screen)" || fail "the card does not take the mouse"
sleep 0.2
xdotool click 1
sleep 0.3
xdotool type --delay 20 "$EMAIL"
xdotool key Return

# The delivered message: multipart/alternative, the link in both parts.
wait_for test -e "$MAILDIR/1.eml" || fail "no mail delivered"
link=$(/usr/bin/python3 - "$MAILDIR/1.eml" "$EMAIL" <<'PY'
import email, email.policy, html, re, sys
msg = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
assert msg.get_content_type() == "multipart/alternative", msg.get_content_type()
assert msg["To"].addresses[0].addr_spec == sys.argv[2], msg["To"]
plain = msg.get_body(("plain",)).get_content()
page = msg.get_body(("html",)).get_content()
link = re.search(r"(http://\S+/auth/v1/verify\?\S+)", plain).group(1)
assert html.unescape(re.search(r'href="([^"]+)"', page).group(1)) == link
print(link)
PY
) || fail "the delivered message is not as expected"
[ "$(mailbox "$EMAIL")" = "[]" ] || fail "the link was kept in the dev mailbox too"
grep -q 'verify?token' "$E2E_TMP/devserver.log" && fail "the link was printed"
callback=$(location "$link")
case "$callback" in nookling://auth/callback\?code=*) ;; *) fail "unexpected callback: $callback" ;; esac
"$NOOKLING" "$callback" >/dev/null 2>&1 || fail "hand-over launch failed"
wait_for log_has "$PROFILE_LOG" '[AuthGate] status = signed_in' || fail "not signed in"
wait_for log_has "$PROFILE_LOG" '[startup] first cat drawn' || fail "the cat was not drawn"

echo "1 passed, 0 failed"
