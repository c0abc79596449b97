#!/usr/bin/env bash
# Takes screenshots of the running overlay on its own Xvfb display (the cat
# with its bubble, the open editor with the character panel, a Korean
# tooltip, the settings and groups panels beside the editor, the login card as first seen, while sending and once sent) into a
# folder. Usage: scripts/screenshots.sh OUTDIR [path/to/nookling]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: scripts/screenshots.sh OUTDIR [nookling]}
NOOKLING=${2:-$here/../build/app/nookling}
mkdir -p "$out"
source "$here/../tests/e2e/lib.sh"
source "$here/../tests/e2e/signin_lib.sh"
NOOKLING_DEVSERVER=${NOOKLING_DEVSERVER:-$(dirname "$NOOKLING")/../devserver/nookling-server}

start_xvfb 1280x720
signed_in_profile shots shots@example.com
start_nookling "$E2E_TMP/n.log"
wait_for grep -qF '[startup] first cat drawn' "$E2E_TMP/n.log" || fail "no cat"
sleep 0.5
import -window root -crop 300x220+0+0 +repage "$out/cat-bubble.png"

# Open the editor with a real click on the bubble (the pointer must rest a
# moment so the overlay takes the mouse), then the character panel.
xdotool mousemove --sync 143 82
sleep 0.3
xdotool click 1
sleep 0.8
xdotool mousemove --sync 300 290
sleep 0.3
xdotool click 1
sleep 0.8
import -window root -crop 760x460+0+0 +repage "$out/editor-character.png"

# Hover the always-on-top button for its Korean tooltip.
xdotool mousemove --sync 250 372
sleep 1.5
import -window root -crop 760x460+0+0 +repage "$out/editor-tooltip.png"

# The editor's settings button opens the settings panel beside the editor.
xdotool mousemove --sync 284 372
sleep 0.3
xdotool click 1
sleep 0.8
import -window root -crop 900x720+0+0 +repage "$out/editor-settings.png"

# The settings button again closes it; the "Groups" row opens the groups panel.
xdotool click 1
sleep 0.5
xdotool mousemove --sync 308 332
sleep 0.3
xdotool click 1
sleep 1.5
import -window root -crop 900x600+0+0 +repage "$out/editor-groups.png"
kill "$NOOKLING_PID"
wait "$NOOKLING_PID" || true

# The login card, signed out: first sight (empty field), sending (the server
# held with SIGSTOP so the request waits), sent.
use_profile login
start_nookling "$E2E_TMP/login.log"
wait_for grep -qF '[AuthGate] status = signed_out' "$E2E_TMP/login.log" || fail "no login card"
sleep 0.5
import -window root -crop 360x260+0+0 +repage "$out/login-idle.png"
xdotool mousemove --sync 150 145
sleep 0.3
xdotool click 1
xdotool type --delay 20 "a.rather.long.address@example.com"
kill -STOP "$DEVSERVER_PID"
xdotool key Return
sleep 0.5
import -window root -crop 360x260+0+0 +repage "$out/login-sending.png"
kill -CONT "$DEVSERVER_PID"
sleep 1
import -window root -crop 360x260+0+0 +repage "$out/login-sent.png"
echo "screenshots in $out"
