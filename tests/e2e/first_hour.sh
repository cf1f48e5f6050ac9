#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A new user's first hour with the real program, under Xvfb with a window manager and a session
# bus whose keyring has no default collection, driven only by input events (xdotool) and checked
# on screen captures read by OCR: consent, a new account on the cloud stand-in (and no keyring
# prompt), the onboarding's steps, the first scan on Home, a date and a place search, a trip whose
# photos have no place, a filter left for Settings, a folder made private, the folder chooser,
# the account deleted with the library kept, then a restart with the stand-in stopped that opens
# the library without an account and, with no search engine there, answers a search by meaning
# by saying what is missing and finds a screenshot by a word written in it.
#   first_hour.sh <zentu> <zentu-cloud-standin> <output folder>
# <zentu> may be a build's or an installed one (/usr/bin/zentu): the script uses nothing else of
# a build. It needs the session bus (dbus) and gnome-keyring besides Xvfb, openbox, xdotool,
# tesseract, ImageMagick, exiftool and ffmpeg.
# The output folder keeps the captures and logs of a failed run; a passing run empties it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

case "${FIRST_HOUR_STAGE:-}" in
  "")
    zentu="$1" standin="$2" out="$3"
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    rm -rf "$out"
    mkdir -p "$out" "$work/shots"
    status=0
    FIRST_HOUR_STAGE=display FIRST_HOUR_WORK="$work" \
      xvfb-run -a -s "-screen 0 1366x768x24" dbus-run-session -- "$0" "$zentu" "$standin" || status=$?
    if [ "$status" != 0 ]; then
      cp -r "$work/shots" "$work"/*.log "$out/" 2>/dev/null || true
      echo "first_hour: failed; captures and logs in $out" >&2
    fi
    exit "$status"
    ;;
  display) ;;
  *) echo "first_hour: unknown stage $FIRST_HOUR_STAGE" >&2; exit 2 ;;
esac

# ---- inside the display

zentu="$1"
standin="$2"
work="$FIRST_HOUR_WORK"
shots="$work/shots"
zentu_log="$work/zentu.log"
drive_name=first_hour
# shellcheck source=screen_driving.sh
. "$here/screen_driving.sh"
use_private_home
unset WAYLAND_DISPLAY QT_QPA_PLATFORMTHEME
export QT_QPA_PLATFORM=xcb
# One thread each for reading the screen: their thread pools only spin on a busy machine.
export OMP_THREAD_LIMIT=1 MAGICK_THREAD_LIMIT=1

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# A dialog's confirming button, right of its "Cancel": the first mark after the word, within the
# dialog of the given title.
click_confirm_of() {
  local title="$1" name="$2" position x y file found
  position="$(wait_phrase "Cancel" 10 "$name")"
  read -r x y <<<"$position"
  file="$(capture "$name-row")"
  found="$(python3 "$here/screen_text.py" marks "$file" "$y" "$((x + 40))" "$(window_right "$title")" | head -n1)"
  [ -n "$found" ] || fail "no button beside \"Cancel\" ($name)"
  click_at "$found"
}

# Fails when a window asking for a keyring's password shows within the given seconds: the
# windows' titles are looked at all along, the screen read at the end.
no_keyring_prompt() {
  local seconds="$1" name="$2" deadline titles file
  deadline=$((SECONDS + seconds))
  while :; do
    titles="$(xdotool search --onlyvisible --name 'keyring|password' 2>/dev/null |
      while read -r id; do xdotool getwindowname "$id"; done || true)"
    [ -z "$titles" ] || fail "a keyring prompt showed ($name): $titles"
    [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.2
  done
  file="$(capture "$name")"
  if python3 "$here/screen_text.py" text "$file" | grep -qi 'keyring\|choose password'; then
    fail "a keyring prompt was read on the screen ($name; capture $file)"
  fi
  rm -f "$file"
}

# Scrolls the page under the pointer down, a few notches at a time, until the phrase is read.
scroll_to_phrase() {
  local phrase="$1" name="$2" position
  for _ in $(seq 12); do
    if position="$(find_now "$phrase" "$name")"; then
      echo "$position"
      return 0
    fi
    xdotool click --repeat 5 --delay 30 5
  done
  fail "\"$phrase\" was not found scrolling down ($name)"
}

# ---- the library: the new user's Pictures folder, and a Desktop folder to make private

step "making the library"
"$here/../fixtures/make_library.sh" "$work/made" 34 1 >/dev/null
mkdir -p "$HOME/Pictures" "$HOME/Desktop"
mv "$work/made/Photos" "$work/made/Videos" "$HOME/Pictures/"
# The last photos (2022, 2023 and 2024, none with a position) go to the private folder.
for i in 0030 0031 0032 0033; do mv "$HOME"/Pictures/Photos/IMG_*_"$i".jpg "$HOME/Desktop/"; done
# A long video of 2021 (each of its frames some work, its keyframes far apart) keeps the first
# scan going until Home shows it, also on a fast idle machine (two minutes of video ended the scan
# there before the navigation shell came up).
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=640x360:rate=2:duration=600" \
  -c:v libx264 -preset ultrafast -g 1200 -pix_fmt yuv420p -metadata creation_time="2021-01-10T12:00:00Z" \
  "$HOME/Pictures/Videos/long.mp4"
# A fortnight at sea in March 2019, a photo a day: every other one placed along the route, far from
# any place the place table knows, the ones between with no position. The placed ones make it a
# trip (it is away from home, where photos are taken year after year); none of its photos has a
# place. Each photo looks different, so none is taken for a copy of another.
for day in $(seq 0 14); do
  photo="$(printf '%s/Pictures/Photos/IMG_201903%02d_sea.jpg' "$HOME" $((4 + day)))"
  convert -size 800x600 "gradient:hsl($((180 + day * 4)),60%,75%)-hsl($((220 + day * 3)),70%,25%)" \
    -fill white -draw "circle $((100 + day * 40)),$((120 + day * 10)) $((140 + day * 40)),$((120 + day * 10))" \
    -quality 85 "$photo"
  stamp="$(printf '2019:03:%02d 12:00:00' $((4 + day)))"
  if [ $((day % 2)) = 0 ]; then
    exiftool -q -overwrite_original -DateTimeOriginal="$stamp" -GPSLatitude=30 -GPSLatitudeRef=N \
      -GPSLongitude="$((40 + day / 2)).5" -GPSLongitudeRef=W "$photo"
  else
    exiftool -q -overwrite_original -DateTimeOriginal="$stamp" "$photo"
  fi
done
trip_photos=15
# A screenshot of a mail program's window from 2020, its date the file's: the one picture that
# says "Invoice", found by that word once the program has read the words in the photos.
screenshot="$HOME/Pictures/Photos/Screenshot from 2020-02-03 09-15-00.png"
convert -size 1366x768 xc:'#2e3440' -fill '#eceff4' -draw 'rectangle 100,60 1266,708' \
  -fill '#d8dee9' -draw 'rectangle 100,60 1266,100' -font DejaVu-Sans -fill '#2e3440' \
  -pointsize 22 -annotate +120+88 'Mail' -pointsize 44 -annotate +160+200 'Invoice ready' \
  -pointsize 28 -annotate +160+270 'Amount due 240.00' "$screenshot"
touch -d '2020-02-03 09:15:00' "$screenshot"
# Of the 46 public photos, 10 are of 2023 and 3 were taken in Lisbon; the short video is of 2024.
public_items=$((33 + trip_photos))
private_items=4

# ---- a desktop whose keyring was never set up: the Secret Service answers on the session bus,
# but has no default collection (and would ask for a new one's password if one were made)

gnome-keyring-daemon --foreground --components=secrets > "$work/keyring.log" 2>&1 &
pids+=($!)
# Asked only once the daemon holds its name: an earlier call would have the bus start another.
for _ in $(seq 100); do
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.1
done
default_collection="$(dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets \
  /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias string:default 2>&1 | tr -d ' ')" ||
  fail "the keyring did not answer on the session bus: $default_collection"
[ "$default_collection" = "/" ] || fail "the new keyring has a default collection: $default_collection"

# ---- the stand-in on a free port, whose address the new user types at sign-up; the build's model
# store (the place table, the search engine) at the build's own address, served by a second
# stand-in (if that port is taken, by whichever stand-in holds it); and a window manager.

"$standin" --host 127.0.0.1 --port 0 --db "$work/standin.db" > "$work/standin.log" 2>&1 &
standin_pid=$!
pids+=("$standin_pid")
openbox > "$work/openbox.log" 2>&1 &
pids+=($!)
port=""
for _ in $(seq 100); do
  port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/standin.log")"
  [ -n "$port" ] && break
  kill -0 "$standin_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || fail "the stand-in did not start"
"$standin" --host 127.0.0.1 --port 8787 --db "$work/store.db" > "$work/store.log" 2>&1 &
store_pid=$!
pids+=("$store_pid")
for _ in $(seq 100); do
  grep -q '^listening on' "$work/store.log" && break
  kill -0 "$store_pid" 2>/dev/null || break
  sleep 0.1
done

# Closes the window, checks that the program ends well, and keeps its log under the given name.
quit_zentu() {
  local deadline code=0
  xdotool key alt+F4
  deadline=$((SECONDS + 20))
  while kill -0 "$zentu_pid" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the program did not end within 20 s of closing its window"
    sleep 0.1
  done
  wait "$zentu_pid" || code=$?
  [ "$code" = 0 ] || fail "the program ended with exit code $code"
  cp "$zentu_log" "$work/zentu-$1.log"
}

start_zentu() {
  : > "$zentu_log"
  log_from=1
  "$zentu" >> "$zentu_log" 2>&1 &
  zentu_pid=$!
  pids+=("$zentu_pid")
  wait_log "first frame" 60
}

# ---- consent and a new account

step "a start with no keyring set up"
start_zentu
no_keyring_prompt 5 keyring-at-start

step "consent"
wait_log "consent screen" 10
wait_phrase "Privacy and Terms" 20 consent >/dev/null
click_phrase "read and agree to the" 10 consent-agree
click_last_mark_beside "Decline" 10 consent-accept >/dev/null
wait_log "sign-in screen" 20

step "sign-up"
click_phrase "Create one" 20 sign-in
# Each field has its label above it: the click goes into the field under "First name".
read -r name_x name_y <<<"$(wait_phrase "First name" 20 create-account)"
click_at "$name_x $((name_y + 33))"
# The service address comes before the names, filled with the build's own address.
xdotool key shift+Tab ctrl+a
xdotool type --delay 20 "http://127.0.0.1:$port"
xdotool key Tab
xdotool type --delay 20 "Ada"
xdotool key Tab
xdotool type --delay 20 "Lovelace"
xdotool key Tab
xdotool type --delay 20 "ada@example.com"
xdotool key Tab
xdotool type --delay 20 "correct horse battery"
xdotool key Return
wait_log "onboarding wizard" 30
# The new session is kept where the keyring has nothing for it (the program found the keyring
# and said so), without asking for a keyring.
wait_log "no default collection" 10
no_keyring_prompt 5 keyring-after-sign-up

# ---- the onboarding: each step shows its own content after Next

step "onboarding"
wait_phrase "Welcome to Zentu" 20 onboarding-welcome >/dev/null
next="$(click_last_mark_beside "Skip for now" 10 onboarding-next)"
wait_phrase "Bring your AI assistant" 10 onboarding-assistant >/dev/null
click_at "$next"
wait_phrase "Try your first search" 10 onboarding-search >/dev/null
click_phrase "Back" 10 onboarding-back
wait_phrase "Bring your AI assistant" 10 onboarding-assistant-again >/dev/null
click_phrase "Back" 10 onboarding-back
wait_phrase "Welcome to Zentu" 10 onboarding-welcome-again >/dev/null
# The suggested folders come as chips named by the folders; each opens the folder picker there,
# where Return chooses the folder it shows (the picker is known by its "Look in:").
# The larger folder goes last, so that Home still finds its scan running.
for folder in Desktop Pictures; do
  click_phrase "$folder" 20 "onboarding-$folder"
  wait_phrase "Look in" 10 "picker-$folder" >/dev/null
  xdotool key Return
  wait_gone "Look in" 10 "picker-$folder-closed"
done
# The steps' pages were read above: they go by quickly now.
for _ in 1 2 3; do
  click_at "$next"
  sleep 0.3
done
wait_log "navigation shell" 20

# ---- the first scan on Home: its progress line, then the library's figures

step "first scan"
all_items=$((public_items + private_items))
seen_progress=""
deadline=$((SECONDS + 90))
while :; do
  file="$(capture home-scan)"
  text="$(python3 "$here/screen_text.py" text "$file")"
  progress="$(grep -o '[0-9]* scanned' <<<"$text" | head -n1 || true)"
  [ -n "$progress" ] && seen_progress="$seen_progress$progress;"
  if [ -z "$progress" ] && grep -q "$all_items photos and videos indexed across 2 folders" <<<"$text"; then break; fi
  rm -f "$file"
  [ "$SECONDS" -lt "$deadline" ] || fail "the first scan did not end with the library's figures within 90 s; read: $text"
  sleep 0.2
done
[ -n "$seen_progress" ] || fail "Home never showed the first scan's progress before its figures"
echo "first_hour: progress seen: $seen_progress"

# ---- searches by date and by place

# The field is found where it is now, by its hint (another one while no search engine is there)
# or by the words of the last search it holds:
# the page moves as banners come and go (the search engine's download failing, the readiness
# banner going). The typed words are read back from the field before the search runs, and the
# field is looked for again if they are not there. The count is read from the line above the
# results ("11 photos • 2023"): the footer's small print reads poorly.
last_query=""
search_for() {
  local query="$1" expected="$2" name="$3" attempt field
  for attempt in 1 2 3; do
    if ! field="$(find_now "Describe a photo to find" "$name-field")" &&
      ! field="$(find_now "Search by date, place" "$name-field")"; then
      if [ -z "$last_query" ] || ! field="$(find_now "$last_query" "$name-field")"; then
        echo "first_hour: the search field was not found (try $attempt)"
        sleep 0.5
        continue
      fi
    fi
    click_at "$field"
    xdotool key ctrl+a
    xdotool type --delay 20 "$query"
    if find_now "$query" "$name-typed" >/dev/null; then
      xdotool key Return
      wait_phrase "$expected" 30 "$name" >/dev/null
      last_query="$query"
      return 0
    fi
    echo "first_hour: the search field did not take \"$query\" (try $attempt)"
  done
  fail "the search field did not take \"$query\" in three tries"
}

step "searches"
search_for "photos from 2023" "11 photos" search-date
search_for "Lisbon" "3 photos" search-place

# ---- the trip at sea, chosen from Home's Trips: its page shows its photos, not a blank page.
# Trips are found after the scan, in the background: the list is opened again until it has one.

step "a trip without places"
# The last search is emptied first: a trip chosen beside a search shows only the search's matches.
click_phrase "$last_query" 10 trip-clear-search
xdotool key ctrl+a BackSpace
# The emptied field offers its suggestions over the page; Esc puts them away.
xdotool key Escape
wait_phrase "Most Recent" 10 trip-search-cleared >/dev/null
last_query=""
deadline=$((SECONDS + 60))
until trip="$(find_now "Trip Mar" trips-list)"; do
  [ "$SECONDS" -lt "$deadline" ] || fail "no trip of March 2019 was listed under Trips within 60 s"
  xdotool key Escape
  click_phrase "Trips" 10 trips-tile
  sleep 0.5
done
click_at "$trip"
wait_phrase "Filtered Results" 20 trip-page >/dev/null
# Its photos show in a grid under their days' headers ("Mon, Mar 18, 2019  1 item"), or their
# month's where the days are sparse ("March 2019  15 items").
deadline=$((SECONDS + 30))
while :; do
  file="$(capture trip-photos)"
  text="$(python3 "$here/screen_text.py" text "$file")"
  grep -q "None of this trip" <<<"$text" && fail "the trip's page says none of its photos can be shown"
  grep -Eq '(Mon|Tue|Wed|Thu|Fri|Sat|Sun), Mar [0-9]{1,2}, 2019|March 2019' <<<"$text" && break
  rm -f "$file"
  [ "$SECONDS" -lt "$deadline" ] || fail "the trip's page showed none of its photos within 30 s; read: $text"
  sleep 0.5
done
rm -f "$file"

# ---- the trip's filter is left for Settings: back on Home, a search is over the whole library

step "a filter left"
click_phrase "Settings" 10 filter-settings
wait_phrase "Scan folders" 20 filter-settings-page >/dev/null
click_phrase "Home" 10 filter-home
wait_phrase "photos and videos indexed" 10 filter-home-page >/dev/null
find_now "Search within Trip" filter-field >/dev/null && fail "Home's search is still within the trip after Settings"
search_for "Lisbon" "3 photos" search-after-filter
find_now "Trip Mar" filter-gone >/dev/null && fail "Home still names the trip after Settings"
find_now "Filtered Results" filter-gone >/dev/null && fail "Home is still filtered after Settings"

# ---- a folder made private in Settings: its photos leave the public search

step "private folder"
click_phrase "Settings" 10 settings
title="$(wait_phrase "Desktop" 20 settings-folders)"
read -r title_x title_y < <(echo "$title")
# The row's buttons have no words: the lock is the mark before the last (the removal) at the
# right of the row's title.
file="$(capture settings-row)"
mapfile -t row_marks < <(python3 "$here/screen_text.py" marks "$file" "$((title_y + 8))" "$((title_x + 300))" "$(window_right)")
[ "${#row_marks[@]}" -ge 2 ] || fail "no lock button on Desktop's row in Settings (marks: ${row_marks[*]:-none})"
click_at "${row_marks[${#row_marks[@]} - 2]}"
click_phrase "New password" 10 app-password
xdotool type --delay 20 "first hour secret"
xdotool key Tab
xdotool type --delay 20 "first hour secret"
xdotool key Return
click_phrase "Home" 10 home-again
search_for "photos from 2023" "10 photos" search-date-public

# ---- the folder chooser of Settings draws its words; Escape closes it

step "folder chooser"
click_phrase "Settings" 10 chooser-settings
# The button's light words do not read well: it is the last mark on its heading's row.
click_last_mark_beside "Scan folders" 20 chooser-add >/dev/null
wait_phrase "Look in" 20 chooser >/dev/null
xdotool key Escape
wait_gone "Look in" 10 chooser-closed

# ---- a restart with the service out of reach: the signed-in library opens and says that the
# cloud waits, and the session, kept in a file, is read without a keyring prompt; then the
# service comes back where it was, for the deletion

step "a restart offline"
quit_zentu first
kill "$standin_pid" 2>/dev/null || true
wait "$standin_pid" 2>/dev/null || true
start_zentu
wait_log "navigation shell\|sign-in screen" 30
tail -n "+$log_from" "$zentu_log" | grep -q "sign-in screen" && fail "the offline restart showed the sign-in screen"
# The notice stays for a few seconds: it is read first, then Home's figures of the public part.
wait_phrase "Can't reach your cloud service" 8 offline-notice >/dev/null
wait_phrase "$public_items photos and videos indexed across 2 folders" 30 offline-home >/dev/null
wait_log "no default collection" 10
no_keyring_prompt 5 keyring-at-restart
"$standin" --host 127.0.0.1 --port "$port" --db "$work/standin.db" > "$work/standin-again.log" 2>&1 &
standin_pid=$!
pids+=("$standin_pid")
for _ in $(seq 100); do
  grep -q '^listening on' "$work/standin-again.log" && break
  kill -0 "$standin_pid" 2>/dev/null || fail "the stand-in did not start again on port $port"
  sleep 0.1
done
click_phrase "Settings" 10 offline-settings

# ---- the account deleted, the library kept: the sign-in screen comes back, and without an
# account Home shows the library and finds its photos

step "account deletion"
# The account's section is far down the page: the wheel turns over the page's middle.
xdotool mousemove $(($(window_right) - 300)) 400
click_at "$(scroll_to_phrase "Delete account" deletion-button)"
wait_phrase "This will permanently delete" 10 deletion-scope >/dev/null
wait_phrase "The library on this computer stays" 10 deletion-scope-library >/dev/null
# The confirming button waits a few seconds before it takes a click: it is clicked until the
# next question shows.
deadline=$((SECONDS + 20))
until find_now "Type DELETE" deletion-typed >/dev/null; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the deletion's first question did not lead to the second within 20 s"
  click_confirm_of "Delete your account" deletion-scope-confirm
  sleep 0.5
done
mark_log
xdotool type --delay 20 "DELETE"
# The field has the focus; after it come Cancel, then the confirming button (whose words on red do
# not read well).
xdotool key Tab Tab space
wait_log "sign-in screen" 30
click_phrase "Continue without an account" 20 deletion-without-account
wait_log "navigation shell" 20
wait_phrase "$public_items photos and videos indexed across 2 folders" 30 deletion-home >/dev/null
last_query=""
search_for "Lisbon" "3 photos" search-after-deletion

# ---- quit, then a restart without the cloud opens the library

step "restart"
quit_zentu after-deletion
kill "$standin_pid" "$store_pid" 2>/dev/null || true
wait "$standin_pid" "$store_pid" 2>/dev/null || true
# The search engine's file, fetched after the sign-up, goes too, as on a computer it never
# reached: with no account and the model store stopped, it cannot come back.
[ -d "$XDG_DATA_HOME/zentu-app/models" ] || fail "no search engine was fetched after the sign-up"
rm -r "$XDG_DATA_HOME/zentu-app/models"
start_zentu
wait_log "navigation shell\|sign-in screen" 30
grep -q "sign-in screen" "$zentu_log" && fail "the restart showed the sign-in screen, not the library"
wait_phrase "$public_items photos and videos indexed across 2 folders" 30 restart-home >/dev/null
# Without an account there is nothing to sign out of.
find_now "Sign out" restart-account >/dev/null && fail "the restart opened the library with an account"

# ---- a search by meaning with no search engine says what is missing

step "sunset without a search engine"
last_query=""
search_for "sunset" "what is in a photo" search-without-engine

# ---- words in photos need no search engine: the screenshot is found by a word written in it

step "a word in a screenshot"
search_for "invoice" "1 photo" search-screenshot-word
step "passed"
