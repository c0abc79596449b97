#!/usr/bin/env bash
# Two shown groups under a window manager without a compositor: a friend in
# both stands in two rows beside my cat, the second row below the first with
# nothing of either on the other; with my cat dragged to the bottom edge both
# rows are lifted together and the lower one's names stay on screen.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"
source "$(dirname "$0")/friends_lib.sh"

shot() { [ -n "${E2E_SHOTS:-}" ] && import -window root "$E2E_SHOTS/rows-$1.png" || true; }

start_xvfb 1280x720
start_openbox
signed_in_profile me me@example.com
me_token=$(profile_token)
friend_token=$(session_token friend@example.com)
crew=$(group_of "$me_token" "$friend_token" Crew)
band=$(group_of "$me_token" "$friend_token" Band)
show_groups "$crew" "$band"
start_friend "$friend_token" "$E2E_TMP/friend.log"
friend_says '["presence:update",{"state":"online","status":{"message":"coffee time","mood":"neutral","motion":"idle","is_afk":false}}]'

log="$E2E_TMP/nookling.log"
start_nookling "$log"
wait_for grep -qF '[startup] first cat drawn' "$log" || fail "no cat"

# Rows start at logical x 216 (screen 201), the first 2 px above the cat box
# (its label 30 px higher), each a row's height (144) below the last; a row
# draws down to 110 px below its top. The 1-px line between the first row's
# names and the second row's label stays clear.
rows_at() { # TOP — both labels drawn, the line between the rows clear
  drawn 201 $(($1 - 28)) 40 12 && drawn 201 $(($1 + 144 - 28)) 40 12 && gone 201 $(($1 + 112)) 140 1
}
wait_for rows_at 98 || fail "the two rows are not one above the other: $(bbox_non_white 190 40 200 300)"
shot 1-top
echo "two rows at 98 and 242"

# The cat to the bottom edge (y 624): the rows go up as one, the lower one's
# names ending 110 px above the screen's bottom: tops 466 and 610.
drag 148 160 148 700
wait_for rows_at 466 || fail "rows at the bottom: $(bbox_non_white 190 380 200 340)"
shot 2-bottom
echo "with the cat at the bottom: rows at 466 and 610"
echo "1 passed, 0 failed"
