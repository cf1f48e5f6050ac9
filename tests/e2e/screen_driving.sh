# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Helpers for the tests that drive the real program's window under Xvfb with input events
# (xdotool) and read it from screen captures (screen_text.py). The sourcing script sets
#   drive_name  the name its messages start with
#   here        the folder of this file and screen_text.py
#   shots       the folder the captures go to
#   zentu_log   the program's output, for wait_log
#   work        the run's own folder, for use_private_home

# The run's own home and XDG folders under $work: nothing of the user's desktop, settings or
# keyring is seen or touched.
use_private_home() {
  export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
    XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

# Captures the whole screen into the next numbered file and prints its path.
capture() {
  local file
  file="$shots/$(date +%s%N | cut -c6-13)-$1.png"
  import -window root "$file"
  echo "$file"
}

fail() {
  echo "$drive_name: $*" >&2
  capture failed >/dev/null || true
  exit 1
}

step() { echo "$drive_name: $* ($SECONDS s)"; }

# Polls the screen until the phrase is read on it; prints its centre "x y". Captures that did not
# show it are dropped, the last one kept.
wait_phrase() {
  local phrase="$1" timeout="$2" name="$3" deadline file position previous=""
  deadline=$((SECONDS + timeout))
  while :; do
    file="$(capture "$name")"
    if position="$(python3 "$here/screen_text.py" find "$file" "$phrase")"; then
      [ -n "$previous" ] && rm -f "$previous"
      echo "$position"
      return 0
    fi
    [ -n "$previous" ] && rm -f "$previous"
    previous="$file"
    [ "$SECONDS" -lt "$deadline" ] || fail "\"$phrase\" did not show within $timeout s ($name; last capture $file)"
    sleep 0.2
  done
}

# Reads the screen once: prints the phrase's centre "x y", or fails (status 1) when it is not there.
find_now() {
  local phrase="$1" name="$2" file
  file="$(capture "$name")"
  if python3 "$here/screen_text.py" find "$file" "$phrase"; then rm -f "$file"; return 0; fi
  rm -f "$file"
  return 1
}

# Polls the screen until the phrase is no longer read on it.
wait_gone() {
  local phrase="$1" timeout="$2" name="$3" deadline file
  deadline=$((SECONDS + timeout))
  while :; do
    file="$(capture "$name")"
    python3 "$here/screen_text.py" find "$file" "$phrase" >/dev/null || { rm -f "$file"; return 0; }
    [ "$SECONDS" -lt "$deadline" ] || fail "\"$phrase\" still showed after $timeout s ($name; last capture $file)"
    rm -f "$file"
    sleep 0.2
  done
}

click_at() {
  # shellcheck disable=SC2086 # "x y"
  xdotool mousemove $1 sleep 0.1 click 1
}

click_phrase() {
  local position
  position="$(wait_phrase "$1" "$2" "$3")"
  click_at "$position"
}

# The right edge of the program's window (or of the one of the given title), less its frame.
window_right() {
  local X WIDTH window
  window="$(xdotool getactivewindow)"
  [ -z "${1:-}" ] || window="$(xdotool search --onlyvisible --name "$1" | head -n1)"
  eval "$(xdotool getwindowgeometry --shell "$window" | grep '^[XW]')"
  echo $((X + WIDTH - 8))
}

# Light words on the dark main buttons do not read well: such a button is found as the last mark
# on the row of a phrase beside it (a step's "Back" beside its "Next").
click_last_mark_beside() {
  local position x y file found
  position="$(wait_phrase "$1" "$2" "$3")"
  read -r x y <<<"$position"
  file="$(capture "$3-row")"
  found="$(python3 "$here/screen_text.py" marks "$file" "$y" "$((x + 80))" "$(window_right)" | tail -n1)"
  [ -n "$found" ] || fail "no button beside \"$1\" ($3)"
  click_at "$found"
  echo "$found"
}

# Waits for a line of the program's log from the line mark_log last noted on (the first line of
# a start): a screen shown again logs the same words as the first time.
log_from=1
mark_log() { log_from=$(($(wc -l <"$zentu_log") + 1)); }
wait_log() {
  local pattern="$1" timeout="$2" deadline
  deadline=$((SECONDS + timeout))
  until tail -n "+$log_from" "$zentu_log" 2>/dev/null | grep -q -- "$pattern"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the program did not log \"$pattern\" within $timeout s"
    sleep 0.1
  done
}
