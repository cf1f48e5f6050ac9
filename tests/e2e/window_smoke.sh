#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program with its window, under Xvfb: a new user's start draws the first frame and shows
# the consent screen, and asking the window to close ends the process with exit code 0 through
# the shutdown handshake.
#   window_smoke.sh <zentu> <x11_close_window>
set -euo pipefail
zentu="$1"
closer="$2"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

cat > "$work/inside.sh" <<'INSIDE'
set -uo pipefail
zentu="$1"; closer="$2"; log="$3"
"$zentu" > "$log" 2>&1 &
pid=$!
shown=0
for _ in $(seq 900); do
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  if grep -q "first frame" "$log" && grep -q "consent screen" "$log"; then shown=1; break; fi
  sleep 0.1
done
if [ "$shown" != 1 ]; then
  echo "window_smoke: no first frame with the consent screen within 90 s" >&2
  kill -9 "$pid" 2>/dev/null
  exit 1
fi
"$closer" Zentu 10000 zentu || { kill -9 "$pid"; exit 1; }
for _ in $(seq 200); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    code=$?
    echo "window_smoke: the program ended with exit code $code"
    exit "$code"
  fi
  sleep 0.1
done
echo "window_smoke: the program did not end within 20 s of the close" >&2
kill -9 "$pid"
exit 1
INSIDE

status=0
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/inside.sh" "$zentu" "$closer" "$work/zentu.log" || status=$?
if [ "$status" != 0 ]; then
  echo "window_smoke: failed; the program's output:" >&2
  cat "$work/zentu.log" >&2 || true
fi
exit "$status"
