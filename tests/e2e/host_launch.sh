#!/usr/bin/env bash
# Second launches: a "nookling" link is handed to the running instance, which
# logs the link event and shows its window; other argument lists only show the
# window; the second process always exits 0. Scheme registration lands in the
# test's own XDG folders.
source "$(dirname "$0")/lib.sh"

start_xvfb 1920x1080
start_openbox
use_profile user
start_nookling "$E2E_TMP/n.log"
wait_for overlay_window || fail "no overlay window"
w=$(overlay_window)

# Registration in our XDG folders, other mimeapps entries kept.
entry="$XDG_DATA_HOME/applications/com.nookling.app.desktop"
[ -f "$entry" ] || fail "no desktop entry"
grep -qx "Exec=\"$NOOKLING\" %u" "$entry" || fail "Exec line: $(grep Exec "$entry")"
grep -qx 'MimeType=x-scheme-handler/nookling;' "$entry" || fail "MimeType line"
grep -qx 'x-scheme-handler/nookling=com.nookling.app.desktop' "$XDG_CONFIG_HOME/mimeapps.list" ||
  fail "mimeapps.list"

hide_overlay() { press_alt_f4 "$w"; }
is_shown() { xwininfo -id "$w" | grep -q IsViewable; }

# A link: logged event, window shown, exit 0.
hide_overlay
"$NOOKLING" 'nookling://auth/callback#x=1' || fail "second launch exit status $?"
wait_for grep -qF '[host] deep-link://new-url nookling://auth/callback' "$E2E_TMP/n.log" ||
  fail "link event not logged"
wait_for is_shown || fail "window not shown after link"
grep -q 'x=1' "$E2E_TMP/n.log" && fail "the link's fragment reached the log"

# Two extra arguments, or another scheme: nothing emitted, window still shown.
for args in "nookling://auth/callback#x=2 extra" "https://example.com/#x=3"; do
  hide_overlay
  # shellcheck disable=SC2086
  "$NOOKLING" $args || fail "second launch ($args) exit status $?"
  wait_for is_shown || fail "window not shown after '$args'"
done
[ "$(grep -c 'deep-link://new-url' "$E2E_TMP/n.log")" = 1 ] || fail "unexpected link events"

# Exactly one instance: the first program still runs and its display holds
# one overlay window (other tests may run the same binary on other displays).
kill -0 "$NOOKLING_PID" || fail "the running instance is gone"
[ "$(nookling_windows | awk '$4 > 1000' | wc -l)" = 1 ] || fail "more than one overlay window"
echo "1 passed, 0 failed"
