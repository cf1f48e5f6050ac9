#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The folder chooser draws its words, read from a screen capture: the real program under Xvfb with
# a window manager and no session bus (so no desktop portal), from Settings' "Add folder", with
# the desktop's platform theme the session names (QT_QPA_PLATFORMTHEME, gtk3 unless given).
#   folder_chooser.sh <zentu> <output folder>
# The output folder keeps the captures and logs of a failed run; a passing run empties it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

case "${FOLDER_CHOOSER_STAGE:-}" in
  "")
    zentu="$1" out="$2"
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    rm -rf "$out"
    mkdir -p "$out" "$work/shots"
    status=0
    FOLDER_CHOOSER_STAGE=display FOLDER_CHOOSER_WORK="$work" \
      xvfb-run -a -s "-screen 0 1366x768x24" "$0" "$zentu" || status=$?
    if [ "$status" != 0 ]; then
      cp -r "$work/shots" "$work"/*.log "$out/" 2>/dev/null || true
      echo "folder_chooser: failed; captures and logs in $out" >&2
    fi
    exit "$status"
    ;;
  display) ;;
  *) echo "folder_chooser: unknown stage $FOLDER_CHOOSER_STAGE" >&2; exit 2 ;;
esac

# ---- inside the display

zentu="$1"
work="$FOLDER_CHOOSER_WORK"
shots="$work/shots"
zentu_log="$work/zentu.log"
drive_name=folder_chooser
# shellcheck source=screen_driving.sh
. "$here/screen_driving.sh"
use_private_home
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY XDG_CURRENT_DESKTOP
export QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME="${QT_QPA_PLATFORMTHEME:-gtk3}"
export OMP_THREAD_LIMIT=1 MAGICK_THREAD_LIMIT=1

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Folders of names the capture must show in the chooser, opened in the home folder.
mkdir -p "$HOME/Pictures/Holidays" "$HOME/Pictures/Birthdays"

openbox > "$work/openbox.log" 2>&1 &
pids+=($!)

step "to Settings without an account"
: > "$zentu_log"
"$zentu" >> "$zentu_log" 2>&1 &
pids+=($!)
wait_log "first frame" 60
wait_log "consent screen" 10
click_phrase "read and agree to the" 20 consent-agree
click_last_mark_beside "Decline" 10 consent-accept >/dev/null
wait_log "sign-in screen" 20
click_phrase "Continue without an account" 20 sign-in
wait_log "onboarding wizard" 30
click_phrase "Skip for now" 20 onboarding
wait_log "navigation shell" 20
click_phrase "Settings" 10 rail-settings

step "the chooser"
# The button's words beside its icon read poorly: it is found below the empty list's heading.
read -r x y <<<"$(wait_phrase "No folders yet" 20 settings-empty)"
click_at "$x $((y + 58))"
# Qt's own dialog names its folder field "Look in:" and lists the folder's folders by name.
wait_phrase "Look in" 15 chooser >/dev/null
file="$(capture chooser-words)"
text="$(python3 "$here/screen_text.py" text "$file")"
for name in Holidays Birthdays; do
  grep -qi "$name" <<<"$text" || fail "the chooser does not show the folder $name; read: $text"
done
xdotool key Escape
wait_gone "Look in" 10 chooser-closed
step "passed"
