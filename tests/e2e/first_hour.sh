#!/usr/bin/env bash
# A new user's first hour with the real program, under Xvfb with a window manager, driven only by
# input events (xdotool) and checked on screen captures read by OCR: consent, a new account on the
# cloud stand-in, the onboarding's steps, the first scan on Home, a date and a place search, a
# folder made private in Settings, then a restart with the stand-in stopped that opens the library.
#   first_hour.sh <zentu> <zentu-cloud-standin> <output folder>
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
      xvfb-run -a -s "-screen 0 1366x768x24" "$0" "$zentu" "$standin" || status=$?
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
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY QT_QPA_PLATFORMTHEME
export QT_QPA_PLATFORM=xcb
# One thread each for reading the screen: their thread pools only spin on a busy machine.
export OMP_THREAD_LIMIT=1 MAGICK_THREAD_LIMIT=1

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

drive_name=first_hour
# shellcheck source=screen_driving.sh
. "$here/screen_driving.sh"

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
# Of the 30 public photos, 10 are of 2023 and 3 were taken in Lisbon; the short video is of 2024.
public_items=32
private_items=4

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

start_zentu() {
  : > "$zentu_log"
  "$zentu" >> "$zentu_log" 2>&1 &
  zentu_pid=$!
  pids+=("$zentu_pid")
  wait_log "first frame" 60
}

# ---- consent and a new account

step "consent"
start_zentu
wait_log "consent screen" 10
wait_phrase "Privacy and Terms" 20 consent >/dev/null
click_phrase "read and agree to the" 10 consent-agree
click_last_mark_beside "Decline" 10 consent-accept >/dev/null
wait_log "sign-in screen" 20

step "sign-up"
click_phrase "Create one" 20 sign-in
click_phrase "First name" 20 create-account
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

# The field is found where it is now, by its hint or by the words of the last search it holds:
# the page moves as banners come and go (the search engine's download failing, the readiness
# banner going). The typed words are read back from the field before the search runs, and the
# field is looked for again if they are not there. The count is read from the line above the
# results ("11 photos • 2023"): the footer's small print reads poorly.
last_query=""
search_for() {
  local query="$1" expected="$2" name="$3" attempt field
  for attempt in 1 2 3; do
    if ! field="$(find_now "Describe a photo to find" "$name-field")"; then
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

# ---- quit, then a restart without the cloud opens the library

step "restart"
xdotool key alt+F4
deadline=$((SECONDS + 20))
while kill -0 "$zentu_pid" 2>/dev/null; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the program did not end within 20 s of closing its window"
  sleep 0.1
done
code=0
wait "$zentu_pid" || code=$?
[ "$code" = 0 ] || fail "the program ended with exit code $code"
kill "$standin_pid" "$store_pid" 2>/dev/null || true
wait "$standin_pid" "$store_pid" 2>/dev/null || true
cp "$zentu_log" "$work/zentu-first.log"
start_zentu
wait_log "navigation shell\|sign-in screen" 30
grep -q "sign-in screen" "$zentu_log" && fail "the restart showed the sign-in screen, not the library"
# The notice stays for a few seconds: it is read first, then Home's figures of the public part.
wait_phrase "Can't reach your cloud service" 8 restart-notice >/dev/null
wait_phrase "$public_items photos and videos indexed across 2 folders" 30 restart-home >/dev/null
step "passed"
